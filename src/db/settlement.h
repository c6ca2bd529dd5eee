#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/bet_figures.h"
#include "db/rounds.h"
#include "game/round_rules.h"

namespace zelk {

struct RoundDetailsRecord;  // db/round_details.h

// Refusals of the settlement and of the correction when a stake, the odds, the
// rake rate or a figure computed from them is not a finite number; nothing is
// written then.
inline constexpr const char* kSettleBadAmount = "结算金额无效";
inline constexpr const char* kResettleBadAmount = "改单金额无效";

// The direction words, the threshold and the outcome of a bet are the
// round's rules (game/round_rules.h), shared with the texts and images.

// The stakes of a round by direction, and what the two pairs (单/双, 大/小)
// leave unmatched. Stakes on any other direction are in none of the sums.
struct PairTotals {
  double dan = 0, shuang = 0, small = 0, big = 0;

  void add(std::string_view direction, double stake);
  // |dan - shuang| + |small - big|
  double hedge_amount() const;
  // The rake the matched part of each pair would bring: hedge_rake_of_pair
  // of each pair, added.
  double hedge_rake(double rake_rate) const;
};

// A round's figures over the bets it decides, as its details record them; the
// settlement and the correction count them alike.
struct RoundTally {
  PairTotals pairs;
  double total_bet = 0, total_payout = 0, total_rake = 0;
  std::int64_t win_count = 0, lose_count = 0;

  // One decided bet of `stake` on `direction`.
  void add(std::string_view direction, double stake, const BetFigures& f);
  // Writes the totals, the sums by direction and the hedge figures into
  // `details`; the draw's own fields are the caller's.
  void fill(RoundDetailsRecord& details, double rake_rate) const;
};

}  // namespace zelk
