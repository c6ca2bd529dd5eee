/*
 * Guards the program-wide mention reply backlog with one mutex. Push queues a reply and reports
 * whether a task must start; take hands out the oldest. Evictions from a full backlog gather into
 * one stretch, which take hands out once.
 */
#include "handler/sends/group_replies.h"

#include <utility>

#include "db/database.h"

namespace zelk {

bool GroupReplies::Reply::outlived() const { return has_outlived(tag.kind, issue_standing(*db, tag, target)); }

GroupReplies::GroupReplies() = default;

bool GroupReplies::push(Reply reply, std::vector<SendTag>& outlived) {
  std::lock_guard hold(mu_);
  if (waiting_.size() >= kGroupSendBacklog) {
    // Judged under the lock: only a full backlog pays for it.
    std::erase_if(waiting_, [&](const Reply& r) {
      if (!r.outlived()) return false;
      outlived.push_back(r.tag);
      return true;
    });
    if (waiting_.size() >= kGroupSendBacklog) {
      // Every eviction is counted, but only the first five are named.
      ++evicted_.count;
      if (evicted_.first.size() < kNamedEvictions) evicted_.first.push_back(waiting_.front().tag);
      waiting_.pop_front();
    }
  }
  waiting_.push_back(std::move(reply));
  // With 8 tasks running, the new reply waits for one of them to take it.
  if (tasks_ >= kGroupSendPermits) return false;
  ++tasks_;
  return true;
}

std::optional<GroupReplies::Reply> GroupReplies::take(std::optional<Evictions>& ended) {
  std::lock_guard hold(mu_);
  std::optional<Reply> reply;
  if (waiting_.empty()) {
    // Counted out under the lock, so a later push sees the free slot and starts a task.
    --tasks_;
  } else {
    reply = std::move(waiting_.front());
    waiting_.pop_front();
  }
  // With a backlog of 64, the stretch ends once 32 or fewer wait. The exchange resets the count so
  // the next stretch starts from zero.
  if (evicted_.count > 0 && waiting_.size() <= kGroupSendBacklog / 2) ended = std::exchange(evicted_, Evictions{});
  return reply;
}

void GroupReplies::task_gone() {
  std::lock_guard hold(mu_);
  --tasks_;
}

std::size_t GroupReplies::waiting() const {
  std::lock_guard hold(mu_);
  return waiting_.size();
}

}  // namespace zelk
