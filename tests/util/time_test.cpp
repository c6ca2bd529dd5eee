/*
 * Tests the time helpers: now_ts against std::time, and format_local and parse_local in whatever
 * zone TZ names. It checks their round trip and the errors parse_local gives for malformed,
 * impossible, skipped or repeated local times. The fixture copies TZ in SetUp and restores or
 * unsets it with tzset in TearDown, so use_zone may switch zones freely within a test. Error texts
 * are compared in full.
 */
#include "util/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Runs each test in a chosen time zone and puts the process's TZ back after.
class Time : public testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, since the pointer getenv returns may not outlive a later setenv.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
  }
  void TearDown() override {
    // If TZ was absent it is unset again, so the next test does not see a set but different value.
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // tzset makes the C library's local-time conversions pick up the new TZ at once.
  static void use_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

constexpr const char* kDateTime = "%Y-%m-%d %H:%M:%S";

TEST_F(Time, NowIsTheSystemClockInWholeSeconds) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = now_ts();
  const std::int64_t after = std::time(nullptr);
  // now_ts must fall between two reads of std::time.
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  // The zone must not move it.
  use_zone("Asia/Shanghai");
  // A zone change does not shift the epoch count; up to one second may pass between the calls.
  EXPECT_LE(now_ts() - now, 1);
}

TEST_F(Time, FormatsInTheLocalZone) {
  struct Case {
    const char* tz;
    std::int64_t ts;
    const char* fmt;
    std::string want;
  };
  // Worked offsets: 1719835200 is 2024-07-01 12:00 UTC, plus two hours of Berlin summer time is
  // 14:00. 1704110400 is 2024-01-01 12:00 UTC, plus one hour in winter is 13:00. An empty format
  // gives an empty text.
  const std::vector<Case> cases = {
      {"UTC", 0, kDateTime, "1970-01-01 00:00:00"},
      {"Asia/Shanghai", 0, kDateTime, "1970-01-01 08:00:00"},
      {"Asia/Shanghai", 1706716799, "%Y%m%d_%H%M%S", "20240131_235959"},
      {"Europe/Berlin", 1719835200, "%Y-%m-%d %H:%M", "2024-07-01 14:00"},  // summer time
      {"Europe/Berlin", 1704110400, "%Y-%m-%d %H:%M", "2024-01-01 13:00"},
      {"UTC", -1, kDateTime, "1969-12-31 23:59:59"},
      {"UTC", 0, "", ""},
  };
  for (const Case& c : cases) {
    use_zone(c.tz);
    EXPECT_EQ(format_local(c.ts, c.fmt), c.want) << c.tz << " " << c.ts;
  }
}

TEST_F(Time, FormatGrowsForLongTextsAndGivesEmptyForUnrepresentableTimes) {
  use_zone("UTC");
  std::string long_fmt;
  std::string want;
  // Forty repetitions give 440 characters of output, which must come back whole.
  for (int i = 0; i < 40; ++i) {
    long_fmt += "%Y-%m-%d|";
    want += "1970-01-01|";
  }
  EXPECT_EQ(format_local(0, long_fmt.c_str()), want);
  // Both extremes lie outside what a broken-down time can hold and give an empty text.
  EXPECT_EQ(format_local(std::numeric_limits<std::int64_t>::max(), kDateTime), "");
  EXPECT_EQ(format_local(std::numeric_limits<std::int64_t>::min(), kDateTime), "");
}

TEST_F(Time, ParsesLocalDateTimes) {
  struct Case {
    const char* tz;
    std::string text;
    const char* fmt;
    std::int64_t want;
  };
  // Around the spring change, 01:59:59 and 03:00:00 are one second apart (1711846799, 1711846800).
  // Around the autumn change, 01:59:59 summer time and 03:00:00 winter time are 7201 seconds
  // apart. "100%%" matches the literal text "100%".
  const std::vector<Case> cases = {
      {"UTC", "1970-01-01 00:00:00", kDateTime, 0},
      {"UTC", "1969-12-31 23:59:59", kDateTime, -1},  // mktime's error value, but a real instant
      {"Asia/Shanghai", "2024-01-31 23:59:59", kDateTime, 1706716799},
      {"Asia/Shanghai", "2024-02-29 00:00:00", kDateTime, 1709136000},  // leap day
      {"Asia/Shanghai", "2024-01-31", "%Y-%m-%d", 1706630400},         // midnight
      {"Europe/Berlin", "2024-07-01 14:00:00", kDateTime, 1719835200},
      {"Europe/Berlin", "2024-01-01 13:00:00", kDateTime, 1704110400},
      // Right beside the clock changes, the times that do exist.
      {"Europe/Berlin", "2024-03-31 01:59:59", kDateTime, 1711846799},
      {"Europe/Berlin", "2024-03-31 03:00:00", kDateTime, 1711846800},
      {"Europe/Berlin", "2024-10-27 01:59:59", kDateTime, 1729987199},
      {"Europe/Berlin", "2024-10-27 03:00:00", kDateTime, 1729994400},
      {"UTC", "20240131_235959", "%Y%m%d_%H%M%S", 1706745599},
      {"UTC", "100% 1970", "100%% %Y", 0},
  };
  for (const Case& c : cases) {
    use_zone(c.tz);
    auto r = parse_local(c.text, c.fmt);
    ASSERT_TRUE(r) << c.tz << " " << c.text << ": " << r.error().full();
    EXPECT_EQ(*r, c.want) << c.tz << " " << c.text;
    // And back again, as the program reads and writes draw times.
    EXPECT_EQ(format_local(*r, c.fmt), c.text);
  }
}

