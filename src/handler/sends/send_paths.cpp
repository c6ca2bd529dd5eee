#include "handler/sends/send_paths.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/semaphore.h"
#include "wxapi/sent_echoes.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

void log_outlived_replies(const App& app, const std::vector<SendTag>& dropped) {
  if (dropped.empty()) return;
  emit_bot_log(app, "warn", fmt::format("{} 条回复已过时，不再发送：{}", dropped.size(), describe_sends(dropped)));
}

// A stretch in which the full backlog gave up its oldest replies, told once.
void log_evicted_replies(const App& app, const std::optional<GroupReplies::Evictions>& ended) {
  if (!ended) return;
  const bool more = ended->count > ended->first.size();
  emit_bot_log(app, "warn",
               fmt::format("待发回复已满 {} 条，{} 条最早的回复未发送：{}{}", kGroupSendBacklog, ended->count,
                           describe_sends(ended->first), more ? "等" : ""));
}

// The mention attempt and its plain fallback, under a permit the caller holds.
boost::asio::awaitable<void> mention_then_plain(App app, std::shared_ptr<WxApiClient> wx, std::string target,
                                                std::string mention_id, std::string message) {
  auto mentioned = co_await wx->send_at_text(target, std::move(mention_id), message);
  if (mentioned) co_return;
  emit_bot_log(app, "warn", fmt::format("send_at_text 失败: {}，回退普通文本", mentioned.error().full()));
  auto plain = co_await wx->send_text(std::move(target), std::move(message));
  (void)plain;  // dropped on purpose: the fallback is the last attempt
}

// One of the tasks that send the waiting replies, oldest first, each under
// one permit; a reply whose moment passed while it waited is dropped, with
// one line for each run of them.
boost::asio::awaitable<void> send_waiting_replies(App app, std::shared_ptr<GroupReplies> backlog) {
  struct CountedOut {
    GroupReplies& backlog;
    bool done = false;
    ~CountedOut() {
      if (!done) backlog.task_gone();
    }
  } counted{*backlog};
  for (;;) {
    Permit permit = co_await backlog->permits().acquire();
    std::vector<SendTag> outlived;
    std::optional<GroupReplies::Evictions> evicted;
    std::optional<GroupReplies::Reply> reply;
    for (reply = backlog->take(evicted); reply && reply->outlived(); reply = backlog->take(evicted)) {
      outlived.push_back(reply->tag);
    }
    log_evicted_replies(app, evicted);
    log_outlived_replies(app, outlived);
    if (!reply) {
      counted.done = true;
      co_return;
    }
    auto sending = mention_then_plain(app, std::move(reply->wx), std::move(reply->target),
                                      std::move(reply->mention_id), std::move(reply->message));
    co_await std::move(sending);
  }
}

// Where a diverted send goes. It sends nothing: no caller depends on an
// effect of it, and what a webhook would expect is not known to us.
void webhook_step(std::string_view /*url*/, std::string_view /*payload*/) {}

// The two tests before an image goes to the chat client: a configured
// webhook address takes the image's path (true), a client that is not
// connected takes nothing (false); none when the image is to be sent.
std::optional<bool> settled_before_image_send(const HandlerCtx& ctx, std::string_view path) {
  if (auto url = enabled_webhook_url(*ctx.db)) {
    webhook_step(*url, path);
    return true;
  }
  if (!ctx.wx->is_connected()) return false;
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<SendTry> try_room_text(HandlerCtx ctx, std::string target, std::string message) {
  if (auto url = enabled_webhook_url(*ctx.db)) {
    webhook_step(*url, message);
    co_return SendTry{};
  }
  if (!ctx.wx->is_connected()) co_return SendTry{SendTry::Fate::kOffline};
  auto sending = ctx.wx->deliver_text(std::move(target), std::move(message));
  co_return send_try_of(co_await std::move(sending));
}

boost::asio::awaitable<SendTry> try_room_image(HandlerCtx ctx, std::string target, RenderedImage image) {
  if (auto settled = settled_before_image_send(ctx, image.path.string())) {
    co_return *settled ? SendTry{} : SendTry{SendTry::Fate::kOffline};
  }
  auto sending = ctx.wx->deliver_image_bytes(std::move(target), std::move(image.path), std::move(image.png));
  co_return send_try_of(co_await std::move(sending));
}

boost::asio::awaitable<SendTry> try_client_text(HandlerCtx ctx, std::string target, std::string message) {
  if (!ctx.wx->is_connected()) co_return SendTry{SendTry::Fate::kOffline};
  auto sending = ctx.wx->deliver_text(std::move(target), std::move(message));
  co_return send_try_of(co_await std::move(sending));
}

boost::asio::awaitable<void> send_room_text_owned(HandlerCtx ctx, std::string target, std::string message) {
  auto trying = try_room_text(std::move(ctx), std::move(target), std::move(message));
  (void)co_await std::move(trying);  // dropped on purpose: the caller learns nothing of the outcome
}

boost::asio::awaitable<void> send_room_text(HandlerCtx ctx, std::string target, std::string message) {
  co_await send_room_text_owned(std::move(ctx), std::move(target), std::move(message));
}

boost::asio::awaitable<bool> send_room_text_lasting(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                    std::string target, std::string message, SendTag tag) {
  if (!retry) {
    auto trying = try_room_text(std::move(ctx), std::move(target), std::move(message));
    const SendTry tried = co_await std::move(trying);
    co_return tried.fate == SendTry::Fate::kSent;
  }
  const std::uint64_t echo = SentEchoes::text_key(message);
  SendRetry::Attempt attempt = [ctx, target, message]() { return try_room_text(ctx, target, message); };
  auto sending = retry->until_sent(ctx, target, std::move(tag), std::move(attempt), echo);
  const bool sent = co_await std::move(sending);  // what did not go out was logged by the retry
  co_return sent;
}

boost::asio::awaitable<bool> send_room_image(HandlerCtx ctx, std::string target, RenderedImage image) {
  auto trying = try_room_image(std::move(ctx), std::move(target), std::move(image));
  const SendTry tried = co_await std::move(trying);
  co_return tried.fate == SendTry::Fate::kSent;  // the error itself is the caller's to ignore
}

boost::asio::awaitable<bool> send_room_image(HandlerCtx ctx, std::string target, std::string path) {
  if (auto settled = settled_before_image_send(ctx, path)) co_return *settled;
  auto sent = co_await ctx.wx->send_image(std::move(target), std::filesystem::path(std::move(path)));
  co_return static_cast<bool>(sent);  // the error itself is the caller's to ignore
}

boost::asio::awaitable<void> group_send_task(HandlerCtx ctx, std::string target, std::string mention_id,
                                             std::string message) {
  Permit permit = co_await ctx.replies->permits().acquire();
  auto sending = mention_then_plain(ctx.app, ctx.wx, std::move(target), std::move(mention_id), std::move(message));
  co_await std::move(sending);
}

void spawn_group_send(const HandlerCtx& ctx, std::string_view target, std::string_view mention_id,
                      std::string_view message, SendTag tag) {
  if (!ctx.wx->is_connected()) return;
  std::vector<SendTag> outlived;
  const bool start = ctx.replies->push(GroupReplies::Reply{ctx.db, ctx.wx, std::string(target), std::string(mention_id),
                                                           std::string(message), std::move(tag)},
                                       outlived);
  log_outlived_replies(ctx.app, outlived);
  if (start) {
    ctx.app.spawn("group_send", [app = ctx.app, replies = ctx.replies]() { return send_waiting_replies(app, replies); });
  }
}

}  // namespace zelk
