#include "lottery/draw_timing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

constexpr std::size_t kGapsLooked = 20;
constexpr std::size_t kNewestGaps = 2;
// How far apart the newest gaps may be and still agree on a cadence: draw
// times count whole seconds, and a site may write one a second late.
constexpr std::int64_t kGapsAgreeSecs = 2;
constexpr std::int64_t kQuarterHour = 900;
constexpr std::int64_t kWestmostZone = -12 * 3600;
constexpr std::int64_t kEastmostZone = 14 * 3600;
// How old a draw that came out since the last turn can read and still be
// taken as just out: the turns' gap and the site's own delay in publishing.
constexpr std::int64_t kFreshAge = 120;
// How far past its interval a current site may still show a draw as its
// newest (the site's delay in publishing it and our turns' gap).
constexpr std::int64_t kPublishSlack = 30;
// How far one answer's Date header may move a known site clock between
// draws: a drift of seconds a minute, answers seconds apart.
constexpr std::int64_t kSkewFollowSecs = 30;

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

// The gaps between neighbouring draws of `newest_first` whose times read and
// grow with the issue, newest first, at most `most`: the seconds between two
// of them over the draws `draws_between(secs, issues)` puts there (a number
// from 1 to `issues`, the issues between them).
template <typename DrawsBetween>
std::vector<std::int64_t> gaps_between(const std::vector<FetchedDraw>& newest_first, std::size_t most,
                                       DrawsBetween draws_between) {
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 0; i + 1 < newest_first.size() && gaps.size() < most; ++i) {
    const FetchedDraw& later = newest_first[i];
    const FetchedDraw& earlier = newest_first[i + 1];
    const std::int64_t issues = saturating_sub(later.issue, earlier.issue);
    if (issues <= 0) continue;
    const auto t1 = civil_secs(later.draw_time);
    const auto t0 = civil_secs(earlier.draw_time);
    if (!t1 || !t0 || *t1 <= *t0) continue;
    const std::int64_t secs = *t1 - *t0;
    const std::int64_t gap = secs / draws_between(secs, issues);
    if (gap > 0) gaps.push_back(gap);
  }
  return gaps;
}

// The per-issue gaps: one draw per issue.
std::vector<std::int64_t> issue_gaps(const std::vector<FetchedDraw>& newest_first, std::size_t most) {
  return gaps_between(newest_first, most, [](std::int64_t, std::int64_t issues) { return issues; });
}

// The gaps between drawn results: as many draws as `usual` seconds between
// draws put there, at least one and at most one per issue, so that an issue
// the site skipped does not halve a gap.
std::vector<std::int64_t> draw_gaps(const std::vector<FetchedDraw>& newest_first, std::size_t most,
                                    std::int64_t usual) {
  usual = std::max<std::int64_t>(usual, 1);
  return gaps_between(newest_first, most, [usual](std::int64_t secs, std::int64_t issues) {
    return std::clamp<std::int64_t>(saturating_add(secs, usual / 2) / usual, 1, issues);
  });
}

// The window of our clock in which the site wrote the Date header, a second
// to spare either side: both clocks count whole seconds.
struct HeaderWindow {
  std::int64_t from;
  std::int64_t to;
};
HeaderWindow header_window(const SiteClockReading& r) {
  return {saturating_sub(std::min(r.asked.value_or(r.arrived), r.arrived), 1), saturating_add(r.arrived, 1)};
}

// The Date header's skew, when it is believed: none inside the window, the
// distance to its nearer end outside it, no clock more than a day apart.
std::optional<std::int64_t> header_skew(const SiteClockReading& r) {
  if (!r.date) return std::nullopt;
  const HeaderWindow w = header_window(r);
  std::int64_t skew = 0;
  if (*r.date > w.to) skew = saturating_sub(*r.date, r.arrived);
  if (*r.date < w.from) skew = saturating_sub(*r.date, r.asked.value_or(r.arrived));
  if (skew < -kDaySecs || skew > kDaySecs) return std::nullopt;
  return skew;
}

// Whether the Date header could have been written under `skew`.
bool header_holds(const SiteClockReading& r, std::int64_t skew) {
  if (!r.date) return false;
  const HeaderWindow w = header_window(r);
  const std::int64_t ours = saturating_sub(*r.date, skew);
  return ours >= w.from && ours <= w.to;
}

// How far a draw at wall time `drawn` lies ahead of the site's clock read in
// UTC with `skew`: the zone less the draw's age.
std::int64_t ahead_of_utc(const SiteClockReading& r, std::int64_t drawn, std::int64_t skew) {
  return saturating_sub(drawn, saturating_add(r.arrived, skew));
}

// The zone in which a draw that lies `ahead` of the site's UTC clock is
// youngest without lying ahead of the site's clock.
std::int64_t youngest_zone(std::int64_t ahead) {
  return quarter_hours_up(saturating_sub(ahead, kDrawAheadToleranceSecs));
}

void add_once(std::vector<std::int64_t>& skews, std::int64_t skew) {
  if (std::find(skews.begin(), skews.end(), skew) == skews.end()) skews.push_back(skew);
}

// A known clock between draws: a site's clock that drifts moves every lock
// by the drift times the interval unless each answer's Date header is
// followed. A header that moved the site's clock by more than
// kSkewFollowSecs is not taken alone: the next draw seen coming out decides.
SiteClock followed_by_header(SiteClock clock, const SiteClockReading& r, std::optional<std::int64_t> header) {
  if (!header || header_holds(r, clock.skew_secs)) return clock;
  const std::int64_t moved = saturating_sub(*header, clock.skew_secs);
  if (moved < -kSkewFollowSecs || moved > kSkewFollowSecs) return clock;
  clock.skew_secs = *header;
  clock.skew_carried = false;
  return clock;
}

