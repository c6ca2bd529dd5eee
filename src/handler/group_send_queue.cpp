/*
 * Runs each group's queued send jobs one after another on a task of its own, so a slow send delays
 * only that group. push appends under the mutex and starts a draining task only when it created
 * the group's entry. The task pulls jobs through Impl::next until the queue is empty, which
 * removes the group and, when none is left, wakes until_idle.
 */
#include "handler/group_send_queue.h"

#include <deque>
#include <exception>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "handler/bot_log.h"
#include "runtime/notifier.h"

namespace zelk {

struct GroupSendQueue::Impl {
  std::mutex mu;
  std::unordered_map<std::string, std::deque<Job>> queues;  // a group is listed while its task runs; guarded by mu
  Notifier idle;                                            // notified when the last group's task ends

  // The next job of `target`; none (and the group's task ends) when its
  // queue is empty.
  Job next(const std::string& target) {
    std::lock_guard hold(mu);
    auto it = queues.find(target);
    if (it == queues.end()) return {};
    if (it->second.empty()) {
      queues.erase(it);
      // Erasing under the same lock push takes means a later push finds no entry, adds one and
      // starts a new task, so no job is left without a runner.
      if (queues.empty()) idle.notify();
      return {};
    }
    Job job = std::move(it->second.front());
    it->second.pop_front();
    return job;
  }
};

namespace {

// The shared_ptr keeps Impl alive for as long as the task runs.
boost::asio::awaitable<void> drain_group(std::shared_ptr<GroupSendQueue::Impl> impl, App app, std::string target) {
  while (GroupSendQueue::Job job = impl->next(target)) {
    std::string escaped;
    try {
      auto running = job();
      // Building and awaiting the job both sit inside the try, so a throw from either is logged
      // and the loop goes on to the next job.
      co_await std::move(running);
    } catch (const std::exception& e) {
      escaped = e.what();
    } catch (...) {
      escaped = "unknown exception";
    }
    if (!escaped.empty()) emit_bot_log(app, "error", fmt::format("群消息发送出错 {}: {}", target, escaped));
  }
}

}  // namespace

GroupSendQueue::GroupSendQueue() : impl_(std::make_shared<Impl>()) {}
GroupSendQueue::~GroupSendQueue() = default;

void GroupSendQueue::push(const App& app, std::string target, Job job) {
  bool start = false;
  {
    std::lock_guard hold(impl_->mu);
    auto [it, added] = impl_->queues.try_emplace(target);
    it->second.push_back(std::move(job));
    start = added;
  }
  if (!start) return;
  app.spawn("group sends", [impl = impl_, app, target = std::move(target)]() { return drain_group(impl, app, target); });
}

boost::asio::awaitable<void> GroupSendQueue::until_idle() {
  for (;;) {
    {
      std::lock_guard hold(impl_->mu);
      // Checked again after each wake, since a push may have listed a group again meanwhile.
      if (impl_->queues.empty()) co_return;
    }
    co_await impl_->idle.wait();
  }
}

}  // namespace zelk
