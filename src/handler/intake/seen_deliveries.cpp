#include "handler/intake/seen_deliveries.h"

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
                                                                  std::chrono::milliseconds fresh_for) {
  using std::chrono::milliseconds;
  if (send_ms <= 0) return std::nullopt;
  while (!lowest_.empty() && arrived - lowest_.front().arrived > kChatSkewWindow) lowest_.pop_front();
  const std::int64_t shown =
      std::chrono::duration_cast<milliseconds>(arrived.time_since_epoch()).count() - send_ms;
  const std::int64_t away = lowest_.empty() ? wall_ms - send_ms : shown - lowest_.front().shown_ms;
  if (away > fresh_for.count()) return milliseconds(away);
  while (!lowest_.empty() && lowest_.back().shown_ms >= shown) lowest_.pop_back();
  lowest_.push_back(Sample{arrived, shown});
  // Against the quickest fresh message, this one included: the first one
  // fresh by our wall clock tells the skew from then on.
  return milliseconds(shown - lowest_.front().shown_ms);
}

std::optional<std::chrono::milliseconds> SeenDeliveries::on_the_way(std::int64_t send_ms,
                                                                   std::chrono::steady_clock::time_point arrived,
                                                                   std::int64_t wall_ms,
                                                                   std::chrono::milliseconds fresh_for) {
  std::lock_guard hold(mu_);
  return skew_.on_the_way(send_ms, arrived, wall_ms, fresh_for);
}

std::size_t SeenDeliveries::size() const {
  std::lock_guard hold(mu_);
  return seen_.size();
}

}  // namespace zelk
