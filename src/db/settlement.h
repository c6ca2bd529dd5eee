#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/bet_figures.h"
#include "db/records.h"
#include "db/rounds.h"

namespace zelk {

struct RoundDetailsRecord;  // db/round_details.h

// Refusals of the settlement and of the correction when a stake, the odds, the
// rake rate or a figure computed from them is not a finite number; nothing is
// written then.
inline constexpr const char* kSettleBadAmount = "结算金额无效";
inline constexpr const char* kResettleBadAmount = "改单金额无效";

// The direction words of a bet.
inline constexpr std::string_view kDirOdd = "单";
inline constexpr std::string_view kDirEven = "双";
inline constexpr std::string_view kDirBig = "大";
inline constexpr std::string_view kDirSmall = "小";

// The rules of a round, shared by the settlement and the correction. `n` is
// the drawn number (the first number, or the sum in sum mode), 0 or more.

// 14 in sum mode, else 5; a number equal to it is big.
std::int64_t big_threshold(bool sum_mode);
std::string_view parity_word(std::int64_t n);
std::string_view size_word(std::int64_t n, bool sum_mode);
// The round's result word: the size word in a "大小" room, the parity word in
// every other play kind.
std::string_view round_result_word(std::string_view play_kind, std::int64_t n, bool sum_mode);
// A bet wins by its own direction, whatever the room's play kind; any other
// direction never wins.
bool bet_wins(std::string_view direction, std::int64_t n, bool sum_mode);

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
