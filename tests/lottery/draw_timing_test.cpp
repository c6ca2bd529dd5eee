/*
 * Checks how the site's written times are read, how a draw interval is taken from a newest-first
 * history, and how follow_site_clock estimates the site's zone and skew from each answer. Cases
 * are built as FetchedDraw values by drawn(), whose times come from fmt_time(), so a unix second
 * plus kShanghai becomes the wall text a UTC+8 site writes. The clock test relies on
 * use_test_time_zone() being called before any SiteClock is used. It then checks the SiteClock
 * conversions and flags that later code rests on: unix_at, wall_at, vouches_for_times and
 * latest_draw_wall.
 */
#include "lottery/draw_timing.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lottery/sim_fixture.h"

namespace zelk {
namespace {

using testing::kNoon;

// Seconds east of UTC for UTC+8; adding it to a unix second gives the wall second the site prints.
constexpr std::int64_t kShanghai = 8 * 3600;

// civil_secs trims surrounding spaces but wants the full "date time" form with a space separator
// and a real date and hour. Feb 30, a "T" separator and hour 24 all yield nullopt. http_date_secs
// accepts only the GMT suffix and known month names, and refuses a bare number of seconds.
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

// gmtime_r renders the count as if it were UTC, so passing unix + kShanghai prints the UTC+8 wall
// time. The 32-byte buffer holds the 19 characters of a four-digit-year result and its terminator.
std::string fmt_time(std::int64_t civil) {
  const std::time_t t = static_cast<std::time_t>(civil);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}

// Only issue and draw_time matter to the timing functions; the code is fixed at "1,2,3".
FetchedDraw drawn(std::int64_t issue, const std::string& time) {
  FetchedDraw d;
  d.code = "1,2,3";
  d.issue = issue;
  d.draw_time = time;
  return d;
}

// history_interval divides each gap by the issues it spans, then takes the median of those
// per-issue gaps. For example, issues 13 and 10 three minutes apart give 60 s. Gaps of 5, 180 and
// 180 give a median of 180, so one early draw does not move it. With an even count, such as 180
// and 120, the shorter middle value wins. A single draw, an unreadable time or a time that runs
// backwards returns the fallback argument.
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
  // 210 is the fallback returned when the history gives no usable gap.
  for (const Case& c : cases) EXPECT_EQ(history_interval(c.draws, 210), c.want) << c.name;
}

// next_draw_interval leans on the newest gaps rather than the median. An early newest gap caps the
// next wait at that gap (35). A late one is ignored in favour of the cadence (60). A new, faster
// cadence is followed from its first gap. A slower one is followed only once two gaps agree. For
// near-equal gaps the shorter of the middle two is taken (61 from 60–63).
TEST(DrawTiming, TheNextDrawFollowsTheNewestGaps) {
  // Draws whose gaps are `gaps`, the newest first.
  auto every = [](const std::vector<std::int64_t>& gaps) {
    // The newest draw is issue 200 at noon on the site's wall clock. Each gap steps one issue and
    // g seconds back, so gaps[0] is the spacing between the two newest draws.
    std::int64_t at = kNoon + kShanghai;
    std::int64_t issue = 200;
    std::vector<FetchedDraw> out{drawn(issue, fmt_time(at))};
    for (const std::int64_t g : gaps) {
      at -= g;
      out.push_back(drawn(--issue, fmt_time(at)));
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::int64_t> gaps;  // newest first
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {"on time", {180, 180, 180, 180}, 180},
      {"one draw early: the next no later than its gap", {35, 60, 60, 60, 60}, 35},
      {"the draw after an early one: the cadence", {85, 35, 60, 60, 60}, 60},
      {"one draw late: the cadence", {75, 60, 60, 60, 60}, 60},
      {"the draw after a late one: no later than its gap", {45, 75, 60, 60, 60}, 45},
      {"a faster interval from its first draw", {60, 300, 300, 300, 300, 300}, 60},
      {"a faster interval, its second draw", {60, 60, 300, 300, 300, 300}, 60},
      {"gaps of 90 agreeing against a usual 60", {90, 90, 60, 60, 60}, 90},
      {"slower from its second draw", {300, 300, 60, 60, 60, 60, 60}, 300},
      {"one slower gap is not followed", {300, 60, 60, 60, 60}, 60},
      {"a gap of 60 to 63 s: the shorter of the two", {63, 61, 60, 62}, 61},
      {"one gap", {75}, 75},
      {"no gap: the table", {}, 210},
      {"the draw after it back at the cadence: the cadence", {60, 35, 60, 60, 60}, 60},
      {"the draw after it late by a few seconds: the cadence", {62, 35, 60, 60, 60}, 60},
      {"an early draw in a slow cadence", {300, 275, 300, 300, 300}, 300},
  };
  // With no gaps the result is the fallback 210.
  for (const Case& c : cases) EXPECT_EQ(next_draw_interval(every(c.gaps), 210), c.want) << c.name;
  // Issues the site skipped or the answer lacks: a gap counts the draws the
  // cadence puts in it, never more than one per issue.
  const std::int64_t at = kNoon + kShanghai;
  const std::vector<FetchedDraw> skipped = {drawn(202, fmt_time(at)), drawn(200, fmt_time(at - 60)),
                                            drawn(199, fmt_time(at - 120)), drawn(198, fmt_time(at - 180))};
  EXPECT_EQ(next_draw_interval(skipped, 210), 60) << "an issue skipped";
  const std::vector<FetchedDraw> lacking = {drawn(203, fmt_time(at)), drawn(200, fmt_time(at - 180)),
                                            drawn(199, fmt_time(at - 240)), drawn(198, fmt_time(at - 300))};
  EXPECT_EQ(next_draw_interval(lacking, 210), 60) << "draws the answer lacks";
  // What the answer's issues are judged by still takes most gaps.
  EXPECT_EQ(history_interval(every({60, 60, 300, 300, 300, 300, 300}), 210), 300);
}

// SiteClock holds zone_secs (the site's offset from UTC), skew_secs (how far its clock runs ahead
// of ours) and flags for a known, guessed or carried value. Each SiteClockReading gives our
// arrival second, the Date header, the request start, the newest draw's wall time, whether that
// draw just came out, and the cadence.
TEST(DrawTiming, TheSitesClockAsItsAnswersShowIt) {
  testing::use_test_time_zone();  // the machine's zone: UTC+8
  const std::int64_t wall_noon = kNoon + kShanghai;  // noon as the site writes it, in the machine's zone
  // ours assumes UTC+8 with no skew. known marks that zone as confirmed. carried is known after
  // our clock stepped 600 s back: the skew becomes 600 and is flagged as carried.
  const SiteClock ours{.zone_secs = kShanghai, .skew_secs = 0};
  const SiteClock known{.zone_secs = kShanghai, .skew_secs = 0, .zone_known = true};
  const SiteClock carried = across_wall_step(known, -600);
  struct Case {
    const char* name;
    SiteClock before;
    SiteClockReading reading;
    SiteClock want;
  };
  // Worked skew: arrived kNoon - 20, Date kNoon + 10, so skew = 30. A difference of one second
  // counts as no skew and replaces an earlier 7. For the east-zone cases, zones move in 900 s
  // steps. A draw 29 min old under a 3-min cadence is placed at +45 min, where it reads 14 min
  // old. At +30 min it would lie 60 s ahead of the clock. For slow answers, the skew is measured
  // from the Date to the nearer edge of the [asked, arrived] window, and is zero inside it.
  const std::vector<Case> cases = {
      {"our zone and clock, a draw 10 s old", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon, .interval = 180}, ours},
      {"no Date header: the skew stays", {.zone_secs = kShanghai, .skew_secs = 7},
       {.arrived = kNoon + 10, .newest = wall_noon, .interval = 180}, {.zone_secs = kShanghai, .skew_secs = 7}},
      {"a second apart is the same clock", {.zone_secs = kShanghai, .skew_secs = 7},
       {.arrived = kNoon + 11, .date = kNoon + 10, .newest = wall_noon, .interval = 180}, ours},
      {"our clock 30 s behind", ours, {.arrived = kNoon - 20, .date = kNoon + 10, .newest = wall_noon, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 30}},
      {"a Date more than a day off is not believed", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10 + 2 * 86400, .newest = wall_noon, .interval = 180}, ours},
      {"times an hour east: a draw can not lie ahead of the clock", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon + 3600, .interval = 180},
       {.zone_secs = kShanghai + 3600, .skew_secs = 0, .zone_guessed = true}},
      {"times an hour west: told by a draw just out", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon - 3600, .fresh = true, .interval = 180},
       {.zone_secs = kShanghai - 3600, .skew_secs = 0, .zone_known = true}},
      {"an old draw tells nothing of a zone further west", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = wall_noon - 3600, .interval = 180}, ours},
      {"no zone lies that far east", ours,
       {.arrived = kNoon + 10, .date = kNoon + 10, .newest = kNoon + 20 * 3600, .interval = 180}, ours},
      // A zone east of ours, with a draw 5, 14 and 29 minutes old: a lottery
      // of 30 minutes is current in two zones; the one further east reads
      // the draw older. A lottery of 3 minutes is current in none: the draw
      // reads in the zone in which it is youngest, its next draw behind us.
      {"east, 5 min old, every 30 min", ours,
       {.arrived = kNoon + 300, .date = kNoon + 300, .newest = wall_noon + 3600, .interval = 1800},
       {.zone_secs = kShanghai + 3600 + 900, .skew_secs = 0, .zone_guessed = true}},
      {"east, 14 min old, every 30 min", ours,
       {.arrived = kNoon + 840, .date = kNoon + 840, .newest = wall_noon + 3600, .interval = 1800},
       {.zone_secs = kShanghai + 3600 + 900, .skew_secs = 0, .zone_guessed = true}},
      {"east, 29 min old, every 30 min", ours,
       {.arrived = kNoon + 1740, .date = kNoon + 1740, .newest = wall_noon + 3600, .interval = 1800},
       {.zone_secs = kShanghai + 3600, .skew_secs = 0, .zone_guessed = true}},
      {"east, 14 min old, every 3 min", ours,
       {.arrived = kNoon + 840, .date = kNoon + 840, .newest = wall_noon + 3600, .interval = 180},
       {.zone_secs = kShanghai + 3600, .skew_secs = 0, .zone_guessed = true}},
      {"east, 29 min old, every 3 min", ours,
       {.arrived = kNoon + 1740, .date = kNoon + 1740, .newest = wall_noon + 3600, .interval = 180},
       {.zone_secs = kShanghai + 3600 - 900, .skew_secs = 0, .zone_guessed = true}},
      // A Date header off by minutes, the draws' times right.
      {"a header 7 min ahead: the draw would be older than the cadence", ours,
       {.arrived = kNoon + 10, .date = kNoon + 430, .newest = wall_noon, .interval = 180}, ours},
      {"a header 5 min behind: the draw would lie ahead of the clock", ours,
       {.arrived = kNoon + 10, .date = kNoon - 290, .newest = wall_noon, .interval = 180}, ours},
      {"a header 7 min ahead against a draw just out", ours,
       {.arrived = kNoon + 3, .date = kNoon + 423, .newest = wall_noon, .fresh = true, .interval = 180}, known},
      {"a header 5 min behind against a draw just out", ours,
       {.arrived = kNoon + 3, .date = kNoon - 297, .newest = wall_noon, .fresh = true, .interval = 180}, known},
      {"a known zone stays on a header 5 min behind", known,
       {.arrived = kNoon + 100, .date = kNoon - 200, .newest = wall_noon, .interval = 180}, known},
      {"a known clock follows a header that moved a few seconds", known,
       {.arrived = kNoon + 100, .date = kNoon + 105, .newest = wall_noon, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 5, .zone_known = true}},
      {"a known clock follows a header that moved back", {.zone_secs = kShanghai, .skew_secs = 9, .zone_known = true},
       {.arrived = kNoon + 100, .date = kNoon + 104, .newest = wall_noon, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 4, .zone_known = true}},
      {"a right header against a draw just out: ours 30 s behind", ours,
       {.arrived = kNoon - 25, .date = kNoon + 5, .newest = wall_noon, .fresh = true, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 30, .zone_known = true}},
      {"no header, ours 40 s behind a draw just out", ours,
       {.arrived = kNoon - 40, .newest = wall_noon, .fresh = true, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 40, .zone_known = true}},
      {"a draw just out tells a zone a quarter hour off", known,
       {.arrived = kNoon + 5, .date = kNoon + 5, .newest = wall_noon + 900, .fresh = true, .interval = 180},
       {.zone_secs = kShanghai + 900, .skew_secs = 0, .zone_known = true}},
      // A slow answer: the site wrote its Date between the request's start
      // and the answer's arrival, 15 s later.
      {"a slow answer dated when it was asked: our clock is right", ours,
       {.arrived = kNoon + 25, .date = kNoon + 10, .asked = kNoon + 10, .newest = wall_noon, .interval = 180}, ours},
      {"a slow answer dated inside its window: our clock is right", ours,
       {.arrived = kNoon + 25, .date = kNoon + 18, .asked = kNoon + 10, .newest = wall_noon, .interval = 180}, ours},
      {"a slow answer with a draw just out: our clock is right", ours,
       {.arrived = kNoon + 25, .date = kNoon + 10, .asked = kNoon + 10, .newest = wall_noon, .fresh = true, .interval = 180},
       known},
      {"a Date before the request went out: the site behind by that much", ours,
       {.arrived = kNoon + 25, .date = kNoon - 20, .asked = kNoon + 10, .newest = wall_noon - 30, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = -30}},
      {"a Date after the answer came: the site ahead by that much", ours,
       {.arrived = kNoon + 25, .date = kNoon + 55, .asked = kNoon + 10, .newest = wall_noon, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 30}},
      // Our clock stepped 10 min back: the skew carried across the step.
      {"a header whose window holds the carried skew reads it again", carried,
       {.arrived = kNoon - 590, .date = kNoon + 10, .asked = kNoon - 600, .newest = wall_noon, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 600, .zone_known = true}},
      {"a header that does not hold it leaves it carried", carried,
       {.arrived = kNoon - 590, .date = kNoon + 300, .asked = kNoon - 600, .newest = wall_noon, .interval = 180}, carried},
      {"no header leaves it carried", carried, {.arrived = kNoon - 590, .newest = wall_noon, .interval = 180}, carried},
      {"a draw just out without a header reads the carried skew", carried,
       {.arrived = kNoon - 595, .newest = wall_noon, .fresh = true, .interval = 180},
       {.zone_secs = kShanghai, .skew_secs = 600, .zone_known = true}},
  };
  // Each case starts from its own before state; readings are not chained here.
  for (const Case& c : cases) EXPECT_EQ(follow_site_clock(c.before, c.reading), c.want) << c.name;

  // A site whose clock runs 4.8 s a minute fast, asked every 10 s, drawing
  // every minute of its own clock: the skew keeps within the header's two
  // seconds of the truth between draws too, not only at each new draw.
  SiteClock followed = known;
  // At t = 60 the truth is 4.8 s, so site_now = kNoon + 64 and draw = 1. fresh is true only on the
  // reading where the site's minute count changes. The skew must stay within 2 s of the truth on
  // every reading.
  std::int64_t last_draw = -1;
  for (std::int64_t t = 10; t <= 7 * 60; t += 10) {
    const double truth = 4.8 * static_cast<double>(t) / 60;
    const std::int64_t site_now = kNoon + t + static_cast<std::int64_t>(truth);
    const std::int64_t draw = (site_now - kNoon) / 60;
    followed = follow_site_clock(followed, {.arrived = kNoon + t,
                                            .date = site_now,
                                            .newest = wall_noon + draw * 60,
                                            .fresh = draw != last_draw,
                                            .interval = 60});
    last_draw = draw;
    EXPECT_NEAR(static_cast<double>(followed.skew_secs), truth, 2.0) << t;
  }

  // Our unix second of the site's wall clock, and back.
  const SiteClock site{.zone_secs = kShanghai + 3600, .skew_secs = 30};
  // unix_at subtracts the zone and then the skew: wall_noon + 3600 - (kShanghai + 3600) = kNoon,
  // minus 30 gives kNoon - 30. wall_at is the inverse.
  EXPECT_EQ(site.unix_at(wall_noon + 3600), kNoon - 30);
  EXPECT_EQ(site.wall_at(kNoon - 30), wall_noon + 3600);
  EXPECT_EQ(carried, (SiteClock{.zone_secs = kShanghai, .skew_secs = 600, .zone_known = true, .skew_carried = true}));
  // What a round's time may rest on.
  EXPECT_TRUE(known.vouches_for_times());
  EXPECT_TRUE(ours.vouches_for_times());
  EXPECT_FALSE(carried.vouches_for_times());
  EXPECT_FALSE((SiteClock{.zone_secs = kShanghai + 900, .zone_guessed = true}.vouches_for_times()));
  // The latest time a draw may carry: only once the zone is known.
  EXPECT_EQ(latest_draw_wall(ours, kNoon), std::nullopt);
  EXPECT_EQ(latest_draw_wall(known, kNoon), std::optional<std::int64_t>(wall_noon + kDrawAheadToleranceSecs));
}

}  // namespace
}  // namespace zelk
