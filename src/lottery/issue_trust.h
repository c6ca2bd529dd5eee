#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lottery/draw_history.h"

namespace zelk {

// The newest draw already believed: what a later answer's issues are judged
// against.
struct DrawAnchor {
  std::int64_t issue = 0;
  std::string draw_time;     // as the site wrote it
  std::int64_t seen_at = 0;  // our unix seconds when it was first seen

  friend bool operator==(const DrawAnchor&, const DrawAnchor&) = default;
};

// Leaves out of `draws` (newest first) each draw whose issue the lottery's
// cadence does not allow: past the draw believed before it (the anchor, then
// the answer's own draws from the oldest up), an issue counts only when the
// time between the two draws holds that many intervals of `interval`
// seconds (half an interval to spare; a time that does not read allows the
// next issue only), and, past the anchor, when our own clock has run that
// long since the anchor was seen (with one draw more for the anchor's age
// when it was seen). Draws at or behind the anchor, and issues of 0 or
// less, are history and stay. Without an anchor the oldest drawn result of
// the answer is believed. A placeholder (no drawn code) is judged like a
// draw but judges no later one. Answers the issues left out, highest first.
std::vector<std::int64_t> leave_out_unbelievable(std::vector<FetchedDraw>& draws, const std::optional<DrawAnchor>& anchor,
                                                 std::int64_t interval, std::int64_t now);

}  // namespace zelk