SiteClock clock_of_fresh_draw(SiteClock clock, const SiteClockReading& r, std::int64_t drawn,
                              std::optional<std::int64_t> header) {
  std::vector<std::int64_t> skews;
  if (header) add_once(skews, *header);
  add_once(skews, clock.skew_secs);
  add_once(skews, 0);
  for (const std::int64_t skew : skews) {
    const std::int64_t ahead = ahead_of_utc(r, drawn, skew);
    const std::int64_t zone = youngest_zone(ahead);
    if (possible_zone(zone) && zone - ahead <= kFreshAge) {
      return SiteClock{.zone_secs = zone, .skew_secs = skew, .zone_known = true};
    }
  }
  // Neither clock shows the draw just out. On ours it lies ahead of the site's
  // clock: ours is behind by at least that much, and the draw is taken as
  // drawn when it came. Or it reads old: ours is taken as it is, so that the
  // draw reads as old as it looks (and the next one early).
  const std::int64_t ahead = ahead_of_utc(r, drawn, 0);
  const std::int64_t nearest = quarter_hours_nearest(ahead);
  if (possible_zone(nearest) && nearest - ahead < -kDrawAheadToleranceSecs) {
    return SiteClock{.zone_secs = nearest, .skew_secs = saturating_sub(ahead, nearest), .zone_known = true};
  }
  const std::int64_t zone = youngest_zone(ahead);
  if (!possible_zone(zone)) return clock;
  return SiteClock{.zone_secs = zone, .skew_secs = 0, .zone_known = true};
}

// The zones in which a draw that lies `ahead` of the site's UTC clock is
// current (at most `current_age` old), west to east.
std::vector<std::int64_t> current_zones(std::int64_t ahead, std::int64_t current_age) {
  std::vector<std::int64_t> zones;
  for (std::int64_t zone = youngest_zone(ahead); possible_zone(zone) && zone - ahead <= current_age; zone += kQuarterHour) {
    zones.push_back(zone);
  }
  return zones;
}

SiteClock clock_of_older_draw(SiteClock clock, const SiteClockReading& r, std::int64_t drawn,
                              std::optional<std::int64_t> header) {
  std::vector<std::int64_t> skews;
  if (header) add_once(skews, *header);
  add_once(skews, clock.skew_secs);
  add_once(skews, 0);
  const std::int64_t current_age = saturating_add(std::max<std::int64_t>(r.interval, 0), kPublishSlack);
  // The clock under which the site is current; a header that would make
  // its newest draw older than the cadence allows loses to the next one.
  std::int64_t skew = skews.front();
  for (const std::int64_t s : skews) {
    if (!current_zones(ahead_of_utc(r, drawn, s), current_age).empty()) {
      skew = s;
      break;
    }
  }
  const std::int64_t ahead = ahead_of_utc(r, drawn, skew);
  // Our own zone while the draw does not lie ahead of it: the draw reads
  // its age there or older, never younger.
  const bool carried = clock.skew_carried && skew == clock.skew_secs;
  const std::int64_t ours = local_zone_secs(r.arrived);
  if (ours >= youngest_zone(ahead)) return SiteClock{.zone_secs = ours, .skew_secs = skew, .skew_carried = carried};
  const std::vector<std::int64_t> zones = current_zones(ahead, current_age);
  const std::int64_t zone = zones.empty() ? youngest_zone(ahead) : zones.back();
  if (!possible_zone(zone)) return clock;
  return SiteClock{.zone_secs = zone, .skew_secs = skew, .zone_guessed = true, .skew_carried = carried};
}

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
  std::vector<std::int64_t> gaps = issue_gaps(newest_first, kGapsLooked);
  if (gaps.empty()) return fallback;
  std::sort(gaps.begin(), gaps.end());
  return gaps[(gaps.size() - 1) / 2];
}

std::int64_t next_draw_interval(const std::vector<FetchedDraw>& newest_first, std::int64_t fallback) {
  const std::int64_t usual = history_interval(newest_first, fallback);
  const std::vector<std::int64_t> gaps = draw_gaps(newest_first, kNewestGaps, usual);
  if (gaps.empty()) return fallback;
  std::int64_t cadence = usual;
  if (gaps.size() == kNewestGaps) {
    const auto [shorter, longer] = std::minmax(gaps[0], gaps[1]);
    if (longer - shorter <= kGapsAgreeSecs) cadence = shorter;
  }
  // Never later than the newest gap: a round timed by a longer cadence than
  // the site now keeps would take bets after its draw.
  return std::min(cadence, gaps[0]);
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

std::optional<std::int64_t> latest_draw_wall(const std::optional<SiteClock>& clock, std::int64_t now) {
  if (!clock || !clock->zone_known) return std::nullopt;
  return saturating_add(clock->wall_at(now), kDrawAheadToleranceSecs);
}

SiteClock across_wall_step(SiteClock clock, std::int64_t step) {
  clock.skew_secs = saturating_sub(clock.skew_secs, step);
  clock.skew_carried = true;
  return clock;
}

SiteClock follow_site_clock(SiteClock clock, const SiteClockReading& reading) {
  if (clock.skew_carried && header_holds(reading, clock.skew_secs)) clock.skew_carried = false;
  const std::optional<std::int64_t> header = header_skew(reading);
  if (reading.newest && reading.fresh) return clock_of_fresh_draw(clock, reading, *reading.newest, header);
  if (clock.zone_known) return followed_by_header(clock, reading, header);
  if (!reading.newest) return clock;
  return clock_of_older_draw(clock, reading, *reading.newest, header);
}

}  // namespace zelk
