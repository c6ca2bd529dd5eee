/*
 * Bounds the intake's background replies with a semaphore of slots and counts the refusals in a
 * row. The log then reports a full stretch only twice: when it begins and when a slot is given
 * again.
 */
#include "handler/intake/background_replies.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "handler/handler_ctx.h"

namespace zelk {

namespace {

// The slot goes unused in the body but lives in the coroutine frame, so its permit is released
// only once body ends or throws.
boost::asio::awaitable<void> run_holding(std::shared_ptr<Permit> /*slot*/,
                                         std::function<boost::asio::awaitable<void>()> body) {
  co_await body();
}

}  // namespace

std::optional<Permit> BackgroundReplies::take(Stretch& stretch) {
  std::optional<Permit> slot = slots_.try_acquire();
  stretch = Stretch{};
  if (slot) {
    // exchange reads and resets in one step: after 3 refusals the next grant gets ended = 3 and
    // the count starts again from 0.
    stretch.ended = refused_.exchange(0);
  } else {
    stretch.begins = refused_.fetch_add(1) == 0;
  }
  return slot;
}

bool spawn_background_reply(const HandlerCtx& ctx, std::string name,
                            std::function<boost::asio::awaitable<void>()> body) {
  std::shared_ptr<Permit> slot;
  if (ctx.background) {
    BackgroundReplies::Stretch stretch;
    std::optional<Permit> taken = ctx.background->take(stretch);
    if (!taken) {
      if (stretch.begins) {
        emit_bot_log(ctx.app, "warn", fmt::format("发送中的回复已满 {} 条，新的回复不再发送", kBackgroundReplySlots));
      }
      return false;
    }
    if (stretch.ended > 0) {
      emit_bot_log(ctx.app, "warn", fmt::format("回复已满期间 {} 位玩家未收到回复", stretch.ended));
    }
    slot = std::make_shared<Permit>(std::move(*taken));
  }
  ctx.app.spawn(std::move(name),
                [slot = std::move(slot), body = std::move(body)]() { return run_holding(slot, body); });
  return true;
}

}  // namespace zelk
