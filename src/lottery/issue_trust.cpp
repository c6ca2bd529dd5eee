#include "lottery/issue_trust.h"

#include <algorithm>
#include <limits>

#include "lottery/draw_timing.h"
#include "util/saturating.h"
#include "util/text.h"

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

// The most seconds `issues` draws past an earlier one may lie after it when
// each gap is `gap` seconds: that many gaps and half of one to spare.
std::int64_t most_secs_for(std::int64_t issues, std::int64_t gap) {
  std::int64_t span = 0;
  if (__builtin_mul_overflow(issues, gap, &span)) return std::numeric_limits<std::int64_t>::max();
  return saturating_add(span, gap / 2);
}

// Two draw times name the same moment (or, when one does not read, are the
// same text).
bool same_time(const std::string& a, const std::string& b) {
  const auto ta = civil_secs(a);
  const auto tb = civil_secs(b);
  if (ta && tb) return *ta == *tb;
  return trim(a) == trim(b);
}

// The index of the first drawn result of `draws` from `from` on whose issue
// is positive and below `below`; draws.size() when there is none.
std::size_t next_drawn(const std::vector<FetchedDraw>& draws, std::size_t from, std::int64_t below) {
  for (std::size_t i = from; i < draws.size(); ++i) {
    if (draws[i].issue > 0 && draws[i].issue < below && is_drawn_code(draws[i].code)) return i;
  }
  return draws.size();
}

}  // namespace

AnswerVerdict leave_out_unbelievable(std::vector<FetchedDraw>& draws, const std::optional<DrawAnchor>& anchor,
                                     const TrustBounds& bounds) {
  const std::int64_t interval = std::max<std::int64_t>(bounds.interval, 1);
  AnswerVerdict verdict;
  if (anchor) {
    const bool other_story = std::any_of(draws.begin(), draws.end(), [&](const FetchedDraw& d) {
      return d.issue == anchor->issue && is_drawn_code(d.code) && !same_time(d.draw_time, anchor->draw_time);
    });
    if (other_story) {
      verdict.other_story = true;
      for (const FetchedDraw& d : draws) {
        if (d.issue >= anchor->issue) verdict.left_out.push_back(d.issue);
      }
      draws.clear();
      std::sort(verdict.left_out.rbegin(), verdict.left_out.rend());
      verdict.left_out.erase(std::unique(verdict.left_out.begin(), verdict.left_out.end()), verdict.left_out.end());
      return verdict;
    }
  }
  // The draw believed last, oldest first: its issue and time.
  std::optional<std::int64_t> last_issue;
  std::optional<std::int64_t> last_time;
  if (anchor) {
    last_issue = anchor->issue;
    last_time = civil_secs(anchor->draw_time);
  }
  const std::int64_t by_our_clock =
      anchor ? saturating_add(issues_allowed(std::max<std::int64_t>(saturating_sub(bounds.now, anchor->seen_at), 0), interval), 1)
             : 0;
  // Only the newest drawn result tells when the next draw comes: its time is
  // held to the cadence. An older one may follow a pause.
  const std::size_t newest_drawn = next_drawn(draws, 0, std::numeric_limits<std::int64_t>::max());
  std::vector<bool> keep(draws.size(), true);
  for (std::size_t i = draws.size(); i-- > 0;) {
    const FetchedDraw& d = draws[i];
    if (d.issue <= 0 || (anchor && d.issue <= anchor->issue)) continue;
    // Only a drawn result counts as the draw believed last; a placeholder is
    // judged, but a later issue is not judged by it.
    const bool drawn = is_drawn_code(d.code);
    const auto time = civil_secs(d.draw_time);
    const bool ahead_of_clock = drawn && time && bounds.latest_wall && *time > *bounds.latest_wall;
    if (!last_issue) {
      if (ahead_of_clock) {
        keep[i] = false;
        verdict.left_out.push_back(d.issue);
      } else if (drawn) {
        last_issue = d.issue;
        last_time = time;
      }
      continue;
    }
    if (d.issue <= *last_issue) continue;  // a second copy of an issue: the caller keeps one
    const std::int64_t issues = saturating_sub(d.issue, *last_issue);
    bool believed = !ahead_of_clock;
    if (time && last_time) {
      const std::int64_t secs = saturating_sub(*time, *last_time);
      believed = believed && issues <= issues_allowed(secs, interval) &&
                 (i != newest_drawn || secs <= most_secs_for(issues, interval));
    } else {
      believed = believed && issues <= 1;
    }
    // A placeholder judges nothing after it: it is held to our clock on its own.
    if (!drawn && anchor) believed = believed && saturating_sub(d.issue, anchor->issue) <= by_our_clock;
    if (believed && drawn) {
      last_issue = d.issue;
      last_time = time;
    } else if (!believed) {
      keep[i] = false;
      verdict.left_out.push_back(d.issue);
    }
  }
  // A run of draws past the anchor further than our own clock allows since
  // the anchor was seen: the anchor was seen late (an answer that lagged) or
  // the run is not the site's. Either way none of it is told as new on its
  // own: it waits for the answers to keep telling it.
  if (anchor && last_issue && saturating_sub(*last_issue, anchor->issue) > by_our_clock) {
    for (std::size_t i = 0; i < draws.size(); ++i) {
      if (keep[i] && draws[i].issue > anchor->issue) {
        keep[i] = false;
        verdict.left_out.push_back(draws[i].issue);
      }
    }
  }
  std::vector<FetchedDraw> kept;
  kept.reserve(draws.size());
  for (std::size_t i = 0; i < draws.size(); ++i) {
    if (keep[i]) kept.push_back(std::move(draws[i]));
  }
  draws = std::move(kept);
  std::sort(verdict.left_out.rbegin(), verdict.left_out.rend());
  return verdict;
}

