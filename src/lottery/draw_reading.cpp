/*
 * Decides which fetched draws can be believed and rewrites each draw in place to match. A draw is
 * believed when it has the lottery's count of numbers, its numbers are in range, the site's own
 * first number and sum agree with the code, and its time reads. read_draws walks the answer from
 * oldest to newest and calls reading_fault on each draw. It clears the numbers of each rejected
 * draw and derives the first number, sum and direction of each believed draw from its code alone.
 * A draw whose time does not read gets a time projected forward from the nearest older draw whose
 * time does. unread_draw_text then turns each rejected draw into the operator's line.
 */
#include "lottery/draw_reading.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "game/round_rules.h"
#include "lottery/draw_timing.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

// A site's text in a log line: enough to recognise it, never a flood.
constexpr std::size_t kShownChars = 40;
// The draw time format has four year digits, so civil_text refuses anything from year 10000 on.
constexpr int kLastYear = 9999;

std::string shown(std::string_view text) {
  if (char_count(text) <= kShownChars) return std::string(text);
  // The cut counts characters, not bytes, so multibyte text is never split mid-character; the
  // result is 40 characters plus the ellipsis.
  return cut_chars(text, kShownChars) + "…";
}

std::string counts_text(const DrawNumberCounts& counts) {
  // A lottery with one count prints a single number; counts {3, 5} print "3或5".
  return counts.one == counts.other ? std::to_string(counts.one) : fmt::format("{}或{}", counts.one, counts.other);
}

// Seconds of the site's calendar (as civil_secs reads them) written back as
// a draw time; none beyond the four-digit years a draw time can name.
std::optional<std::string> civil_text(std::int64_t secs) {
  using namespace std::chrono;
  constexpr std::int64_t kFirst = sys_days{year{0} / January / 1}.time_since_epoch().count() * kDaySecs;
  constexpr std::int64_t kEnd = sys_days{year{kLastYear + 1} / January / 1}.time_since_epoch().count() * kDaySecs;
  if (secs < kFirst || secs >= kEnd) return std::nullopt;
  // Offsetting by kFirst keeps the division on a non-negative value, so it floors even before the
  // epoch: secs = -1 gives day -1 and of_day 86399, which prints as 1969-12-31 23:59:59.
  const std::int64_t day_count = (secs - kFirst) / kDaySecs + kFirst / kDaySecs;
  const std::int64_t of_day = secs - day_count * kDaySecs;
  const year_month_day date{sys_days{days{day_count}}};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), of_day / 3600,
                     of_day / 60 % 60, of_day % 60);
}

// The time `issues` draws of `interval` seconds after `secs`; none beyond
// the 64-bit range.
std::optional<std::int64_t> issues_later(std::int64_t secs, std::int64_t issues, std::int64_t interval) {
  std::int64_t span = 0;
  std::int64_t out = 0;
  // For example, a base time T, 3 issues and an interval of 60 give T + 180; any overflow gives
  // none instead.
  if (__builtin_mul_overflow(issues, interval, &span) || __builtin_add_overflow(secs, span, &out)) return std::nullopt;
  return out;
}

// A draw without numbers: nothing in it can be read as a result.
void clear_numbers(FetchedDraw& d) {
  d.first_num = 0;
  d.sum_num = 0;
  d.direction.clear();
}

}  // namespace

std::optional<ReadingFault> reading_fault(const FetchedDraw& draw, const DrawNumberCounts& counts) {
  const DrawCodeKind kind = draw_code_kind(draw.code);
  // A placeholder code is no reading, so it is never reported, whatever its other fields hold.
  if (kind == DrawCodeKind::kNotDrawn) return std::nullopt;
  if (!counts.admits(count_draw_numbers(draw.code))) return ReadingFault::kWrongCount;
  if (kind == DrawCodeKind::kOutOfRange) return ReadingFault::kOutOfRange;
  // A zero field counts as absent, not as a claim, so only a nonzero value that differs from the
  // code's own is a disagreement.
  const bool first_differs = draw.first_num != 0 && draw.first_num != first_number(draw.code);
  const bool sum_differs = draw.sum_num != 0 && draw.sum_num != sum_numbers(draw.code);
  if (first_differs || sum_differs) return ReadingFault::kFieldsDisagree;
  if (!civil_secs(draw.draw_time)) return ReadingFault::kNoDrawTime;
  return std::nullopt;
}

