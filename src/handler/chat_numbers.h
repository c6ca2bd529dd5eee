#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelk {

// A figure as a whole number for a chat text: truncated toward zero, not a
// number as 0, beyond the signed 64-bit range as its nearest limit.
inline std::int64_t truncate_to_i64(double x) {
  if (std::isnan(x)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;  // exactly representable
  if (x >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace zelk
