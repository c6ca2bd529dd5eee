/*
 * Tests build_bet_list, which merges bets into one entry per shown name and direction in
 * first-seen order, optionally keeping only one source room's bets. It also tests bet_list_text,
 * which lays out the period header, grouped lines, direction totals, player count and total score.
 * Header and bet lines are padded to 32 columns, with each CJK character counting as 2.
 */
#include "result_image/bet_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/bets.h"

namespace zelk {
namespace {

// Separator line around the body of the list.
const std::string kSep = "————————————————";

// Builds one stored bet; the source room defaults to R:g1.
GameBet bet(const std::string& id, const std::string& name, const std::string& direction, double amount,
            const std::string& source = "R:g1") {
  GameBet b;
  b.player_wxid = id;
  b.player_name = name;
  b.direction = direction;
  b.amount = amount;
  b.source_room = source;
  return b;
}

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

TEST(BetList, BothKindsGetGroupTitlesAndTheirTotals) {
  // u1's two 单 bets of 60 and 40 merge into one entry of 100.
  const std::vector<GameBet> bets = {bet("u1", "张三", "单", 60), bet("u2", "李四", "双", 50.7),
                                     bet("u3", "王五", "大", 200), bet("u1", "张三", "单", 40)};
  const BetList list = build_bet_list(bets, std::nullopt);
  EXPECT_EQ(list.entries(),
            (std::vector<BetListEntry>{{"张三", "单", 100}, {"李四", "双", 50.7}, {"王五", "大", 200}}));
  // Header: "第88期" is 6 columns + 18 spaces + 8 = 32. Amounts are cut to whole numbers (50.7 shows
  // as 50), and the total 350.7 shows as 350. With both kinds present, each kind gets its 【】 title
  // and its own totals line.
  EXPECT_EQ(bet_list_text(88, list), "第88期" + spaces(18) + "下注清单\n" + kSep +
                                         "\n"
                                         "【单双】\n"
                                         "张三" +
                                         spaces(23) +
                                         "单100\n"
                                         "李四" +
                                         spaces(24) +
                                         "双50\n"
                                         "单合计100    双合计50\n"
                                         "【大小】\n"
                                         "王五" +
                                         spaces(23) +
                                         "大200\n"
                                         "小合计0    大合计200\n" +
                                         kSep +
                                         "\n"
                                         "总人数3人\n"
                                         "总分数350");
}

TEST(BetList, OnlyBigSmallBetsHaveNoGroupTitles) {
  const BetList list = build_bet_list({bet("u1", "张三", "小", 150.7), bet("u2", "李四", "大", 0.9)}, std::nullopt);
  // "第5期" is 5 columns + 19 spaces + 8 = 32; 0.9 is cut to 0, so 李四's line is 4 + 25 + 3 columns.
  // With only 大小 bets there is no group title, and the totals line puts 小 first.
  EXPECT_EQ(bet_list_text(5, list), "第5期" + spaces(19) + "下注清单\n" + kSep +
                                        "\n"
                                        "张三" +
                                        spaces(23) +
                                        "小150\n"
                                        "李四" +
                                        spaces(25) +
                                        "大0\n"
                                        "小合计150    大合计0\n" +
                                        kSep + "\n总人数2人\n总分数151");  // the cut of 151.6, not 150 + 0
}

TEST(BetList, NoBets) {
  const BetList list = build_bet_list({}, std::nullopt);
  EXPECT_TRUE(list.empty());
  // An empty list prints a placeholder line and zero counts.
  EXPECT_EQ(bet_list_text(7, list),
            "第7期" + spaces(19) + "下注清单\n" + kSep + "\n本期暂无人下注\n" + kSep + "\n总人数0人\n总分数0");
}

TEST(BetList, LinesFollowTheShownName) {
  // u1 and u2 share the name 张三 and merge into one entry of 150. The name made of a space and an
  // ideographic space is blank, so the id is shown. The direction 梅 is listed but counts in no
  // total.
  const std::vector<GameBet> bets = {
      bet("u1", "张三", "双", 100), bet("u2", "张三", "双", 50),  // two players, one name: one line
      bet("wxid_blank", " \u3000", "单", 10),                     // a blank name shows the id
      bet("u4", "一二三四五六七", "梅", 30),                      // an unknown direction: listed, no total
  };
  const BetList list = build_bet_list(bets, std::nullopt);
  EXPECT_EQ(list.entries(),
            (std::vector<BetListEntry>{{"张三", "双", 150}, {"wxid_blank", "单", 10}, {"一二三四五六七", "梅", 30}}));
  // Three shown entries give a player count of 3, although four ids placed bets.
  EXPECT_EQ(list.player_count, 3u);
  EXPECT_DOUBLE_EQ(list.even_total, 150);
  EXPECT_DOUBLE_EQ(list.odd_total, 10);
  const std::string text = bet_list_text(1, list);
  // "一二三四五六" is 12 columns + 16 spaces + "梅30" at 4 = 32. The total score 160 is 150 + 10, so the
  // 30 on 梅 is left out.
  EXPECT_NE(text.find("\n一二三四五六" + spaces(16) + "梅30\n"), std::string::npos) << text;  // cut to six
  EXPECT_NE(text.find("\n总分数160"), std::string::npos) << text;
}

TEST(BetList, ASharedGameListsEachRoomsOwnBets) {
  const std::vector<GameBet> bets = {bet("u1", "张三", "单", 100, "R:a"), bet("u2", "李四", "单", 50, "R:b")};
  // The room filter keeps only bets whose source room matches; a room with no bets gives an empty
  // list.
  const BetList a = build_bet_list(bets, "R:a");
  EXPECT_EQ(a.entries(), (std::vector<BetListEntry>{{"张三", "单", 100}}));
  EXPECT_TRUE(build_bet_list(bets, "R:c").empty());
}

}  // namespace
}  // namespace zelk
