#include "lottery/draw_shape.h"

#include <algorithm>

#include "game/round_rules.h"

namespace zelk {

DrawNumberCounts draw_number_counts(const LotterySource& source) {
  if (source.category == kHashCategory) return {kHashDrawNumbers, kHashDrawNumbers};
  const LotteryFacts* known = find_lottery(source.code);
  // The token category answers for a five-number code with either count;
  // a three-number lottery draws three wherever it is asked.
  if (known && (known->numbers == 3 || source.category != kTokenCategory)) return {known->numbers, known->numbers};
  return {3, 5};
}

std::size_t count_draw_numbers(std::string_view code) {
  return static_cast<std::size_t>(std::count(code.begin(), code.end(), ',')) + 1;
}

}  // namespace zelk
