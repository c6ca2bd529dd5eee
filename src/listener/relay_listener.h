#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "listener/relay_events.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"

namespace zelk {

// Pause before connecting again after a failed or ended stream.
inline constexpr std::chrono::seconds kRelayRetryDelay{2};
// The longest event block read (chat events are short texts); a longer one
// is skipped, with one log line, and the stream read on.
inline constexpr std::size_t kMaxPendingEventBytes = 1024 * 1024;

// Starts the listener of `base_url` + "/api/events" as a task (trailing "/"
// of the address removed) and returns its stop signal at once. The listener
// ends when the signal fires or is discarded.
StopSource start_relay_listener(RelayCtx ctx, std::string_view base_url, std::shared_ptr<Sleeper> sleeper);

// The listener loop: connect (racing the stop signal), report "ok" and check
// the login, read and handle blocks as they complete, and after a failure or
// the end of the stream run the disconnect step and connect again
// kRelayRetryDelay later, forever. A block whose handling throws is logged
// and reading goes on. Stops at once in every wait for the network or the
// pause; the login check is awaited to its end.
boost::asio::awaitable<void> relay_event_stream_task(RelayCtx ctx, std::string base, StopToken stop,
                                                     std::shared_ptr<Sleeper> sleeper);

}  // namespace zelk
