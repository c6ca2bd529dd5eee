/*
 * Checks the text of the private report. Amounts are rounded to one decimal. Each room gets a
 * block in list order, with big/small lines only for rooms that have such bets, and the heavier
 * side is named from the unrounded sums.
 */
#include <gtest/gtest.h>

#include "db/bets.h"
#include "handler/commands/private_report.h"

namespace zelk {
namespace {

// Builds a room summary, deriving the total as the sum of the four sides and the odd/even
// difference as its absolute value.
LiveBetSummary room(std::string name, double dan, double shuang, double big, double small, double rake,
                    std::int64_t count) {
  LiveBetSummary s;
  s.room_wxid = "R:" + name;
  s.room_name = std::move(name);
  s.dan_total = dan;
  s.shuang_total = shuang;
  s.big_total = big;
  s.small_total = small;
  s.total_bet = dan + shuang + big + small;
  s.dan_shuang_diff = std::abs(dan - shuang);
  s.hedge_rake = rake;
  s.bet_count = count;
  return s;
}

// Amounts are rounded half away from zero to one decimal: 0.05 gives 0.1 and 12.96 gives 13. A
// trailing ".0" is dropped, and -0.04 gives "0", never "-0".
TEST(PrivateReport, AmountsHaveOneDecimalUnlessWhole) {
  const std::vector<std::pair<double, std::string>> cases = {
      {100, "100"},  {123.45, "123.5"}, {99.96, "100"}, {0.04, "0"},  {12.5, "12.5"},
      {12.04, "12"}, {12.96, "13"},     {0.05, "0.1"},  {-0.04, "0"}, {-2.5, "-2.5"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(format_report_amount(amount), text) << amount;
}

TEST(PrivateReport, NoActiveRoom) { EXPECT_EQ(format_private_report({}), "📊 报表\n\n暂无进行中的游戏群"); }

// 甲's hedge is 300-100=200 on 单, and its rake 12.345 shows as 12.3. 乙 bets big/small, so it gets
// 小/大 lines and a second hedge line. Equal sides are named 平.
TEST(PrivateReport, BlocksInListOrderWithBigSmallOnlyWhenBet) {
  const std::string report = format_private_report(
      {room("甲", 300, 100, 0, 0, 12.345, 3), room("乙", 0, 0, 50.25, 50.25, 0, 2), room("丙", 0, 0, 0, 0, 0, 0)});
  EXPECT_EQ(
      report,
      "📊 报表（当前期实时下注）\n"
      "\n【甲】\n单：300\n双：100\n合计：400\n对冲（单）：👉200👈\n对冲水：12.3\n笔数：3\n"
      "\n【乙】\n单：0\n双：0\n小：50.3\n大：50.3\n合计：100.5\n对冲（平）：👉0👈\n对冲（平）：👉0👈\n对冲水：0\n笔数：2\n"
      "\n【丙】\n单：0\n双：0\n合计：0\n对冲（平）：👉0👈\n对冲水：0\n笔数：0");
}

// 10.04 exceeds 10.01, so 双 is named even though the rounded difference shows 0.
TEST(PrivateReport, TheHeavierSideIsNamedFromUnroundedSums) {
  const std::string report = format_private_report({room("g", 10.01, 10.04, 20.02, 20.01, 0, 4)});
  EXPECT_NE(report.find("对冲（双）：👉0👈"), std::string::npos) << report;
  EXPECT_NE(report.find("对冲（大）：👉0👈"), std::string::npos) << report;
}

}  // namespace
}  // namespace zelk
