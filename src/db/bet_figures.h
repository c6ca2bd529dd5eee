#pragma once

#include <limits>
#include <string>

#include "game/round_rules.h"

namespace zelk {

// A credit or a correction this small or smaller is no move of points.
inline constexpr double kPointsEpsilon = std::numeric_limits<double>::epsilon();

// Every stake is a whole multiple of this many points.
inline constexpr double kBetUnit = 50;

// kBetUnit as the players' texts write it ("50").
std::string bet_unit_text();

// True when `amount` lies within kPointsTolerance of a multiple of kBetUnit.
bool is_multiple_of_bet_unit(double amount);

// The hedge rake of two opposite sides (单/双 or 大/小): the matched part,
// min(a, b), times the rate; 0 when the smaller side is kPointsTolerance or
// less or the rate is not above 0.
double hedge_rake_of_pair(double a, double b, double rake_rate);

// The odds of a room that has none above 0.
inline constexpr double kDefaultOdds = 2.0;

// The room's odds when above 0, else kDefaultOdds (also when not a number).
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

// Whether a bet decided as `f` at `odds` (effective) and `rake_rate` can be
// paid: the odds are a number, so is the rate where it is above 0, and every
// figure is finite. The settlement gives a bet that fails back undecided
// (refusing its round would keep every other stake open for ever); a bet
// whose win would fail is refused when it is placed.
bool payable(const BetFigures& f, double odds, double rake_rate);

}  // namespace zelk