std::vector<UnreadDraw> read_draws(std::vector<FetchedDraw>& draws, const DrawNumberCounts& counts,
                                   std::int64_t interval) {
  std::vector<UnreadDraw> unread;
  // The draw below, oldest first, whose time reads: what an unreadable time
  // is placed after.
  std::optional<std::int64_t> below_issue;
  std::optional<std::int64_t> below_time;
  // The vector is newest first, so walking it in reverse means below_issue and below_time always
  // come from an older draw.
  for (auto it = draws.rbegin(); it != draws.rend(); ++it) {
    FetchedDraw& d = *it;
    const std::optional<ReadingFault> fault = reading_fault(d, counts);
    if (fault) {
      unread.push_back(UnreadDraw{.issue = d.issue,
                                  .fault = *fault,
                                  .code = d.code,
                                  .first_num = d.first_num,
                                  .sum_num = d.sum_num,
                                  .draw_time = d.draw_time});
      // The record above copies the site's values before they are cleared here.
      d.code.clear();
      clear_numbers(d);
    } else if (is_drawn_code(d.code)) {
      d.first_num = first_number(d.code);
      d.sum_num = sum_numbers(d.code);
      d.direction = draw_direction(d.first_num);
    } else {
      clear_numbers(d);
    }
    std::optional<std::int64_t> time = civil_secs(d.draw_time);
    // The projection is made only from an older, lower issue. For example, with issue 100 at
    // 12:00:00, an interval of 300 and issue 102 unreadable, issue 102 gets 12:10:00. If the
    // projection overflows or falls outside the year range, the text is left as it was.
    if (!time && below_time && d.issue > *below_issue) {
      const auto after = issues_later(*below_time, saturating_sub(d.issue, *below_issue), interval);
      if (auto text = after ? civil_text(*after) : std::nullopt) {
        d.draw_time = std::move(*text);
        time = after;
      }
    }
    // A projected time also becomes the base, so a run of unreadable times is filled step by step
    // from the last readable one.
    if (time) {
      below_issue = d.issue;
      below_time = time;
    }
  }
  // The sort is stable, so repeated issues keep the order in which the walk met them.
  std::stable_sort(unread.begin(), unread.end(),
                   [](const UnreadDraw& a, const UnreadDraw& b) { return a.issue > b.issue; });
  return unread;
}

std::string unread_draw_text(const UnreadDraw& u, const DrawNumberCounts& counts) {
  switch (u.fault) {
    case ReadingFault::kWrongCount:
      // A wrong count breaks out of the switch to the closing line, which needs the counts to
      // state the expected number.
      break;
    case ReadingFault::kOutOfRange:
      return fmt::format("开奖号码{}超出{}到{}（第{}期），本次结果不采用", shown(u.code), kLowestDrawnNumber,
                         kHighestDrawnNumber, u.issue);
    case ReadingFault::kFieldsDisagree:
      return fmt::format("开奖号码{}与第一球/和值({}/{})对不上（第{}期），本次结果不采用", shown(u.code), u.first_num,
                         u.sum_num, u.issue);
    case ReadingFault::kNoDrawTime:
      return fmt::format("开奖时间{}无法识别（第{}期），本次结果不采用", shown(u.draw_time), u.issue);
  }
  return fmt::format("开奖号码个数不对（第{}期应为{}个号码），本次结果不采用", u.issue, counts_text(counts));
}

}  // namespace zelk
