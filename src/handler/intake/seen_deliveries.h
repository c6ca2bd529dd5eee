#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelk {

// How long a message id counts as seen.
inline constexpr std::chrono::seconds kSeenDeliveryFor{3600};

// How long a message's time on the way counts towards the chat clock's skew.
inline constexpr std::chrono::seconds kChatSkewWindow{3600};

// The chat service's clock against ours, as its messages show it: a
// message's arrival on our monotonic clock minus its send time is that skew
// plus the time it spent on the way, so the smallest of the fresh messages
// of the last kChatSkewWindow stands for the skew, and what a message shows
// beyond it is how long it was on the way. Our wall clock is asked only
// while no fresh message is known (the chat clock is then taken to be ours):
// a wall clock set or stepped later moves nothing. Not thread-safe; its
// owner guards it.
class ChatClockSkew {
 public:
  // How long a message sent at `send_ms` (the chat clock, unix ms) that
  // arrived at `arrived` (our monotonic clock), when our wall clock read
  // `wall_ms`, was on the way beyond the quickest fresh one. A message on the
  // way up to `fresh_for` is fresh: it counts towards the skew from then on
  // and is answered against it (so never below 0); a longer time is
  // answered as it is. None for an unknown send time (0 or less).
  std::optional<std::chrono::milliseconds> on_the_way(std::int64_t send_ms,
                                                      std::chrono::steady_clock::time_point arrived,
                                                      std::int64_t wall_ms, std::chrono::milliseconds fresh_for);

 private:
  struct Sample {
    std::chrono::steady_clock::time_point arrived;
    std::int64_t shown_ms;  // arrival (monotonic ms) minus send time
  };
  // The fresh messages of the window whose shown skew no later one
  // undercuts, oldest first: the front is the smallest.
  std::deque<Sample> lowest_;
};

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

  // ChatClockSkew::on_the_way under this object's mutex: the deliveries
  // tell the chat clock as they tell repeats.
  std::optional<std::chrono::milliseconds> on_the_way(std::int64_t send_ms,
                                                      std::chrono::steady_clock::time_point arrived,
                                                      std::int64_t wall_ms, std::chrono::milliseconds fresh_for);

 private:
  mutable std::mutex mu_;
  ChatClockSkew skew_;  // guarded by mu_
  std::unordered_map<std::string, std::int64_t> seen_;  // id -> last seen; guarded by mu_
  // (time, id) of every store, oldest first; an id seen again is queued
  // again and its older entry no longer matches the map. Guarded by mu_.
  std::deque<std::pair<std::int64_t, std::string>> stored_;
};

}  // namespace zelk
