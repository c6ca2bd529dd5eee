#include "handler/intake/seen_deliveries.h"

#include <algorithm>

#include "runtime/sleeper.h"
#include "util/saturating.h"
#include "util/text.h"

namespace zelk {

namespace {

// The non-empty ones of the two ids, trimmed, server id first.
std::vector<std::string> keep_nonempty_ids(std::string_view server_id, std::string_view local_id) {
  std::vector<std::string> ids;
  for (std::string_view id : {trim(server_id), trim(local_id)}) {
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace

bool SeenDeliveries::check_and_record(std::string_view server_id, std::string_view local_id, std::int64_t now) {
  const std::vector<std::string> ids = keep_nonempty_ids(server_id, local_id);
  if (ids.empty()) return true;
  const std::int64_t window = kSeenDeliveryFor.count();
  std::lock_guard hold(mu_);
  while (!stored_.empty() && now - stored_.front().first >= window) {
    auto& [time, id] = stored_.front();
    if (auto it = seen_.find(id); it != seen_.end() && it->second == time) seen_.erase(it);
    stored_.pop_front();
  }
  bool duplicate = false;
  for (const std::string& id : ids) {
    // The age is checked as well: after the clock went back, an expired id
    // may still wait behind a younger one in the queue.
    auto it = seen_.find(id);
    duplicate = duplicate || (it != seen_.end() && now - it->second < window);
  }
  for (const std::string& id : ids) {
    seen_[id] = now;
    stored_.emplace_back(now, id);
  }
  return !duplicate;
}

std::optional<std::chrono::milliseconds> ChatClockSkew::on_the_way(std::int64_t send_ms,
                                                                  std::chrono::steady_clock::time_point arrived,
                                                                  std::int64_t wall_ms,
                                                                  std::chrono::milliseconds fresh_for,
                                                                  std::string_view sender) {
  using std::chrono::milliseconds;
  if (send_ms <= 0) return std::nullopt;
  forget_expired(arrived);
  while (!candidates_.empty() && arrived - candidates_.front().sample.arrived > kChatStepCandidatesFor) {
    candidates_.pop_front();
  }
  const Sample sample{arrived, saturating_sub(static_cast<std::int64_t>(std::chrono::duration_cast<milliseconds>(
                                                                            arrived.time_since_epoch())
                                                                            .count()),
                                              send_ms)};
  const std::optional<std::int64_t> known =
      lowest_.empty() ? std::nullopt : std::optional<std::int64_t>(lowest_.front().shown_ms);
  // Before any skew is known our wall clock stands for the chat's.
  const std::int64_t away = known ? saturating_sub(sample.shown_ms, *known) : saturating_sub(wall_ms, send_ms);
  const bool fits = away >= -milliseconds(kChatSkewAhead).count() &&
                    away <= (known ? milliseconds(kChatSkewBehind).count() : fresh_for.count());
  if (!fits && !sender.empty()) {
    if (const auto step = agreed_step(sample); step) {
      lowest_.clear();
      candidates_.clear();
      lowest_.push_back(Sample{arrived, *step});
      return milliseconds(sample.shown_ms - *step);
    }
    if (candidates_.size() == kChatStepCandidates) candidates_.pop_front();
    candidates_.push_back(Candidate{sample, std::string(sender)});
  }
  if (away > fresh_for.count()) return milliseconds(away);
  // Ahead of the skew by more than a drift: fresh, but it moves nothing.
  if (away < -milliseconds(kChatSkewAhead).count()) return milliseconds(0);
  learn(sample);
  // Against the quickest fresh message, this one included: the first one
  // fresh by our wall clock tells the skew from then on.
  return milliseconds(sample.shown_ms - lowest_.front().shown_ms);
}

void ChatClockSkew::forget_expired(std::chrono::steady_clock::time_point now) {
  const auto expired = [&](const Sample& s) { return now - s.arrived > kChatSkewWindow; };
  const std::int64_t behind = std::chrono::milliseconds(kChatSkewBehind).count();
  while (lowest_.size() > 1 && expired(lowest_[0])) {
    // The skew rises to the next lowest sample only by what clocks drift:
    // one slow delivery must not stand for the skew. Otherwise the old skew
    // is kept, aged, and what is above it expires on its own.
    if (lowest_[1].shown_ms - lowest_[0].shown_ms <= behind) {
      lowest_.pop_front();
    } else if (expired(lowest_[1])) {
      lowest_.erase(lowest_.begin() + 1);
    } else {
      break;
    }
  }
}

void ChatClockSkew::learn(const Sample& sample) {
  while (!lowest_.empty() && lowest_.back().shown_ms >= sample.shown_ms) lowest_.pop_back();
  lowest_.push_back(sample);
}

std::optional<std::int64_t> ChatClockSkew::agreed_step(const Sample& sample) const {
  const std::int64_t agree = std::chrono::milliseconds(kChatStepAgree).count();
  std::vector<std::string_view> senders;
  std::int64_t lowest = sample.shown_ms;
  auto earliest = sample.arrived;
  for (const Candidate& c : candidates_) {
    const std::int64_t apart = saturating_sub(c.sample.shown_ms, sample.shown_ms);
    if (apart < -agree || apart > agree) continue;
    lowest = std::min(lowest, c.sample.shown_ms);
    earliest = std::min(earliest, c.sample.arrived);
    if (std::find(senders.begin(), senders.end(), c.sender) == senders.end()) senders.push_back(c.sender);
  }
  return senders.size() + 1 >= kChatStepSenders && sample.arrived - earliest >= kChatStepSpan
             ? std::optional<std::int64_t>(lowest)
             : std::nullopt;
}

SeenDeliveries::SeenDeliveries(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

bool SeenDeliveries::seen_before(const std::vector<std::string>& ids) const {
  // Its age is not asked: an id whose hour has just run out, not yet
  // dropped, only keeps one message out of a step.
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return seen_.contains(id); });
}

std::optional<std::chrono::milliseconds> SeenDeliveries::on_the_way(std::int64_t send_ms,
                                                                   std::chrono::steady_clock::time_point arrived,
                                                                   std::int64_t wall_ms,
                                                                   std::chrono::milliseconds fresh_for,
                                                                   std::string_view sender,
                                                                   std::string_view server_id,
                                                                   std::string_view local_id) {
  const std::vector<std::string> ids = keep_nonempty_ids(server_id, local_id);
  std::lock_guard hold(mu_);
  const bool repeat = seen_before(ids);
  return skew_.on_the_way(send_ms, arrived, wall_ms, fresh_for, repeat ? std::string_view() : trim(sender));
}

std::optional<std::chrono::milliseconds> SeenDeliveries::on_the_way_now(std::int64_t send_ms, std::string_view sender,
                                                                       std::string_view server_id,
                                                                       std::string_view local_id,
                                                                       std::chrono::milliseconds fresh_for) {
  const auto wall = clock_ ? clock_->now() : std::chrono::system_clock::now();
  const auto arrived = clock_ ? clock_->steady_now() : std::chrono::steady_clock::now();
  const std::int64_t wall_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  return on_the_way(send_ms, arrived, wall_ms, fresh_for, sender, server_id, local_id);
}

std::size_t SeenDeliveries::size() const {
  std::lock_guard hold(mu_);
  return seen_.size();
}

}  // namespace zelk
