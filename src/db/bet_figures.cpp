/*
 * Computes the figures of one decided bet (winnings, rake, what is paid back, net change), along
 * with the stake-unit, hedge-rake and default-odds helpers that the bet checks use.
 */
#include "db/bet_figures.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace zelk {

std::string bet_unit_text() { return fmt::format("{}", kBetUnit); }

bool is_multiple_of_bet_unit(double amount) {
  const double r = std::fmod(amount, kBetUnit);
  // fmod can leave a remainder just under kBetUnit when rounding puts the amount slightly below a
  // multiple, so both ends count.
  return std::fabs(r) <= kPointsTolerance || std::fabs(kBetUnit - r) <= kPointsTolerance;
}

double hedge_rake_of_pair(double a, double b, double rake_rate) {
  const double matched = std::min(a, b);
  return matched > kPointsTolerance && rake_rate > 0 ? matched * rake_rate : 0.0;
}

double effective_odds(double room_odds) { return room_odds > 0 ? room_odds : kDefaultOdds; }

bool BetFigures::finite() const {
  return std::isfinite(gross) && std::isfinite(rake) && std::isfinite(credit) && std::isfinite(delta);
}

BetFigures bet_figures(double stake, bool won, double odds, double rake_rate) {
  BetFigures f;
  f.won = won;
  if (!won) {
    f.delta = -stake;
    return f;
  }
  // For example, stake 100 at odds 2 with rate 0.05 gives gross 100, rake 5, credit 195 and delta
  // 95.
  f.gross = (odds - 1) * stake;
  f.rake = rake_rate > 0 ? f.gross * rake_rate : 0;
  f.credit = stake + f.gross - f.rake;
  f.delta = f.gross - f.rake;
  return f;
}

bool payable(const BetFigures& f, double odds, double rake_rate) {
  return std::isfinite(odds) && !(rake_rate > 0 && !std::isfinite(rake_rate)) && f.finite();
}

}  // namespace zelk
