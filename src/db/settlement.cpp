/*
 * Sums a round's decided bets by direction and in total, then writes those figures into its
 * details record. RoundTally::add sends each stake to PairTotals and adds the bet's credit and
 * rake to the totals. fill reads the sums and derives the hedge figures from them, so it belongs
 * after the last add.
 */
#include "db/settlement.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "db/round_details.h"

namespace zelk {

void PairTotals::add(std::string_view direction, double stake) {
  // A direction other than these four adds nothing here, though RoundTally still counts the stake
  // in total_bet.
  if (direction == kDirOdd) {
    dan += stake;
  } else if (direction == kDirEven) {
    shuang += stake;
  } else if (direction == kDirSmall) {
    small += stake;
  } else if (direction == kDirBig) {
    big += stake;
  }
}

// For example, dan 100, shuang 30, small 50 and big 50 give 70 + 0 = 70.
double PairTotals::hedge_amount() const { return std::fabs(dan - shuang) + std::fabs(small - big); }

double PairTotals::hedge_rake(double rake_rate) const {
  return hedge_rake_of_pair(dan, shuang, rake_rate) + hedge_rake_of_pair(small, big, rake_rate);
}

void RoundTally::add(std::string_view direction, double stake, const BetFigures& f) {
  pairs.add(direction, stake);
  total_bet += stake;
  total_payout += f.credit;
  total_rake += f.rake;
  (f.won ? win_count : lose_count) += 1;
}

void RoundTally::fill(RoundDetailsRecord& details, double rake_rate) const {
  details.big_total = pairs.big;
  details.dan_total = pairs.dan;
  details.shuang_total = pairs.shuang;
  details.small_total = pairs.small;
  details.hedge_amount = pairs.hedge_amount();
  details.hedge_rake = pairs.hedge_rake(rake_rate);
  details.lose_count = lose_count;
  details.win_count = win_count;
  details.total_bet = total_bet;
  details.total_payout = total_payout;
  details.total_rake = total_rake;
}

}  // namespace zelk
