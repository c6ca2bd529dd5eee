#include "handler/send_paths.h"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/semaphore.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

// One background reply waiting for a permit, with its own copies of all it
// needs.
struct WaitingReply {
  HandlerCtx ctx;
  std::string target;
  std::string mention_id;
  std::string message;
  SendTag tag;

  bool outlived() const { return has_outlived(tag.kind, issue_standing(*ctx.db, tag, target)); }
};

// The background replies of the whole process: those waiting, and how many
// tasks (at most kGroupSendPermits) take them one after the other. A task
// ends when nothing waits, so a reply that arrives then starts a new one.
class ReplyBacklog {
 public:
  // Queues `reply`; true when a task must be started for it. When the
  // backlog is full, the outlived replies make room (their tags go to
  // `outlived`), else the oldest (its tag goes to `evicted`).
  bool push(WaitingReply reply, std::vector<SendTag>& outlived, std::optional<SendTag>& evicted) {
    std::lock_guard hold(mu_);
    if (waiting_.size() >= kGroupSendBacklog) {
      // Judged under the lock: only a full backlog pays for it.
      std::erase_if(waiting_, [&](const WaitingReply& r) {
        if (!r.outlived()) return false;
        outlived.push_back(r.tag);
        return true;
      });
      if (waiting_.size() >= kGroupSendBacklog) {
        evicted = waiting_.front().tag;
        waiting_.pop_front();
      }
    }
    waiting_.push_back(std::move(reply));
    if (tasks_ >= kGroupSendPermits) return false;
    ++tasks_;
    return true;
  }

  // The oldest waiting reply; none when nothing waits, and the calling task
  // is then counted out.
  std::optional<WaitingReply> take() {
    std::lock_guard hold(mu_);
    if (waiting_.empty()) {
      --tasks_;
      return std::nullopt;
    }
    WaitingReply reply = std::move(waiting_.front());
    waiting_.pop_front();
    return reply;
  }

  // A task that goes away without having been counted out (its runtime was
  // torn down while it waited).
  void task_gone() {
    std::lock_guard hold(mu_);
    --tasks_;
  }

  std::size_t waiting() const {
    std::lock_guard hold(mu_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mu_;
  std::deque<WaitingReply> waiting_;  // guarded by mu_
  std::size_t tasks_ = 0;             // guarded by mu_
};

ReplyBacklog& reply_backlog() {
  static ReplyBacklog backlog;  // lives until the process ends
  return backlog;
}

void log_outlived_replies(const App& app, const std::vector<SendTag>& dropped) {
  if (dropped.empty()) return;
  emit_bot_log(app, "warn", fmt::format("{} 条回复已过时，不再发送：{}", dropped.size(), describe_sends(dropped)));
}

// The mention attempt and its plain fallback, under a permit the caller holds.
boost::asio::awaitable<void> mention_then_plain(HandlerCtx ctx, std::string target, std::string mention_id,
                                                std::string message) {
  auto mentioned = co_await ctx.wx->send_at_text(target, std::move(mention_id), message);
  if (mentioned) co_return;
  emit_bot_log(ctx.app, "warn", fmt::format("send_at_text 失败: {}，回退普通文本", mentioned.error().full()));
  auto plain = co_await ctx.wx->send_text(std::move(target), std::move(message));
  (void)plain;  // dropped on purpose: the fallback is the last attempt
}

// One of the tasks that send the waiting replies, oldest first, each under
// one permit; a reply whose moment passed while it waited is dropped, with
// one line for each run of them.
boost::asio::awaitable<void> send_waiting_replies(App app) {
  ReplyBacklog& backlog = reply_backlog();
  struct CountedOut {
    ReplyBacklog& backlog;
    bool done = false;
    ~CountedOut() {
      if (!done) backlog.task_gone();
    }
  } counted{backlog};
  for (;;) {
    Permit permit = co_await group_send_semaphore().acquire();
    std::vector<SendTag> outlived;
    std::optional<WaitingReply> reply;
    for (reply = backlog.take(); reply && reply->outlived(); reply = backlog.take()) outlived.push_back(reply->tag);
    log_outlived_replies(app, outlived);
    if (!reply) {
      counted.done = true;
      co_return;
    }
    auto sending = mention_then_plain(std::move(reply->ctx), std::move(reply->target), std::move(reply->mention_id),
                                      std::move(reply->message));
    co_await std::move(sending);
  }
}

}  // namespace

Semaphore& group_send_semaphore() {
  static Semaphore semaphore(kGroupSendPermits);  // lives until the process ends
  return semaphore;
}

std::size_t group_sends_waiting() { return reply_backlog().waiting(); }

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
  auto sending = mention_then_plain(std::move(ctx), std::move(target), std::move(mention_id), std::move(message));
  co_await std::move(sending);
}

void spawn_group_send(const HandlerCtx& ctx, std::string_view target, std::string_view mention_id,
                      std::string_view message, SendTag tag) {
  if (!ctx.wx->is_connected()) return;
  std::vector<SendTag> outlived;
  std::optional<SendTag> evicted;
  const bool start = reply_backlog().push(
      WaitingReply{ctx, std::string(target), std::string(mention_id), std::string(message), std::move(tag)}, outlived,
      evicted);
  log_outlived_replies(ctx.app, outlived);
  if (evicted) {
    emit_bot_log(ctx.app, "warn",
                 fmt::format("待发回复已满 {} 条，最早的一条不再发送：{}", kGroupSendBacklog, describe_send(*evicted)));
  }
  if (start) ctx.app.spawn("group_send", [app = ctx.app]() { return send_waiting_replies(app); });
}

}  // namespace zelk
