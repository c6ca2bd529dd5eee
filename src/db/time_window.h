#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace zelk {

// The store's time window over `create_time` (unix seconds): a row is inside
// when lower <= create_time < upper. An absent or non-positive start counts
// from 0; an absent end is open; an end before the start is raised to it, so
// such a window is empty rather than inverted.
struct TimeWindow {
  std::int64_t lower = 0;
  std::int64_t upper = std::numeric_limits<std::int64_t>::max();
};

constexpr TimeWindow time_window(std::optional<std::int64_t> since_ts, std::optional<std::int64_t> until_ts) {
  TimeWindow w;
  if (since_ts && *since_ts > 0) w.lower = *since_ts;
  if (until_ts) w.upper = *until_ts > w.lower ? *until_ts : w.lower;
  return w;
}

}  // namespace zelk
