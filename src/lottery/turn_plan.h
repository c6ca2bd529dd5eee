#pragma once

#include <cstdint>
#include <optional>

namespace zelk {

// What one turn of the lottery loop does with the answer it has judged
// (issue_trust.h), decided on plain facts; the loop reads the facts, words
// the log lines and carries the plan out. A pure function: no store, no
// clock, no log.

// The answer as judged, beside what the loop remembers.
struct TurnFacts {
  std::optional<std::int64_t> newest;        // the newest issue believed (drawn or not); none when none is
  std::optional<std::int64_t> newest_drawn;  // the newest believed issue with its numbers
  bool doubted = false;        // the answer gave issues that were left out as not believed
  bool head_believed = false;  // the answer's own newest drawn result is believed, or it gives none
  std::optional<std::int64_t> anchor;  // the issue of the newest draw believed before (none since the start)
  bool same_lottery = false;           // the lottery of the turn before
  std::int64_t settled_cursor = 0;     // the newest issue the round flow settled
  bool turns_close = false;            // the turn before was at most kFreshTurnGap ago
};

// What the answer is used for.
enum class TurnUse {
  kHandOn,     // a state for the round flow
  kNothing,    // nothing believed, or, before any draw was believed, only draws older than the answer's newest
  kWentBack,   // the newest issue is behind the settled cursor of the same lottery
  kEmpty,      // nothing at all to read a state from
};

struct TurnPlan {
  TurnUse use = TurnUse::kNothing;
  bool new_draw = false;  // with kHandOn: the newest drawn issue is newer than the anchor, which it becomes
  bool fresh = false;     // it is the issue right after the anchor, seen the turn after one close before it:
                          // seconds old, it tells the site's zone and clock

  friend bool operator==(const TurnPlan&, const TurnPlan&) = default;
};

// Nothing is handed on when nothing was believed of an answer that gave
// something, or when the answer's newest draw is not believed and no draw
// was believed since the start (the round flow would take an older one for
// the newest). An answer of the same lottery whose newest issue is behind
// the settled cursor changes nothing either; then an empty one.
TurnPlan plan_turn(const TurnFacts& facts);

}  // namespace zelk