TEST_F(Time, RejectsTextsNotInTheFormat) {
  use_zone("Asia/Shanghai");
  // The text must match the format exactly, with zero padding and ASCII digits, and name a real
  // calendar date and clock time.
  const std::vector<std::string> bad = {
      "",
      "2024-01-31",                // too short
      "2024-01-31 23:59:59x",      // trailing garbage
      "2024-01-31 23:59:59 ",      // trailing space: callers trim
      " 2024-01-31 23:59:59",
      "2024-01-31T23:59:59",       // other separator
      "2024-1-31 23:59:59",        // not zero-padded
      "2024-01-31 23:59:5",
      "+024-01-31 23:59:59",
      "2024-0a-31 23:59:59",
      "2024-13-01 00:00:00",
      "2024-00-01 00:00:00",
      "2024-01-00 00:00:00",
      "2024-01-32 00:00:00",
      "2024-04-31 00:00:00",
      "2023-02-29 00:00:00",       // not a leap year
      "1900-02-29 00:00:00",       // nor is 1900
      "2024-01-31 24:00:00",
      "2024-01-31 23:60:00",
      "2024-01-31 23:59:60",
      "２０２４-01-31 23:59:59",    // full-width digits
  };
  for (const std::string& text : bad) {
    auto r = parse_local(text, kDateTime);
    ASSERT_FALSE(r) << "accepted: [" << text << "] as " << *r;
    // The error quotes the rejected text after a fixed prefix.
    EXPECT_EQ(r.error().full(), "时间格式不对: " + text);
  }
  // 2000 is divisible by 400, so unlike 1900 it is a leap year.
  EXPECT_EQ(parse_local("2000-02-29 00:00:00", kDateTime).has_value(), true);  // 2000 is a leap year
}

TEST_F(Time, DetectsLocalTimesThatDoNotExistOrExistTwice) {
  struct Case {
    const char* tz;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Clocks go forward 02:00 -> 03:00 and back 03:00 -> 02:00.
      {"Europe/Berlin", "2024-03-31 02:00:00", "本地时间不存在: 2024-03-31 02:00:00"},
      {"Europe/Berlin", "2024-03-31 02:59:59", "本地时间不存在: 2024-03-31 02:59:59"},
      {"Europe/Berlin", "2024-10-27 02:00:00", "本地时间有两个: 2024-10-27 02:00:00"},
      {"Europe/Berlin", "2024-10-27 02:59:59", "本地时间有两个: 2024-10-27 02:59:59"},
      // A repeated hour without a daylight-saving flag change: the zone moved
      // from +04 to +03 for good.
      {"Europe/Moscow", "2014-10-26 01:30:00", "本地时间有两个: 2014-10-26 01:30:00"},
      // A skipped hour where mktime itself fails for one reading.
      {"Europe/Moscow", "2011-03-27 02:30:00", "本地时间不存在: 2011-03-27 02:30:00"},
  };
  for (const Case& c : cases) {
    use_zone(c.tz);
    auto r = parse_local(c.text, kDateTime);
    ASSERT_FALSE(r) << c.tz << " " << c.text << " gave " << *r;
    EXPECT_EQ(r.error().full(), c.error);
  }
}

TEST_F(Time, ErrorsQuoteLongTextsShortAndNameUnsupportedFormats) {
  use_zone("UTC");
  // A quoted text is cut to its first 64 characters.
  auto r = parse_local(std::string(10000, '9'), kDateTime);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "时间格式不对: " + std::string(64, '9'));

  // An unsupported directive and a lone trailing '%' are both refused, and the error names the
  // format rather than the text.
  for (const char* fmt : {"%Y-%m-%e", "%Y %"}) {
    auto u = parse_local("2024-01-01", fmt);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().full(), std::string("不支持的时间格式: ") + fmt);
  }
}

}  // namespace
}  // namespace zelk
