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
// semaphore and one flag.
class BackgroundReplies {
 public:
  // A slot when one is free. None when every slot is taken; `first_refusal`
  // then tells whether this is the first refusal since a slot was last
  // given, the one worth a line in the log.
  std::optional<Permit> take(bool& first_refusal);

 private:
  Semaphore slots_{kBackgroundReplySlots};
  std::atomic<bool> refusing_{false};  // set by a refusal, cleared when a slot is given
};

// Starts the reply `body` returns as a task of its own (named `name` where
// what escapes it is logged), holding one slot of ctx.background until it
// ends, so that no message after it waits for the chat client. `body` must
// return a coroutine that owns its arguments. False, starting nothing, when
// every slot is taken: the first refusal of a stretch is one "warn" line.
// A context without `background` (one a test built by hand) starts the reply
// without a bound.
bool spawn_background_reply(const HandlerCtx& ctx, std::string name,
                            std::function<boost::asio::awaitable<void>()> body);

}  // namespace zelk
