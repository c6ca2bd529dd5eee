#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "db/records.h"
#include "db/rounds.h"
#include "game/round_rules.h"

namespace zelk {

struct RoundDetailsRecord;  // db/round_details.h

// The working storage of settle_round, kept with the connection from round
// to round: a round of many bets would otherwise give its megabytes back and
// fault them in again every time. Between rounds it holds capacity only, and
// none after a round larger than the store keeps room for.
struct SettlementScratch;
struct SettlementScratchFree {
  void operator()(SettlementScratch* scratch) const;
};
using SettlementScratchPtr = std::unique_ptr<SettlementScratch, SettlementScratchFree>;

// Refusals of the settlement and of the correction when a stake, the odds, the
// rake rate or a figure computed from them is not a finite number; nothing is
// written then.
inline constexpr const char* kSettleBadAmount = "结算金额无效";
inline constexpr const char* kResettleBadAmount = "改单金额无效";

// A credit or a correction this small or smaller is no move of points.
inline constexpr double kPointsEpsilon = std::numeric_limits<double>::epsilon();

// Every stake is a whole multiple of this many points.
inline constexpr double kBetUnit = 50;

// True when `amount` lies within kPointsTolerance of a multiple of kBetUnit.
bool is_multiple_of_bet_unit(double amount);

// The hedge rake of two opposite sides (单/双 or 大/小): the matched part,
// min(a, b), times the rate; 0 when the smaller side is kPointsTolerance or
// less or the rate is not above 0.
double hedge_rake_of_pair(double a, double b, double rake_rate);

// The direction words, the threshold and the outcome of a bet are the
// round's rules (game/round_rules.h), shared with the texts and images.

// The room's odds when above 0, else 2.0 (also when not a number).
double effective_odds(double room_odds);

// The figures of one decided bet; nothing is rounded.
struct BetFigures {
  bool won = false;
  double gross = 0;   // (odds - 1) x stake; 0 when lost
  double rake = 0;    // gross x rake rate when the rate is above 0
  double credit = 0;  // stake + gross - rake: what a winner gets back; 0 when lost
  double delta = 0;   // gross - rake, or -stake when lost

  bool finite() const;
};
BetFigures bet_figures(double stake, bool won, double odds, double rake_rate);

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
