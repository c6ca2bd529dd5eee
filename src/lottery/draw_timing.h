#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lottery/draw_history.h"

namespace zelk {

// When draws happen: the lottery's interval as its history shows it, and the
// site's clock as its answers show it.

// A draw time "%Y-%m-%d %H:%M:%S" (white space around it allowed) as seconds
// of its own calendar, read as if it were UTC: the site's wall clock,
// whatever zone it keeps. None when it does not read.
std::optional<std::int64_t> civil_secs(std::string_view text);

// The seconds between two draws that the history shows: the median of the
// per-issue gaps between neighbouring draws of `newest_first` (the newest
// twenty), the shorter middle value of an even count; `fallback` when no two
// neighbours have readable times that grow with the issue.
std::int64_t history_interval(const std::vector<FetchedDraw>& newest_first, std::int64_t fallback);

// The unix seconds an HTTP Date header names ("Sun, 10 Mar 2024 04:00:00
// GMT"); none for any other text.
std::optional<std::int64_t> http_date_secs(std::string_view text);

// The site's clock against ours. Its draw times are its wall clock: UTC plus
// the zone it writes them in, on a clock that may run apart from ours.
struct SiteClock {
  std::int64_t zone_secs = 0;  // the site's wall clock minus UTC
  std::int64_t skew_secs = 0;  // the site's clock minus ours

  // The site's wall clock at our unix second `now`.
  std::int64_t wall_at(std::int64_t now) const;
  // Our unix second at which the site's wall clock reads `wall`.
  std::int64_t unix_at(std::int64_t wall) const;
  // How far the site's wall clock runs ahead of ours read in our own zone.
  std::int64_t offset_from_local(std::int64_t now) const;

  friend bool operator==(const SiteClock&, const SiteClock&) = default;
};

// A site that keeps our zone and our clock.
SiteClock local_site_clock(std::int64_t now);

// What one turn's answers tell of the site's clock.
struct SiteClockReading {
  std::int64_t arrived = 0;               // our unix seconds when they came
  std::optional<std::int64_t> date{};     // their Date header, unix seconds
  std::optional<std::int64_t> newest{};   // the newest believed draw's time (civil_secs)
  bool fresh = false;                     // that draw came out since the turn just before
};

// `clock` brought up to date with `reading`. The Date header gives the skew
// (a second either way is none: both count whole seconds; more than a day
// apart from ours is not believed). A draw never lies
// ahead of the site's own clock: a newest draw time that would, reads in a
// zone further east, taken in whole quarter hours; a draw that came out
// since the last turn (seconds old) gives the zone outright. Zones stay
// within UTC-12 and UTC+14.
SiteClock follow_site_clock(SiteClock clock, const SiteClockReading& reading);

}  // namespace zelk
