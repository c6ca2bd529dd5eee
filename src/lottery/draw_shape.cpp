#include "lottery/draw_shape.h"

#include <algorithm>

namespace zelk {
namespace {

constexpr std::uint32_t kHashCategory = 5;   // the get28HistoryList form: 28-kinds only
constexpr std::uint32_t kTokenCategory = 28;
constexpr std::uint32_t kMacau28 = 1058;
constexpr std::uint32_t kCanada28 = 10091;
constexpr std::uint32_t kMacau5 = 1060;

}  // namespace

DrawNumberCounts draw_number_counts(const LotterySource& source) {
  if (source.code == kMacau28 || source.code == kCanada28 || source.category == kHashCategory) return {3, 3};
  if (source.code == kMacau5 && source.category != kTokenCategory) return {5, 5};
  return {3, 5};
}

std::size_t count_draw_numbers(std::string_view code) {
  return static_cast<std::size_t>(std::count(code.begin(), code.end(), ',')) + 1;
}

}  // namespace zelk
