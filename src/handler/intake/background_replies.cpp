#include "handler/intake/background_replies.h"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "handler/handler_ctx.h"

namespace zelk {

namespace {

boost::asio::awaitable<void> run_holding(std::shared_ptr<Permit> /*slot*/,
                                         std::function<boost::asio::awaitable<void>()> body) {
  co_await body();
}

}  // namespace

std::optional<Permit> BackgroundReplies::take(bool& first_refusal) {
  std::optional<Permit> slot = slots_.try_acquire();
  if (slot) {
    refusing_.store(false);
    first_refusal = false;
  } else {
    first_refusal = !refusing_.exchange(true);
  }
  return slot;
}

bool spawn_background_reply(const HandlerCtx& ctx, std::string name,
                            std::function<boost::asio::awaitable<void>()> body) {
  std::shared_ptr<Permit> slot;
  if (ctx.background) {
    bool first_refusal = false;
    std::optional<Permit> taken = ctx.background->take(first_refusal);
    if (!taken) {
      if (first_refusal) {
        emit_bot_log(ctx.app, "warn", fmt::format("发送中的回复已满 {} 条，新的回复不再发送", kBackgroundReplySlots));
      }
      return false;
    }
    slot = std::make_shared<Permit>(std::move(*taken));
  }
  ctx.app.spawn(std::move(name),
                [slot = std::move(slot), body = std::move(body)]() { return run_holding(slot, body); });
  return true;
}

}  // namespace zelk
