#include "lottery/draw_reading.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zelk {
namespace {

constexpr DrawNumberCounts kThree{3, 3};
constexpr const char* kTime = "2024-03-10 12:03:00";

FetchedDraw fetched(std::string code, std::int64_t first, std::int64_t sum, std::string time = kTime,
                    std::int64_t issue = 100) {
  return FetchedDraw{.code = std::move(code),
                     .direction = "双",
                     .draw_time = std::move(time),
                     .issue = issue,
                     .first_num = first,
                     .sum_num = sum};
}

// One fetched draw each: believed with the code's own first number and sum,
// or a placeholder of its issue, told once with both readings.
TEST(DrawReading, OneReadingPerDraw) {
  const struct {
    const char* what;
    FetchedDraw draw;
    std::optional<ReadingFault> fault;
    std::int64_t first;  // when believed: as read from the code
    std::int64_t sum;
    const char* told;  // when not
  } cases[] = {
      {"agreeing", fetched("2,1,1", 2, 4), std::nullopt, 2, 4, ""},
      {"fields left out (read as 0)", fetched("2,1,1", 0, 0), std::nullopt, 2, 4, ""},
      {"zero-padded first number", fetched("03,1,1", 0, 5), std::nullopt, 3, 5, ""},
      {"all zeros", fetched("0,0,0", 0, 0), std::nullopt, 0, 0, ""},
      {"first disagrees", fetched("2,1,1", 7, 4), ReadingFault::kFieldsDisagree, 0, 0,
       "开奖号码2,1,1与第一球/和值(7/4)对不上（第100期），本次结果不采用"},
      {"sum disagrees", fetched("2,1,1", 2, 27), ReadingFault::kFieldsDisagree, 0, 0,
       "开奖号码2,1,1与第一球/和值(2/27)对不上（第100期），本次结果不采用"},
      {"both disagree", fetched("2,1,1", 7, 27), ReadingFault::kFieldsDisagree, 0, 0,
       "开奖号码2,1,1与第一球/和值(7/27)对不上（第100期），本次结果不采用"},
      {"a number of 20 digits", fetched("99999999999999999999,1,1", 0, 2), ReadingFault::kOutOfRange, 0, 0,
       "开奖号码99999999999999999999,1,1超出0到9（第100期），本次结果不采用"},
      {"the number 10", fetched("10,1,1", 10, 12), ReadingFault::kOutOfRange, 0, 0,
       "开奖号码10,1,1超出0到9（第100期），本次结果不采用"},
      {"a garbage draw time", fetched("2,1,1", 2, 4, "soon"), ReadingFault::kNoDrawTime, 0, 0,
       "开奖时间soon无法识别（第100期），本次结果不采用"},
      {"no draw time", fetched("2,1,1", 2, 4, ""), ReadingFault::kNoDrawTime, 0, 0,
       "开奖时间无法识别（第100期），本次结果不采用"},
      {"wrong length", fetched("1,2,3,4,5", 1, 15), ReadingFault::kWrongCount, 0, 0,
       "开奖号码个数不对（第100期应为3个号码），本次结果不采用"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reading_fault(c.draw, kThree), c.fault);
    std::vector<FetchedDraw> draws{c.draw};
    const std::vector<UnreadDraw> unread = read_draws(draws, kThree, 180);
    ASSERT_EQ(draws.size(), 1u) << "the issue stays";
    const FetchedDraw& d = draws[0];
    EXPECT_EQ(d.issue, 100);
    if (!c.fault) {
      EXPECT_TRUE(unread.empty());
      EXPECT_EQ(d.code, c.draw.code);
      EXPECT_EQ(d.first_num, c.first);
      EXPECT_EQ(d.sum_num, c.sum);
      EXPECT_EQ(d.direction, c.first % 2 == 1 ? "单" : "双");
      continue;
    }
    EXPECT_EQ(d.code, "") << "a placeholder: no numbers to store, settle or tell";
    EXPECT_EQ(d.first_num, 0);
    EXPECT_EQ(d.sum_num, 0);
    EXPECT_EQ(d.direction, "");
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0], (UnreadDraw{.issue = 100,
                                     .fault = *c.fault,
                                     .code = c.draw.code,
                                     .first_num = c.draw.first_num,
                                     .sum_num = c.draw.sum_num,
                                     .draw_time = c.draw.draw_time}));
    EXPECT_EQ(unread_draw_text(unread[0], kThree), c.told);
  }
}

TEST(DrawReading, TheCountsOfALotteryOfEitherKindAreBothAllowed) {
  const DrawNumberCounts either{3, 5};
  EXPECT_EQ(reading_fault(fetched("1,2,3,4,5", 1, 15), either), std::nullopt);
  EXPECT_EQ(reading_fault(fetched("1,2,3,4", 1, 10), either), ReadingFault::kWrongCount);
  const UnreadDraw unread{
      .issue = 7, .fault = ReadingFault::kWrongCount, .code = "1,2,3,4", .first_num = 1, .sum_num = 10, .draw_time = kTime};
  EXPECT_EQ(unread_draw_text(unread, either), "开奖号码个数不对（第7期应为3或5个号码），本次结果不采用");
}

// A site's own placeholder is no reading at all: nothing is told, and it
// holds no numbers.
TEST(DrawReading, ASitesPlaceholderStaysSilently) {
  std::vector<FetchedDraw> draws{fetched("-,-,-", 7, 27)};
  EXPECT_TRUE(read_draws(draws, kThree, 180).empty());
  EXPECT_EQ(draws[0].code, "-,-,-");
  EXPECT_EQ(draws[0].first_num, 0);
  EXPECT_EQ(draws[0].sum_num, 0);
}

