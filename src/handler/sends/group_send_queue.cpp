#include "handler/sends/group_send_queue.h"

#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/notifier.h"

namespace zelk {

namespace {

bool outlived(const GroupSendQueue::Send& send) { return send.outlived && send.outlived(); }

}  // namespace

struct GroupSendQueue::Impl {
  mutable std::mutex mu;
  std::unordered_map<std::string, std::deque<Send>> queues;  // a group is listed while its task runs; guarded by mu
  Notifier idle;                                             // notified when the last group's task ends

  // Drops the outlived sends of `queue`; answers their tags. Under mu.
  static std::vector<SendTag> drop_outlived(std::deque<Send>& queue) {
    std::vector<SendTag> dropped;
    std::erase_if(queue, [&](const Send& send) {
      if (!outlived(send)) return false;
      dropped.push_back(send.tag);
      return true;
    });
    return dropped;
  }

  // The next live job of `target`, and the tags of the outlived ones dropped
  // on the way; no job (and the group's task ends) when none is left.
  Job next(const std::string& target, std::vector<SendTag>& dropped) {
    std::lock_guard hold(mu);
    auto it = queues.find(target);
    if (it == queues.end()) return {};
    dropped = drop_outlived(it->second);
    if (it->second.empty()) {
      queues.erase(it);
      if (queues.empty()) idle.notify();
      return {};
    }
    Job job = std::move(it->second.front().job);
    it->second.pop_front();
    return job;
  }
};

namespace {

void log_outlived(const App& app, const std::string& target, const std::vector<SendTag>& dropped) {
  if (dropped.empty()) return;
  emit_bot_log(app, "warn",
               fmt::format("[{}] {} 条消息已过时，不再发送：{}", target, dropped.size(), describe_sends(dropped)));
}

boost::asio::awaitable<void> drain_group(std::shared_ptr<GroupSendQueue::Impl> impl, App app, std::string target) {
  for (;;) {
    std::vector<SendTag> dropped;
    GroupSendQueue::Job job = impl->next(target, dropped);
    log_outlived(app, target, dropped);
    if (!job) co_return;
    std::string escaped;
    try {
      auto running = job();
      co_await std::move(running);
    } catch (...) {
      escaped = current_exception_text();
    }
    if (!escaped.empty()) emit_bot_log(app, "error", fmt::format("群消息发送出错 {}: {}", target, escaped));
  }
}

}  // namespace

GroupSendQueue::GroupSendQueue() : impl_(std::make_shared<Impl>()) {}
GroupSendQueue::~GroupSendQueue() = default;

void GroupSendQueue::push(const App& app, std::string target, Send send) {
  bool start = false;
  std::vector<SendTag> dropped;
  std::optional<SendTag> evicted;
  {
    std::lock_guard hold(impl_->mu);
    auto [it, added] = impl_->queues.try_emplace(target);
    std::deque<Send>& queue = it->second;
    if (queue.size() >= kBacklogLimit) {
      dropped = Impl::drop_outlived(queue);
      if (queue.size() >= kBacklogLimit) {
        evicted = queue.front().tag;
        queue.pop_front();
      }
    }
    queue.push_back(std::move(send));
    start = added;
  }
  log_outlived(app, target, dropped);
  if (evicted) {
    emit_bot_log(app, "warn",
                 fmt::format("[{}] 待发消息已满 {} 条，最早的一条不再发送：{}", target, kBacklogLimit,
                             describe_send(*evicted)));
  }
  if (!start) return;
  app.spawn("group sends", [impl = impl_, app, target = std::move(target)]() { return drain_group(impl, app, target); });
}

std::size_t GroupSendQueue::waiting(const std::string& target) const {
  std::lock_guard hold(impl_->mu);
  auto it = impl_->queues.find(target);
  return it == impl_->queues.end() ? 0 : it->second.size();
}

boost::asio::awaitable<void> GroupSendQueue::until_idle() {
  for (;;) {
    {
      std::lock_guard hold(impl_->mu);
      if (impl_->queues.empty()) co_return;
    }
    co_await impl_->idle.wait();
  }
}

}  // namespace zelk
