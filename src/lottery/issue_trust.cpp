#include "lottery/issue_trust.h"

#include <algorithm>

#include "lottery/draw_timing.h"
#include "util/saturating.h"

namespace zelk {
namespace {

// How many issues past an earlier draw `secs` seconds allow: the next one
// always, one more for each whole interval (half an interval to spare);
// none when the time runs backwards by more than that.
std::int64_t issues_allowed(std::int64_t secs, std::int64_t interval) {
  const std::int64_t spare = interval / 2;
  if (secs < -spare) return 0;
  return 1 + saturating_add(secs, spare) / interval;
}

}  // namespace

std::vector<std::int64_t> leave_out_unbelievable(std::vector<FetchedDraw>& draws, const std::optional<DrawAnchor>& anchor,
                                                 std::int64_t interval, std::int64_t now) {
  interval = std::max<std::int64_t>(interval, 1);
  std::vector<std::int64_t> left_out;
  // The draw believed last, oldest first: its issue and time.
  std::optional<std::int64_t> last_issue;
  std::optional<std::int64_t> last_time;
  if (anchor) {
    last_issue = anchor->issue;
    last_time = civil_secs(anchor->draw_time);
  }
  const std::int64_t by_our_clock =
      anchor ? saturating_add(issues_allowed(std::max<std::int64_t>(saturating_sub(now, anchor->seen_at), 0), interval), 1)
             : 0;
  std::vector<bool> keep(draws.size(), true);
  for (std::size_t i = draws.size(); i-- > 0;) {
    const FetchedDraw& d = draws[i];
    if (d.issue <= 0 || (anchor && d.issue <= anchor->issue)) continue;
    // Only a drawn result counts as the draw believed last; a placeholder is
    // judged, but a later issue is not judged by it.
    const bool drawn = is_drawn_code(d.code);
    if (!last_issue) {
      if (drawn) {
        last_issue = d.issue;
        last_time = civil_secs(d.draw_time);
      }
      continue;
    }
    if (d.issue <= *last_issue) continue;  // a second copy of an issue: the caller keeps one
    const std::int64_t issues = saturating_sub(d.issue, *last_issue);
    const auto time = civil_secs(d.draw_time);
    const std::int64_t by_time = time && last_time ? issues_allowed(saturating_sub(*time, *last_time), interval) : 1;
    const bool believed =
        issues <= by_time && (!anchor || saturating_sub(d.issue, anchor->issue) <= by_our_clock);
    if (believed && drawn) {
      last_issue = d.issue;
      last_time = time;
    } else if (!believed) {
      keep[i] = false;
      left_out.push_back(d.issue);
    }
  }
  std::vector<FetchedDraw> kept;
  kept.reserve(draws.size());
  for (std::size_t i = 0; i < draws.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(draws[i]));
  }
  draws = std::move(kept);
  std::sort(left_out.rbegin(), left_out.rend());
  return left_out;
}

}  // namespace zelk
