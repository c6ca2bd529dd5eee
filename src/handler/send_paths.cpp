#include "handler/send_paths.h"

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/semaphore.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

Semaphore& group_send_semaphore() {
  static Semaphore semaphore(kGroupSendPermits);  // lives until the process ends
  return semaphore;
}

void webhook_step(std::string_view /*url*/, std::string_view /*payload*/) {}

boost::asio::awaitable<void> send_room_text_owned(HandlerCtx ctx, std::string target, std::string message) {
  if (auto url = enabled_webhook_url(ctx)) {
    webhook_step(*url, message);
    co_return;
  }
  if (!ctx.wx->is_connected()) co_return;
  auto sent = co_await ctx.wx->send_text(std::move(target), std::move(message));
  (void)sent;  // dropped on purpose: the caller learns nothing of the outcome
}

boost::asio::awaitable<void> send_room_text(HandlerCtx ctx, std::string target, std::string message) {
  co_await send_room_text_owned(std::move(ctx), std::move(target), std::move(message));
}

boost::asio::awaitable<bool> send_room_image(HandlerCtx ctx, std::string target, std::string path) {
  if (auto url = enabled_webhook_url(ctx)) {
    webhook_step(*url, path);
    co_return true;
  }
  if (!ctx.wx->is_connected()) co_return false;
  auto sent = co_await ctx.wx->send_image(std::move(target), std::filesystem::path(std::move(path)));
  co_return static_cast<bool>(sent);  // the error itself is the caller's to ignore
}

boost::asio::awaitable<void> group_send_task(HandlerCtx ctx, std::string target, std::string mention_id,
                                             std::string message) {
  Permit permit = co_await group_send_semaphore().acquire();
  auto mentioned = co_await ctx.wx->send_at_text(target, std::move(mention_id), message);
  if (mentioned) co_return;
  emit_bot_log(ctx.app, "warn", fmt::format("send_at_text 失败: {}，回退普通文本", mentioned.error().full()));
  auto plain = co_await ctx.wx->send_text(std::move(target), std::move(message));
  (void)plain;  // dropped on purpose: the fallback is the last attempt
}

void spawn_group_send(const HandlerCtx& ctx, std::string_view target, std::string_view mention_id,
                      std::string_view message) {
  if (!ctx.wx->is_connected()) return;
  ctx.app.spawn("group_send",
                [ctx, target = std::string(target), mention_id = std::string(mention_id),
                 message = std::string(message)]() { return group_send_task(ctx, target, mention_id, message); });
}

}  // namespace zelk
