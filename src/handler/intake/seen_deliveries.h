#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelk {

// How long a message id counts as seen.
inline constexpr std::chrono::seconds kSeenDeliveryFor{3600};

// The message ids seen within the last kSeenDeliveryFor, server and client ids
// in one map; one instance for the whole program, created by its root and
// reached through HandlerCtx::seen. One mutex, held for one check, never
// across a wait. Expired ids leave from the front of a queue in the order
// they were stored, so a check costs the same however many ids the last hour
// holds.
class SeenDeliveries {
 public:
  // False when one of the non-empty trimmed ids was seen within the window
  // before `now` (unix seconds). Every id given is stored with `now`, so a
  // repeat restarts its window; expired entries are dropped first.
  bool check_and_record(std::string_view server_id, std::string_view local_id, std::int64_t now);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> seen_;  // id -> last seen; guarded by mu_
  // (time, id) of every store, oldest first; an id seen again is queued
  // again and its older entry no longer matches the map. Guarded by mu_.
  std::deque<std::pair<std::int64_t, std::string>> stored_;
};

// The non-empty ones of the two ids, trimmed, server id first.
std::vector<std::string> keep_nonempty_ids(std::string_view server_id, std::string_view local_id);

}  // namespace zelk
