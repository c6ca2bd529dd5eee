#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zelk {

class Clock;

// How long a message id counts as seen.
inline constexpr std::chrono::seconds kSeenDeliveryFor{3600};

// How long a message's time on the way counts towards the chat clock's skew.
inline constexpr std::chrono::seconds kChatSkewWindow{3600};
// How far ahead of the skew known a single message may show (a quicker
// delivery than any so far, the clocks drifting) and still be taken as the
// skew's new lowest sample alone.
inline constexpr std::chrono::seconds kChatSkewAhead{2};
// How far behind it messages must show (a chat clock set back) before their
// agreement is a step: below this they are just slower deliveries.
inline constexpr std::chrono::seconds kChatSkewBehind{10};
// A new skew that so many senders' first deliveries agree on, to within
// kChatStepAgree, over at least kChatStepSpan of arrivals, is a step of the
// chat's clock (or, before any skew is known, our wall clock's distance
// from it), taken at once. The span keeps a replayed backlog, which arrives
// in one burst, from ever agreeing.
inline constexpr std::size_t kChatStepSenders = 3;
inline constexpr std::chrono::seconds kChatStepAgree{2};
inline constexpr std::chrono::seconds kChatStepSpan{10};
// How many messages that did not fit the skew are kept to look for such an
// agreement, and for how long.
inline constexpr std::size_t kChatStepCandidates = 32;
inline constexpr std::chrono::seconds kChatStepCandidatesFor{600};

// The chat service's clock against ours, as its messages show it: a
// message's arrival on our monotonic clock minus its send time is that skew
// plus the time it spent on the way, so the smallest of the fresh messages
// of the last kChatSkewWindow stands for the skew, and what a message shows
// beyond it is how long it was on the way. Past the window the last skew
// is kept, as it was, until fresher messages tell another: a quiet night
// forgets nothing. Our wall clock is asked only while no skew is known (the
// chat clock is then taken to be ours): a wall clock set or stepped later
// moves nothing.
//
// No single message moves the skew far: one that shows it lower by more
// than kChatSkewAhead (a send time ahead of the chat's clock) is answered as
// fresh but not learnt; one that shows it higher is answered as it shows.
// Only messages of kChatStepSenders senders that agree on another skew over
// kChatStepSpan set it anew (a step of the chat's clock, or a first skew our
// wall clock could not tell). Not thread-safe; its owner guards it.
class ChatClockSkew {
 public:
  // How long a message sent at `send_ms` (the chat clock, unix ms) that
  // arrived at `arrived` (our monotonic clock), when our wall clock read
  // `wall_ms`, was on the way beyond the quickest fresh one. A message on the
  // way up to `fresh_for` is fresh: it counts towards the skew from then on
  // and is answered against it (so never below 0); a longer time is
  // answered as it is. `sender` names who sent it for the agreement of a
  // step; empty: it takes no part in one (a delivery seen before). None for
  // an unknown send time (0 or less).
  std::optional<std::chrono::milliseconds> on_the_way(std::int64_t send_ms,
                                                      std::chrono::steady_clock::time_point arrived,
                                                      std::int64_t wall_ms, std::chrono::milliseconds fresh_for,
                                                      std::string_view sender = {});

 private:
  struct Sample {
    std::chrono::steady_clock::time_point arrived;
    std::int64_t shown_ms;  // arrival (monotonic ms) minus send time
  };
  struct Candidate {
    Sample sample;
    std::string sender;
  };
  // Drops the samples older than kChatSkewWindow at `now`, but the last
  // skew is kept (see forget_expired's rule in the source).
  void forget_expired(std::chrono::steady_clock::time_point now);
  // Takes `sample` as fresh: the lowest ones of the window stay.
  void learn(const Sample& sample);
  // The lowest shown skew of kChatStepSenders senders among the candidates
  // that agree with `sample`'s over kChatStepSpan, `sample` included; none
  // while they do not.
  std::optional<std::int64_t> agreed_step(const Sample& sample) const;

  // The fresh messages of the window whose shown skew no later one
  // undercuts, oldest first: the front is the smallest, and stays past the
  // window while nothing close above it is there to take its place.
  std::deque<Sample> lowest_;
  // The latest messages that did not fit the skew, oldest first, at most
  // kChatStepCandidates of the last kChatStepCandidatesFor.
  std::deque<Candidate> candidates_;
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

  // Reads the clocks from `clock` (none: the system's); the chat's skew is
  // measured on them.
  explicit SeenDeliveries(std::shared_ptr<const Clock> clock = {});

  // ChatClockSkew::on_the_way under this object's mutex: the deliveries
  // tell the chat clock as they tell repeats. A message whose ids were
  // seen before takes no part in a step.
  std::optional<std::chrono::milliseconds> on_the_way(std::int64_t send_ms,
                                                      std::chrono::steady_clock::time_point arrived,
                                                      std::int64_t wall_ms, std::chrono::milliseconds fresh_for,
                                                      std::string_view sender = {}, std::string_view server_id = {},
                                                      std::string_view local_id = {});
  // The same of a message arriving now, on this object's clocks.
  std::optional<std::chrono::milliseconds> on_the_way_now(std::int64_t send_ms, std::string_view sender,
                                                          std::string_view server_id, std::string_view local_id,
                                                          std::chrono::milliseconds fresh_for);

 private:
  // Whether one of `ids` is stored. Requires mu_.
  bool seen_before(const std::vector<std::string>& ids) const;

  const std::shared_ptr<const Clock> clock_;  // null: the system's
  mutable std::mutex mu_;
  ChatClockSkew skew_;  // guarded by mu_
  std::unordered_map<std::string, std::int64_t> seen_;  // id -> last seen; guarded by mu_
  // (time, id) of every store, oldest first; an id seen again is queued
  // again and its older entry no longer matches the map. Guarded by mu_.
  std::deque<std::pair<std::int64_t, std::string>> stored_;
};

}  // namespace zelk
