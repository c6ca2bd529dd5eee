#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runtime/semaphore.h"

namespace zelk {

struct HandlerCtx;

// Replies of the intake that wait for the chat client (the plain line of a
// failed bet, a hint, an admin's private answer) that may be under way at
// once in the whole program. A client that hangs holds each for its whole
// time-out.
inline constexpr std::size_t kBackgroundReplySlots = 16;

// The slots of those replies. One instance for the whole program, created by
// its root and reached through HandlerCtx::background. Thread-safe: the
// semaphore and one counter.
class BackgroundReplies {
 public:
  // What a take says of the stretch of refusals.
  struct Stretch {
    bool begins = false;      // refused, and the first refusal since a slot was last given
    std::size_t ended = 0;    // given, after this many refusals in a row (0: none)
  };

  // A slot when one is free. None when every slot is taken. `stretch` tells
  // the log lines worth writing: the first refusal of a stretch, and when a
  // slot is given again, how many were refused meanwhile.
  std::optional<Permit> take(Stretch& stretch);

 private:
  Semaphore slots_{kBackgroundReplySlots};
  std::atomic<std::size_t> refused_{0};  // refusals since a slot was last given
};

// Starts the reply `body` returns as a task of its own (named `name` where
// what escapes it is logged), holding one slot of ctx.background until it
// ends, so that no message after it waits for the chat client. `body` must
// return a coroutine that owns its arguments. False, starting nothing, when
// every slot is taken: the first refusal of a stretch is one "warn" line,
// and the first reply started after it one more with how many players got
// no answer meanwhile.
// A context without `background` (one a test built by hand) starts the reply
// without a bound.
bool spawn_background_reply(const HandlerCtx& ctx, std::string name,
                            std::function<boost::asio::awaitable<void>()> body);

}  // namespace zelk
