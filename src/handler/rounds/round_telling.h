#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/rounds/round_flow.h"
#include "handler/rounds/told_marks.h"

namespace zelk {

// Telling the groups what their told marks lack. A settled round's lasting
// texts (its bill, its draw announcement) and the opening of the issue a
// game is on are told by one job per group, queued on the group's send
// queue: it reads the group's marks and the game's settled rounds from the
// store when its turn comes, and tells each round the marks do not reach,
// oldest first, then the opening. So a round settled while the bot could
// not reach the groups, or whose texts a stop or a hung client lost, is
// told once the bot can send again, in order, and only once: the marks are
// raised as each part is answered (each part of a bill of several on its
// own). Texts of a moment (reminders, the lock banner, the bet list) are
// not the job's: they go in their moment or not at all.

// One settled round of a game, for untold_rounds.
struct SettledIssue {
  std::int64_t issue = 0;
  std::int64_t settled_at = 0;  // unix seconds of its latest settlement
};

// How far back the job tells after a long outage: rounds settled within
// `age` of now, the newest `rounds` of them at most. Older untold rounds
// are named once in the run log instead.
struct TellingBound {
  std::chrono::seconds age{std::chrono::minutes(30)};
  std::size_t rounds = 10;
};

// What one group is still to be told, by issue, oldest first.
struct UntoldRounds {
  std::vector<std::int64_t> tell{};     // within the bound
  std::vector<std::int64_t> too_old{};  // beyond it: never told, named in the log

  friend bool operator==(const UntoldRounds&, const UntoldRounds&) = default;
};

// The one decision of what is left to tell a group: the rounds of
// `rounds` (any order; an issue listed twice, a round corrected since,
// counts once) whose bill or announcement `marks` do not reach, split by
// `bound` measured from `now_secs`. A settlement time ahead of now (our
// clock stepped back) counts as recent. Pure.
UntoldRounds untold_rounds(const std::vector<SettledIssue>& rounds, const ToldMarks& marks, std::int64_t now_secs,
                           TellingBound bound = {});

// What the telling jobs remember across their runs in one program: whether
// the groups could be reached at the last look, which rounds each group was
// said to wait for, which too old rounds were named, and the parts given up.
// Thread-safe: one mutex, never held across an await.
class TellingMemory {
 public:
  // Whether the bot can send to the groups now (`reachable`) and could not
  // at the last look: the moment to tell what waits. The first look counts
  // as coming back.
  bool reachable_again(bool reachable);

  // The issues of `waiting` not yet said to wait for `group`; remembered.
  std::vector<std::int64_t> newly_waiting(const std::string& group, const std::vector<std::int64_t>& waiting);
  // The issues said to wait for `group`, now told: forgotten.
  std::vector<std::int64_t> told_at_last(const std::string& group);

  // True the first time `issue` is named as never told to `group`.
  bool first_naming(const std::string& group, std::int64_t issue);

  // A part (0: the announcement, else the bill) of `issue` was given up
  // for `group`: how often now.
  int gave_up(const std::string& group, std::int64_t issue, int part);

 private:
  std::mutex mu_;
  bool reachable_ = false;                                          // guarded by mu_
  std::map<std::string, std::set<std::int64_t>, std::less<>> waiting_;  // guarded by mu_
  std::set<std::pair<std::string, std::int64_t>> named_;                // guarded by mu_
  std::map<std::tuple<std::string, std::int64_t, int>, int> given_up_;  // guarded by mu_
};

// Queues the telling job of every room of the game of `room` (returns once
// queued; with a flow without a send queue, runs them in place). `issue`:
// the round whose settlement queues it (the tick tells the opening after
// its texts); 0 for a trigger (a start, the groups reachable again), whose
// job tells the opening of the game's issue too when the marks lack it. A
// settlement's job already waiting for a group as its newest job takes in
// a newer settlement's.
boost::asio::awaitable<void> queue_untold(RoundFlow flow, std::string room, std::int64_t issue = 0);

// queue_untold of every game the round flow runs: at a start, when the bot
// can send to the groups again, when a lasting send was given up.
boost::asio::awaitable<void> queue_untold_everywhere(RoundFlow flow);

// queue_untold_everywhere spawned on the flow's application, returning at
// once: what the group send queue's signals call (a lasting send given up,
// the chat client answering again after an outage), on whatever thread
// noticed.
void tell_untold_soon(const RoundFlow& flow);

// queue_untold_everywhere when the groups can be reached now and could not
// at the flow's last look (TellingMemory::reachable_again); else nothing.
// Called by each turn of the round flow and each pass of the round clock.
boost::asio::awaitable<void> tell_once_reachable(RoundFlow flow);

}  // namespace zelk
