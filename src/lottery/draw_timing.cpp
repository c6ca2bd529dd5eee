#include "lottery/draw_timing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "util/saturating.h"
#include "util/text.h"

namespace zelk {
namespace {

constexpr std::size_t kGapsLooked = 20;
constexpr std::int64_t kDaySecs = 86400;
constexpr std::int64_t kQuarterHour = 900;
constexpr std::int64_t kWestmostZone = -12 * 3600;
constexpr std::int64_t kEastmostZone = 14 * 3600;
// A site may write a draw's time a little before its clock reaches it.
constexpr std::int64_t kAheadTolerance = 60;
// How old a draw that came out since the last turn can be (the turns' gap
// and the site's own delay) and still tell the zone by rounding.
constexpr std::int64_t kFreshAge = 300;

// Digits text[pos, pos + len) as a number; -1 when one is not a digit.
int digits_at(std::string_view text, std::size_t pos, std::size_t len) {
  int v = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

std::optional<std::int64_t> civil(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * kDaySecs + hour * 3600 + minute * 60 + second;
}

std::int64_t local_zone_secs(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

// `secs` rounded to whole quarter hours: up, or to the nearest.
std::int64_t quarter_hours_up(std::int64_t secs) {
  const std::int64_t q = secs / kQuarterHour;
  return (secs > q * kQuarterHour ? q + 1 : q) * kQuarterHour;
}
std::int64_t quarter_hours_nearest(std::int64_t secs) {
  return quarter_hours_up(saturating_sub(secs, kQuarterHour / 2));
}

bool possible_zone(std::int64_t zone) { return zone >= kWestmostZone && zone <= kEastmostZone; }

}  // namespace

std::optional<std::int64_t> civil_secs(std::string_view text) {
  text = trim(text);
  // "YYYY-MM-DD HH:MM:SS"
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits_at(text, 0, 4);
  const int month = digits_at(text, 5, 2);
  const int day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2);
  const int minute = digits_at(text, 14, 2);
  const int second = digits_at(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  return civil(year, month, day, hour, minute, second);
}

std::int64_t history_interval(const std::vector<FetchedDraw>& newest_first, std::int64_t fallback) {
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 0; i + 1 < newest_first.size() && gaps.size() < kGapsLooked; ++i) {
    const FetchedDraw& later = newest_first[i];
    const FetchedDraw& earlier = newest_first[i + 1];
    const std::int64_t issues = saturating_sub(later.issue, earlier.issue);
    if (issues <= 0) continue;
    const auto t1 = civil_secs(later.draw_time);
    const auto t0 = civil_secs(earlier.draw_time);
    if (!t1 || !t0 || *t1 <= *t0) continue;
    const std::int64_t gap = (*t1 - *t0) / issues;
    if (gap > 0) gaps.push_back(gap);
  }
  if (gaps.empty()) return fallback;
  std::sort(gaps.begin(), gaps.end());
  return gaps[(gaps.size() - 1) / 2];
}

std::optional<std::int64_t> http_date_secs(std::string_view text) {
  text = trim(text);
  // "Www, DD Mon YYYY HH:MM:SS GMT"
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
  if (month == kMonths.end()) return std::nullopt;
  const int day = digits_at(text, 5, 2);
  const int year = digits_at(text, 12, 4);
  const int hour = digits_at(text, 17, 2);
  const int minute = digits_at(text, 20, 2);
  const int second = digits_at(text, 23, 2);
  if (day < 0 || year < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  return civil(year, static_cast<int>(month - kMonths.begin()) + 1, day, hour, minute, second);
}

std::int64_t SiteClock::wall_at(std::int64_t now) const {
  return saturating_add(saturating_add(now, skew_secs), zone_secs);
}

std::int64_t SiteClock::unix_at(std::int64_t wall) const {
  return saturating_sub(saturating_sub(wall, zone_secs), skew_secs);
}

std::int64_t SiteClock::offset_from_local(std::int64_t now) const {
  return saturating_sub(saturating_add(zone_secs, skew_secs), local_zone_secs(now));
}

SiteClock local_site_clock(std::int64_t now) { return SiteClock{.zone_secs = local_zone_secs(now), .skew_secs = 0}; }

SiteClock follow_site_clock(SiteClock clock, const SiteClockReading& reading) {
  if (reading.date) {
    const std::int64_t skew = saturating_sub(*reading.date, reading.arrived);
    // Both sides count whole seconds: a second apart is the same clock.
    if (skew >= -kDaySecs && skew <= kDaySecs) clock.skew_secs = skew >= -1 && skew <= 1 ? 0 : skew;
  }
  if (!reading.newest) return clock;
  // How far the newest draw lies ahead of the site's clock read in UTC: the
  // zone less the draw's age.
  const std::int64_t ahead = saturating_sub(*reading.newest, saturating_add(reading.arrived, clock.skew_secs));
  if (ahead > saturating_add(clock.zone_secs, kAheadTolerance)) {
    const std::int64_t zone = quarter_hours_up(ahead - kAheadTolerance);
    if (possible_zone(zone)) clock.zone_secs = zone;
  } else if (reading.fresh) {
    const std::int64_t zone = quarter_hours_nearest(ahead);
    if (possible_zone(zone) && zone - ahead <= kFreshAge) clock.zone_secs = zone;
  }
  return clock;
}

}  // namespace zelk
