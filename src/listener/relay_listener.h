#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "listener/relay_events.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"

namespace zelk {

// The first pause before connecting again after a failed or ended stream;
// while the client stays away each pause doubles, up to kRelayRetryCeiling,
// and the first stream it answers with a success status brings it back to
// this (an answer such as 404 is no client that is back).
inline constexpr std::chrono::seconds kRelayRetryDelay{2};
inline constexpr std::chrono::seconds kRelayRetryCeiling{30};
// Connecting to the event stream and waiting for its answer's head; a
// client that accepts and then hangs is given up after this.
inline constexpr std::chrono::seconds kRelayOpenTimeout{20};
// How long an open stream may go without a byte before it counts as dead:
// six of the stand-in's 15-second heartbeats, so a quiet group is never
// taken for a dead stream while its heartbeats come.
inline constexpr std::chrono::seconds kRelaySilenceLimit{90};

// The listener's limits; tests give shorter ones.
struct RelayTimings {
  std::chrono::milliseconds open_timeout = kRelayOpenTimeout;
  Sleeper::Duration silence_limit = kRelaySilenceLimit;
};
// The longest event block read (chat events are short texts); a longer one
// is skipped, with one log line, and the stream read on.
inline constexpr std::size_t kMaxPendingEventBytes = 1024 * 1024;

// Starts the listener of `base_url` + "/api/events" as a task (trailing "/"
// of the address removed) and returns its stop signal at once. The listener
// ends when the signal fires or is discarded.
StopSource start_relay_listener(HandlerCtx ctx, std::string_view base_url, std::shared_ptr<Sleeper> sleeper,
                                RelayTimings timings = {});

// The listener loop: connect (racing the stop signal, within
// timings.open_timeout up to the answer's head), report "ok" and check the
// login, read and handle blocks as they complete, and after a failure or
// the end of the stream run the disconnect step and connect again after a
// pause (kRelayRetryDelay, doubling up to kRelayRetryCeiling until a
// stream is answered with a success status), forever. A block whose handling throws is logged and
// reading goes on. Stops at once in every wait for the network or the
// pause; the login check is awaited to its end.
//
// The operator hears of an outage once: one "warn" line when the client is
// gone (the stream ended, or the first attempt that fails), none for the
// attempts that fail after it, and the "ok" line when a stream opens again.
//
// A dead stream ends like a dropped one: a peer gone without a close by the
// socket's keep-alive probes; a peer that holds the stream open and stops
// writing by silence, watched from the opening on: no byte within
// timings.silence_limit (waited on `sleeper`) is a dead stream.
//
// The task runs on a strand of its own, so that the waits it races against
// each other (the read, the stop signal, the silence) complete and are
// cancelled on one thread at a time, however many threads run the runtime.
boost::asio::awaitable<void> relay_event_stream_task(HandlerCtx ctx, std::string base, StopToken stop,
                                                     std::shared_ptr<Sleeper> sleeper, RelayTimings timings = {});

}  // namespace zelk
