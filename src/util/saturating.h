#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelk {

// Sums and differences of whole numbers from outside (issues, times, amounts)
// that stop at the ends of the range instead of overflowing.

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A figure as a whole number: truncated toward zero, not a number as 0,
// beyond the signed 64-bit range as its nearest limit.
inline std::int64_t truncate_to_i64(double x) {
  if (std::isnan(x)) return 0;
  constexpr double kTwoTo63 = 9223372036854775808.0;  // exactly representable
  if (x >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (x < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

}  // namespace zelk