bool stands_on_its_own(const std::vector<FetchedDraw>& draws, std::int64_t interval,
                       std::optional<std::int64_t> latest_wall_seen) {
  interval = std::max<std::int64_t>(interval, 1);
  const std::int64_t kAny = std::numeric_limits<std::int64_t>::max();
  const std::size_t head = next_drawn(draws, 0, kAny);
  if (head == draws.size()) return false;
  const std::size_t before = next_drawn(draws, head + 1, draws[head].issue);
  if (before == draws.size()) return false;
  const auto t_head = civil_secs(draws[head].draw_time);
  const auto t_before = civil_secs(draws[before].draw_time);
  if (!t_head || !t_before) return false;
  const std::int64_t issues = saturating_sub(draws[head].issue, draws[before].issue);
  const std::int64_t secs = saturating_sub(*t_head, *t_before);
  if (issues > issues_allowed(secs, interval)) return false;
  if (latest_wall_seen) return *t_head <= *latest_wall_seen;
  // Without the site's clock only the answer's own cadence can vouch for the
  // time: the gap before is the measure.
  const std::size_t earlier = next_drawn(draws, before + 1, draws[before].issue);
  if (earlier == draws.size()) return false;
  const auto t_earlier = civil_secs(draws[earlier].draw_time);
  if (!t_earlier || *t_earlier >= *t_before) return false;
  const std::int64_t gap = saturating_sub(*t_before, *t_earlier) / saturating_sub(draws[before].issue, draws[earlier].issue);
  return gap > 0 && secs <= most_secs_for(issues, gap);
}

std::optional<ToldStory> follow_story(const std::optional<ToldStory>& before, const std::vector<FetchedDraw>& told,
                                      bool believed, std::int64_t now) {
  const std::size_t head = next_drawn(told, 0, std::numeric_limits<std::int64_t>::max());
  if (believed || head == told.size()) return std::nullopt;
  const FetchedDraw& d = told[head];
  if (before && before->issue == d.issue && before->draw_time == d.draw_time && before->code == d.code) {
    ToldStory again = *before;
    again.turns = again.turns < kStoryTurns ? again.turns + 1 : kStoryTurns;
    return again;
  }
  return ToldStory{.issue = d.issue, .draw_time = d.draw_time, .code = d.code, .first_seen = now, .turns = 1};
}

std::optional<std::int64_t> renumbered_issue_of(const std::vector<FetchedDraw>& draws, const DrawAnchor& anchor) {
  if (trim(anchor.code).empty()) return std::nullopt;
  for (const FetchedDraw& d : draws) {
    if (d.issue != anchor.issue && is_drawn_code(d.code) && trim(d.code) == trim(anchor.code) &&
        same_time(d.draw_time, anchor.draw_time)) {
      return d.issue;
    }
  }
  return std::nullopt;
}

}  // namespace zelk
