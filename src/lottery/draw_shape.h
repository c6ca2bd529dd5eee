#pragma once

#include <cstddef>
#include <string_view>

#include "lottery/lottery_client.h"

namespace zelk {

// How many numbers one draw of a lottery holds: as the table of lotteries
// (kLotteries, game/round_rules.h) says; a lottery it does not pin down may
// be either.
struct DrawNumberCounts {
  std::size_t one = 3;
  std::size_t other = 5;  // the same as `one` when the lottery has a single count

  bool admits(std::size_t count) const { return count == one || count == other; }
};

DrawNumberCounts draw_number_counts(const LotterySource& source);

// The numbers of a code: its comma-separated pieces (blank pieces count).
std::size_t count_draw_numbers(std::string_view code);

}  // namespace zelk
