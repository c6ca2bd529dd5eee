#include "lottery/draw_timing.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lottery/sim_fixture.h"

namespace zelk {
namespace {

using testing::kNoon;

constexpr std::int64_t kShanghai = 8 * 3600;

TEST(DrawTiming, TimesReadAsTheSiteWritesThem) {
  EXPECT_EQ(civil_secs(" 2024-03-10 04:00:00 "), std::optional<std::int64_t>(kNoon));
  for (const char* unreadable : {"", "2024-03-10", "2024-02-30 00:00:00", "2024-03-10T04:00:00", "2024-03-10 24:00:00"}) {
    EXPECT_EQ(civil_secs(unreadable), std::nullopt) << unreadable;
  }
  EXPECT_EQ(http_date_secs("Sun, 10 Mar 2024 04:00:10 GMT"), std::optional<std::int64_t>(kNoon + 10));
  for (const char* unreadable : {"", "Sun, 10 Mar 2024 04:00:10 UTC", "Sun, 10 Foo 2024 04:00:10 GMT", "1710043210"}) {
    EXPECT_EQ(http_date_secs(unreadable), std::nullopt) << unreadable;
  }
}

FetchedDraw drawn(std::int64_t issue, const std::string& time) {
  FetchedDraw d;
  d.code = "1,2,3";
  d.issue = issue;
  d.draw_time = time;
  return d;
}

TEST(DrawTiming, TheIntervalTheHistoryShows) {
  struct Case {
    const char* name;
    std::vector<FetchedDraw> draws;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"every minute", {drawn(12, "2024-03-10 12:02:00"), drawn(11, "2024-03-10 12:01:00"), drawn(10, "2024-03-10 12:00:00")}, 60},
      {"a gap of missing issues counts per issue", {drawn(13, "2024-03-10 12:03:00"), drawn(10, "2024-03-10 12:00:00")}, 60},
      {"one draw brought forward does not move the median",
       {drawn(13, "2024-03-10 12:06:05"), drawn(12, "2024-03-10 12:06:00"), drawn(11, "2024-03-10 12:03:00"),
        drawn(10, "2024-03-10 12:00:00")},
       180},
      {"the shorter middle value", {drawn(12, "2024-03-10 12:05:00"), drawn(11, "2024-03-10 12:02:00"), drawn(10, "2024-03-10 12:00:00")}, 120},
      {"one draw: the table", {drawn(10, "2024-03-10 12:00:00")}, 210},
      {"unreadable times: the table", {drawn(11, "soon"), drawn(10, "2024-03-10 12:00:00")}, 210},
      {"times running backwards: the table", {drawn(11, "2024-03-10 11:00:00"), drawn(10, "2024-03-10 12:00:00")}, 210},
  };
  for (const Case& c : cases) EXPECT_EQ(history_interval(c.draws, 210), c.want) << c.name;
}

TEST(DrawTiming, TheSitesClockAsItsAnswersShowIt) {
  const std::int64_t wall_noon = kNoon + kShanghai;  // noon as the site writes it, in the machine's zone
  const SiteClock local{.zone_secs = kShanghai, .skew_secs = 0};
  struct Case {
    const char* name;
    SiteClock before;
    SiteClockReading reading;
    SiteClock want;
  };
  const std::vector<Case> cases = {
      {"our zone and clock, a draw 10 s old", local,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon}, local},
      {"no Date header: the skew stays", {.zone_secs = kShanghai, .skew_secs = 7},
       {.arrived = kNoon + 10, .newest = wall_noon}, {.zone_secs = kShanghai, .skew_secs = 7}},
      {"a second apart is the same clock", {.zone_secs = kShanghai, .skew_secs = 7},
       {.arrived = kNoon + 11, .date = kNoon + 10, .newest = wall_noon}, local},
      {"our clock 30 s behind", local, {.arrived = kNoon - 20, .date = kNoon + 10, .newest = wall_noon},
       {.zone_secs = kShanghai, .skew_secs = 30}},
      {"a Date more than a day off is not believed", local,
       {.arrived = kNoon + 10, .date = kNoon + 10 + 2 * 86400, .newest = wall_noon}, local},
      {"times an hour east: a draw can not lie ahead of the clock", local,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon + 3600},
       {.zone_secs = kShanghai + 3600, .skew_secs = 0}},
      {"times an hour west: told by a draw just out", local,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon - 3600, .fresh = true},
       {.zone_secs = kShanghai - 3600, .skew_secs = 0}},
      {"an old draw tells nothing of a zone further west", local,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon - 3600}, local},
      {"no zone lies that far east", local,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = kNoon + 20 * 3600}, local},
  };
  for (const Case& c : cases) EXPECT_EQ(follow_site_clock(c.before, c.reading), c.want) << c.name;

  // Our unix second of the site's wall clock, and back.
  const SiteClock site{.zone_secs = kShanghai + 3600, .skew_secs = 30};
  EXPECT_EQ(site.unix_at(wall_noon + 3600), kNoon - 30);
  EXPECT_EQ(site.wall_at(kNoon - 30), wall_noon + 3600);
}

}  // namespace
}  // namespace zelk