// An issue one answer gives more than once is read once. Two drawn codes
// for it: no reading (a placeholder, one line naming both), whichever copy
// came first; copies of one code, or a site's placeholder beside a code,
// are one draw.
TEST(DrawReading, AnIssueGivenTwiceIsReadOnce) {
  const struct {
    const char* what;
    std::vector<FetchedDraw> copies;  // of issue 100, as the answer gave them, above issue 99
    std::string code;                 // what issue 100 reads
    const char* told;                 // "" when nothing is
  } cases[] = {
      {"two codes", {fetched("2,1,1", 2, 4), fetched("3,1,1", 3, 5)}, "",
       "开奖号码2,1,1与3,1,1同为第100期，本次结果不采用"},
      {"two codes, the other first", {fetched("3,1,1", 3, 5), fetched("2,1,1", 2, 4)}, "",
       "开奖号码3,1,1与2,1,1同为第100期，本次结果不采用"},
      {"two codes, one of them out of range", {fetched("2,1,1", 2, 4), fetched("10,1,1", 10, 12)}, "",
       "开奖号码2,1,1与10,1,1同为第100期，本次结果不采用"},
      {"one code twice", {fetched("2,1,1", 2, 4), fetched(" 2,1,1 ", 0, 0)}, "2,1,1", ""},
      {"a placeholder and a code", {fetched("-,-,-", 0, 0), fetched("2,1,1", 2, 4)}, "2,1,1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FetchedDraw> draws = c.copies;
    draws.push_back(fetched("1,1,1", 1, 3, "2024-03-10 12:00:00", 99));
    const std::vector<UnreadDraw> unread = read_draws(draws, kThree, 180);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].issue, 100);
    EXPECT_EQ(draws[0].code, c.code);
    EXPECT_EQ(draws[0].first_num, c.code.empty() ? 0 : 2);
    EXPECT_EQ(draws[1].code, "1,1,1") << "the issue below keeps its reading";
    if (std::string(c.told).empty()) {
      EXPECT_TRUE(unread.empty());
      continue;
    }
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].fault, ReadingFault::kTwoCodes);
    EXPECT_EQ(unread_draw_text(unread[0], kThree), c.told);
  }
}

// A code or time of any length is told in a line of bounded length.
TEST(DrawReading, TheSitesTextsAreCutInTheLog) {
  const std::string long_code = std::string(500, '9') + ",1,1";
  std::vector<FetchedDraw> draws{fetched(long_code, 0, 2, std::string(500, 'x') + "时")};
  const std::vector<UnreadDraw> unread = read_draws(draws, kThree, 180);
  ASSERT_EQ(unread.size(), 1u);
  const std::string told = unread_draw_text(unread[0], kThree);
  EXPECT_EQ(told, "开奖号码" + std::string(40, '9') + "…超出0到9（第100期），本次结果不采用");
  UnreadDraw late = unread[0];
  late.fault = ReadingFault::kNoDrawTime;
  EXPECT_EQ(unread_draw_text(late, kThree), "开奖时间" + std::string(40, 'x') + "…无法识别（第100期），本次结果不采用");
}

// The draws not believed, highest first, each a placeholder of its issue;
// one whose time does not read is placed where the draw below it puts it,
// so the round clock still knows the next draw.
TEST(DrawReading, AnUnreadableTimeFollowsTheDrawBelow) {
  std::vector<FetchedDraw> draws{
      fetched("4,4,4", 4, 12, "9999-99-99", 104),            // garbage: after 103's given time
      fetched("2,1,1", 7, 27, "2024-03-10 12:06:00", 103),  // fields disagree, its time reads
      fetched("3,3,3", 3, 9, "soon", 102),                  // garbage: after 101
      fetched("1,1,1", 1, 3, "2024-03-10 12:00:00", 101),
  };
  const std::vector<UnreadDraw> unread = read_draws(draws, kThree, 180);
  ASSERT_EQ(unread.size(), 3u);
  EXPECT_EQ(unread[0].issue, 104);
  EXPECT_EQ(unread[0].draw_time, "9999-99-99") << "the site's text, as told";
  EXPECT_EQ(unread[1].issue, 103);
  EXPECT_EQ(unread[1].fault, ReadingFault::kFieldsDisagree);
  EXPECT_EQ(unread[2].issue, 102);
  const std::vector<std::string> times{draws[0].draw_time, draws[1].draw_time, draws[2].draw_time,
                                       draws[3].draw_time};
  EXPECT_EQ(times, (std::vector<std::string>{"2024-03-10 12:09:00", "2024-03-10 12:06:00", "2024-03-10 12:03:00",
                                             "2024-03-10 12:00:00"}));
  EXPECT_EQ(draws[3].code, "1,1,1");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(draws[i].code, "") << i;

  // Nothing below it with a time, or a time beyond the calendar: it stays unreadable.
  std::vector<FetchedDraw> alone{fetched("1,1,1", 1, 3, "soon", 5)};
  (void)read_draws(alone, kThree, 180);
  EXPECT_EQ(alone[0].draw_time, "soon");
  std::vector<FetchedDraw> late{fetched("1,1,1", 1, 3, "soon", 6), fetched("1,1,1", 1, 3, "9999-12-31 23:59:00", 5)};
  (void)read_draws(late, kThree, 180);
  EXPECT_EQ(late[0].draw_time, "soon");
  std::vector<FetchedDraw> far{fetched("1,1,1", 1, 3, "soon", INT64_MAX), fetched("1,1,1", 1, 3, kTime, 1)};
  (void)read_draws(far, kThree, 180);
  EXPECT_EQ(far[0].draw_time, "soon");
}

}  // namespace
}  // namespace zelk
