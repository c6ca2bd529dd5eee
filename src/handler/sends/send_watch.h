#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"
#include "runtime/stop_signal.h"

namespace zelk {

class Clock;
class Sleeper;

// How often the operator's connection status is brought up to date with
// what the sends show: a tick, so that a send that hangs is told while it
// hangs, not only when its time-out ends it.
inline constexpr std::chrono::seconds kSendWatchEvery{1};

// One look: the status takes what the client's sends show now
// (WxApiClient::send_health, judged at the steady time `now`), and a change
// goes out as "bot:state". True when it changed.
bool watch_sends_once(const HandlerCtx& ctx, std::chrono::steady_clock::time_point now);

// watch_sends_once after every kSendWatchEvery of `sleeper`, judged by
// `clock`, until `stop` fires (without one, for the life of the program).
// Started once, at start-up.
boost::asio::awaitable<void> send_watch_task(HandlerCtx ctx, std::shared_ptr<Sleeper> sleeper,
                                             std::shared_ptr<Clock> clock, std::optional<StopToken> stop);

}  // namespace zelk
