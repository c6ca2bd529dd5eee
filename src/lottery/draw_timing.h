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

// The seconds between two draws that the history usually shows: the median
// of the per-issue gaps between neighbouring draws of `newest_first` (the
// newest twenty), the shorter middle value of an even count; `fallback` when
// no two neighbours have readable times that grow with the issue. One odd
// gap does not move it: what an answer's issues are judged by.
std::int64_t history_interval(const std::vector<FetchedDraw>& newest_first, std::int64_t fallback);

// The seconds until the draw after the newest of `newest_first`: the usual
// interval (history_interval) unless the two newest gaps between drawn
// results agree (to within two seconds; the shorter then) on another, and
// never more than the newest gap. One rule for every cadence: a late draw
// is not followed, an early one places the next no later than its own gap
// (then the cadence again), a faster interval is followed from its first
// draw and a slower one from its second, so the next draw is never placed
// later than the newest draws show. A gap is the time between two
// draws over the draws the usual interval puts between them (at least one,
// at most one per issue), so that an issue the site skipped does not halve
// it and one the answer lacks does not double it. `fallback` as for
// history_interval.
std::int64_t next_draw_interval(const std::vector<FetchedDraw>& newest_first, std::int64_t fallback);

// The unix seconds an HTTP Date header names ("Sun, 10 Mar 2024 04:00:00
// GMT"); none for any other text.
std::optional<std::int64_t> http_date_secs(std::string_view text);

// The site's clock against ours. Its draw times are its wall clock: UTC plus
// the zone it writes them in, on a clock that may run apart from ours.
struct SiteClock {
  std::int64_t zone_secs = 0;  // the site's wall clock minus UTC
  std::int64_t skew_secs = 0;  // the site's clock minus ours
  // Whether the zone was told by a draw seen coming out, the only kind
  // whose age is known; until then each answer reads it again.
  bool zone_known = false;
  // The zone was read off a draw of unknown age because ours would put it
  // ahead of the site's clock. An answer that lags a quarter hour or more
  // reads in such a zone as current, so a time read in it may be late.
  bool zone_guessed = false;
  // Our wall clock stepped since the site's clock was last read: the skew
  // is carried across the step by the monotonic clock, not read again yet.
  bool skew_carried = false;

  // The site's wall clock at our unix second `now`.
  std::int64_t wall_at(std::int64_t now) const;
  // Our unix second at which the site's wall clock reads `wall`.
  std::int64_t unix_at(std::int64_t wall) const;
  // How far the site's wall clock runs ahead of ours read in our own zone.
  std::int64_t offset_from_local(std::int64_t now) const;
  // Whether a draw time read on this clock can be relied on not to name a
  // moment later than the draw's: neither the zone guessed nor the skew
  // carried. A round whose time rests on anything less does not take bets.
  bool vouches_for_times() const { return !zone_guessed && !skew_carried; }

  friend bool operator==(const SiteClock&, const SiteClock&) = default;
};

// A site that keeps our zone and our clock (the zone not known yet).
SiteClock local_site_clock(std::int64_t now);

// `clock` after our wall clock stepped by `step` seconds against the
// monotonic one: the site's clock did not move, so the skew moves the other
// way, carried until an answer reads it again (follow_site_clock).
SiteClock across_wall_step(SiteClock clock, std::int64_t step);

// How far a draw may lie ahead of the site's clock as we read it: the Date
// header counts whole seconds, and a site may write a draw's time a moment
// before its clock reaches it.
inline constexpr std::int64_t kDrawAheadToleranceSecs = 10;

// The latest wall time (civil_secs) a drawn result may carry at our unix
// second `now` on a site whose zone is known; none while it is not.
std::optional<std::int64_t> latest_draw_wall(const std::optional<SiteClock>& clock, std::int64_t now);

// What one turn's answers tell of the site's clock.
struct SiteClockReading {
  std::int64_t arrived = 0;               // our unix seconds when they came
  std::optional<std::int64_t> date{};     // their Date header, unix seconds
  // Our unix seconds (on the clock of `arrived`) when the request whose
  // Date header that is went out; none: as `arrived`.
  std::optional<std::int64_t> asked{};
  std::optional<std::int64_t> newest{};   // the newest believed drawn result's time (civil_secs)
  bool fresh = false;                     // that draw came out since the turn just before
  std::int64_t interval = 0;              // seconds between draws (next_draw_interval)
};

// `clock` brought up to date with `reading`. A draw never lies ahead of the
// site's clock, and zones are whole quarter hours within UTC-12 and UTC+14.
//
// The Date header was written between the request's start and the answer's
// arrival: one inside that window (a second to spare either side, both clocks
// count whole seconds) says our clock is right, one outside it puts the
// site's clock at the window's nearer end, so a slow answer never puts the
// site's clock behind the moment the request went out; more than a day apart
// is no clock. A skew carried across a step of our wall clock is read again
// by a header whose window holds it.
//
// A draw that came out since the last turn is seconds old: of the Date
// header's clock, the one used last (carried across a step of ours or not)
// and ours, the first under which it is (read in some zone) at most a couple
// of minutes old gives the zone and the skew;
// when none is, the draw's time on our clock decides. So a header that is off
// by minutes loses to the draws' own times.
//
// Any other draw can be of any age, and the site's answer may lag. While the
// zone is not known, each answer reads it anew under a clock in which the
// site is current (its newest draw at most an interval and a little old in
// some zone): the header's, the one used last or ours, in that order. Our own
// zone stands while the draw does not lie ahead of it there: the draw then
// reads as old as it is or older. A draw ahead of it reads in the zone
// furthest east in which it is current, else in the one in which it is
// youngest; either is a guess (zone_guessed), since a lag of a quarter hour
// looks the same as a zone a quarter hour further west. A known zone stays
// until a draw seen coming out tells otherwise, so it never flips from one
// answer to the next. Its skew follows each answer's Date header between
// draws (a site's clock may drift by seconds a minute), but a header that
// would move it by more than half a minute waits for the next draw seen
// coming out.
SiteClock follow_site_clock(SiteClock clock, const SiteClockReading& reading);

}  // namespace zelk
