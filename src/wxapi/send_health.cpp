#include "wxapi/send_health.h"

namespace zelk {

std::uint64_t SendHealth::begin(Steady now, std::int64_t wall_ts) {
  std::lock_guard hold(mu_);
  const std::uint64_t ticket = ++next_ticket_;
  waiting_.emplace(ticket, Start{now, wall_ts});
  return ticket;
}

void SendHealth::end(std::uint64_t ticket, Steady now, Outcome outcome) {
  std::lock_guard hold(mu_);
  const auto it = waiting_.find(ticket);
  if (it == waiting_.end()) return;
  const Start start = it->second;
  waiting_.erase(it);
  switch (outcome) {
    case Outcome::kAnswered:
      unanswered_.reset();
      last_answer_ = now;
      break;
    case Outcome::kUnanswered:
      // An answer that came for a later send says the client answers.
      if (!unanswered_ && (!last_answer_ || start.at > *last_answer_)) unanswered_ = start;
      break;
    case Outcome::kRefused:
    case Outcome::kAbandoned:
      break;
  }
}

std::int64_t SendHealth::unanswered_since(Steady now) const {
  std::lock_guard hold(mu_);
  if (unanswered_) return unanswered_->wall_ts;
  // Tickets go in the order the sends were made: the first one made after
  // the last answer is the one that has waited longest for its own.
  for (const auto& [ticket, start] : waiting_) {
    if (last_answer_ && start.at <= *last_answer_) continue;
    return now - start.at >= kUnansweredAfter ? start.wall_ts : 0;
  }
  return 0;
}

}  // namespace zelk
