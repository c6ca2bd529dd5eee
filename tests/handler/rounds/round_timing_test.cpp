/*
 * Tests the round timing helpers under a pinned time zone. secs_until and secs_between read a
 * local "Y-m-d H:M:S" text against a given instant. lock_lead_secs picks how long before a draw
 * betting locks. secs_until_draw counts down from a LotteryState. Unreadable or ambiguous times
 * become kFarFutureSecs or nullopt, not errors.
 */
#include "handler/rounds/round_timing.h"

#include <gtest/gtest.h>

#include <limits>

#include "db/settings.h"
#include "handler/chat_fixture.h"
#include "lottery/lottery_client.h"
#include "util/time.h"

namespace zelk {
namespace {

class RoundTiming : public testing::ChatDbTest {
 protected:
  // Pins the local zone for every test, so parse_local and the helpers read local times alike.
  testing::ZoneGuard zone_{"Asia/Shanghai"};
};

TEST_F(RoundTiming, SecondsUntilALocalTime) {
  const std::int64_t at = *parse_local("2024-05-01 12:03:00", "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(secs_until("2024-05-01 12:03:00", at - 61), 61);
  // Surrounding spaces, the ideographic U+3000 included, are trimmed; a time already passed gives
  // a negative count, 5 s late giving -5.
  EXPECT_EQ(secs_until(" 2024-05-01 12:03:00\u3000", at + 5), -5);
  for (const char* bad : {"", "2024-05-01", "2024-05-01 12:03", "2024-13-01 12:03:00", "soon"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(secs_until(bad, at), kFarFutureSecs);
  }
  // The "never" value sits well below the int64 maximum.
  EXPECT_EQ(kFarFutureSecs, (std::int64_t{1} << 62) - 1);
}

TEST_F(RoundTiming, StartOfThePeriod) {
  const std::int64_t at = *parse_local("2024-05-01 12:03:00", "%Y-%m-%d %H:%M:%S");
  EXPECT_EQ(secs_between("2024-05-01 12:03:00", 180), at - 180);
  // A zero or negative period has no start.
  EXPECT_EQ(secs_between("2024-05-01 12:03:00", 0), std::nullopt);
  EXPECT_EQ(secs_between("2024-05-01 12:03:00", -1), std::nullopt);
  EXPECT_EQ(secs_between("", 180), std::nullopt);
}

TEST_F(RoundTiming, TimesThatAClockChangeSkipsOrRepeatsNameNoInstant) {
  testing::ZoneGuard berlin("Europe/Berlin");
  // Neither a skipped nor a repeated wall time names one instant, so both read as never.
  EXPECT_EQ(secs_until("2024-03-31 02:30:00", 0), kFarFutureSecs);  // skipped
  EXPECT_EQ(secs_until("2024-10-27 02:30:00", 0), kFarFutureSecs);  // twice
  EXPECT_EQ(secs_between("2024-10-27 02:30:00", 180), std::nullopt);
}

TEST_F(RoundTiming, LockLead) {
  LotterySource source;
  source.code = 1060;
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 40);
  source.lock_extra_secs = 5;
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 45);
  // Room lead plus extra, -50 + 5 = -45, clamps to 0.
  EXPECT_EQ(lock_lead_secs(db(), source, -50), 0);
  source.lock_extra_secs = std::numeric_limits<std::int64_t>::max();
  // An extra of the int64 maximum stays at that maximum.
  EXPECT_EQ(lock_lead_secs(db(), source, 40), std::numeric_limits<std::int64_t>::max());

  source.code = 10091;  // a fixed minute, whatever the room says
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 60);
  ASSERT_TRUE(store::set_lottery_lock_sec(db(), 10091, 25));
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 25);
  // Stored out of range by an older version: the lottery's default.
  ASSERT_TRUE(store::set_setting(db(), "lock_sec_10091", "-5"));
  // A stored value outside 0..3600, or one that doesn't parse, falls back to the lottery's 60.
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 60);
  EXPECT_EQ(stored_lock_lead_report(db(), source, 40),
            "封盘提前秒数（lock_sec_10091）存储值 -5 不在 0 到 3600 之间，按默认 60 秒封盘");
  // The report of a bad stored value is given only on the first call.
  EXPECT_EQ(stored_lock_lead_report(db(), source, 40), std::nullopt) << "once";
  ASSERT_TRUE(store::set_setting(db(), "lock_sec_10091", "1000000000"));
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 60);
  ASSERT_TRUE(store::set_setting(db(), "lock_sec_10091", "soon"));
  EXPECT_EQ(lock_lead_secs(db(), source, 40), 60);
}

// A state counts down on the monotonic clock from when it was built: our
// wall clock set or stepped since moves no draw nearer or further. Without
// its monotonic stamp, the wall clock counts as before.
TEST_F(RoundTiming, TheDrawCountsDownOnTheMonotonicClock) {
  using namespace std::chrono_literals;
  const std::int64_t built = *parse_local("2024-05-01 12:00:10", "%Y-%m-%d %H:%M:%S");
  LotteryState state;
  state.server_time = "2024-05-01 12:00:10";
  state.draw_time = "2024-05-01 12:03:00";  // 170 s after
  const auto mono = std::chrono::steady_clock::time_point(7h);
  state.built_at = mono;
  // With a monotonic stamp, 30 s after building leaves 170 - 30 = 140 whatever the wall clock
  // says; without one, the wall clock's shift moves the answer.
  for (const std::int64_t step : {0, 180, -180, 600, -600}) {
    SCOPED_TRACE(step);
    const std::int64_t wall = built + 30 + step;  // 30 s later, our wall clock set by `step`
    EXPECT_EQ(secs_until_draw(state, wall, mono + 30s), 140);
    EXPECT_EQ(secs_until_draw(state, wall, mono + 30999ms), 140) << "seconds cut as the wall clock's";
    EXPECT_EQ(secs_until_draw(state, wall, std::nullopt), 140 - step);
  }
  // A monotonic time 5 s before the stamp adds those seconds: 170 + 5.
  EXPECT_EQ(secs_until_draw(state, built, mono - 5s), 175) << "a message that came before the state";
  LotteryState unread = state;
  unread.server_time = "soon";
  EXPECT_EQ(secs_until_draw(unread, built, mono), kFarFutureSecs);
  unread = state;
  unread.draw_time = "";
  EXPECT_EQ(secs_until_draw(unread, built, mono), kFarFutureSecs);
}

}  // namespace
}  // namespace zelk
