#include "handler/sends/group_send_queue.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "handler/sends/send_retry.h"
#include "runtime/notifier.h"

namespace zelk {

namespace {

bool outlived(const GroupSendQueue::Send& send) { return send.outlived && send.outlived(); }

}  // namespace

struct GroupSendQueue::Impl {
  mutable std::mutex mu;
  std::unordered_map<std::string, std::deque<Send>> queues;  // a group is listed while its task runs; guarded by mu
  Notifier idle;                                             // notified when the last group's task ends

  // Drops the outlived sends of `queue`, adding their tags to `dropped`.
  // Under mu.
  static void drop_outlived(std::deque<Send>& queue, std::vector<SendTag>& dropped) {
    std::erase_if(queue, [&](const Send& send) {
      if (!outlived(send)) return false;
      dropped.push_back(send.tag);
      return true;
    });
  }

  // Drops the sends of `queue` that `newer` replaces, adding their tags to
  // `dropped`. Under mu.
  static void drop_replaced(std::deque<Send>& queue, const SendTag& newer, std::vector<SendTag>& dropped) {
    if (!replaced_by_newer(newer.kind)) return;
    std::erase_if(queue, [&](const Send& send) {
      if (send.tag.kind != newer.kind) return false;
      dropped.push_back(send.tag);
      return true;
    });
  }

  // What a full backlog gave up for a new send: one waiting send, or the
  // new one itself.
  struct NoRoom {
    SendTag tag;
    bool the_new_one = false;
  };

  // Makes room in a full `queue` for `send` by the rules of push, adding
  // the tags of the outlived sends to `dropped`. Under mu.
  static std::optional<NoRoom> make_room(std::deque<Send>& queue, const Send& send, std::vector<SendTag>& dropped) {
    if (queue.size() < kBacklogLimit) return std::nullopt;
    drop_outlived(queue, dropped);
    if (queue.size() < kBacklogLimit) return std::nullopt;
    auto passing = std::find_if(queue.begin(), queue.end(), [](const Send& s) { return !is_lasting(s.tag.kind); });
    if (passing != queue.end()) {
      NoRoom evicted{passing->tag};
      queue.erase(passing);
      return evicted;
    }
    if (!is_lasting(send.tag.kind)) return NoRoom{send.tag, true};
    return std::nullopt;  // lasting texts wait beyond kBacklogLimit: a result is never refused
  }

  // The next live job of `target`, and the tags of the outlived ones dropped
  // on the way; no job (and the group's task ends) when none is left.
  Job next(const std::string& target, std::vector<SendTag>& dropped) {
    std::lock_guard hold(mu);
    auto it = queues.find(target);
    if (it == queues.end()) return {};
    drop_outlived(it->second, dropped);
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
  emit_bot_log(app, "warn", outlived_line(target, dropped));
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

GroupSendQueue::GroupSendQueue(std::shared_ptr<Sleeper> retry_pauses)
    : impl_(std::make_shared<Impl>()), retry_(std::make_shared<SendRetry>(std::move(retry_pauses))) {}
GroupSendQueue::~GroupSendQueue() = default;

const std::shared_ptr<SendRetry>& GroupSendQueue::retry() const { return retry_; }

void GroupSendQueue::push(const App& app, std::string target, Send send) {
  bool start = false;
  std::vector<SendTag> dropped;
  std::optional<Impl::NoRoom> no_room;
  {
    std::lock_guard hold(impl_->mu);
    auto [it, added] = impl_->queues.try_emplace(target);
    std::deque<Send>& queue = it->second;
    Impl::drop_replaced(queue, send.tag, dropped);
    const bool taken_in = !queue.empty() && queue.back().takes_in && queue.back().takes_in(send.tag);
    if (!taken_in) no_room = Impl::make_room(queue, send, dropped);
    // A new send is refused only by a full backlog, whose group's task runs;
    // one is taken in only by a waiting send.
    if (!taken_in && (!no_room || !no_room->the_new_one)) {
      queue.push_back(std::move(send));
      start = added;
    }
  }
  log_outlived(app, target, dropped);
  if (no_room) {
    emit_bot_log(app, "warn",
                 fmt::format("[{}] 待发消息已满 {} 条，{}不再发送", target, kBacklogLimit, describe_send(no_room->tag)));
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
