/*
 * Checks the player replies for the statement (totals, win/loss, balance) and for the current
 * round's bets. It covers their number formatting, which bets belong to the asker, and how the
 * current issue and play kind from the store select and group them.
 */
#include "handler/commands/statements.h"

#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_state.h"
#include "db/settings.h"
#include "handler/chat_fixture.h"

namespace zelk {
namespace {

using testing::mention;

// A bet with only the fields the filters and texts read.
GameBet bet(const std::string& player, const std::string& direction, double amount, const std::string& source) {
  GameBet b;
  b.player_wxid = player;
  b.direction = direction;
  b.amount = amount;
  b.source_room = source;
  return b;
}

TEST(StatementTexts, OneDecimalRule) {
  // Values round to one decimal, half up: 12.34 gives 12.3, 12.25 gives 12.3 and 99.96 gives 100.
  // A balance of -0.04 shows as 0.
  EXPECT_EQ(statement_text("阿强", 100, 12.34, 12.25, 99.96),
            "@阿强 \n总上：100   总下：12.3\n\n输赢：12.3   余额：100");
  EXPECT_EQ(statement_text("阿强", 0, 0, -7.5, -0.04), "@阿强 \n总上：0   总下：0\n\n输赢：-7.5   余额：0");
}

TEST(StatementTexts, RoundSummaryOfEachPlayKind) {
  const std::vector<GameBet> round = {bet("p1", "大", 50, "R:g1"), bet("p1", "单", 100, "R:g1"),
                                      bet("p1", "小", 12.25, "")};
  const std::vector<const GameBet*> mine = bets_of_player(round, "p1", "R:g1");
  // The balance comes first. Mixed shows both total lines, and each bet follows in order whatever
  // its kind. The total 162.25 shows as 162.3.
  EXPECT_EQ(round_bets_text("阿强", 850, PlayKind::kMixed, mine),
            "@阿强 \n850\n\n单总100  双总0\n小总12.3  大总50\n【单】100\n【大】50\n【小】12.3\n\n总下162.3");
  EXPECT_EQ(round_bets_text("阿强", 850, PlayKind::kBigSmall, mine),
            "@阿强 \n850\n\n小总12.3  大总50\n【单】100\n【大】50\n【小】12.3\n\n总下162.3");
  EXPECT_EQ(round_bets_text("阿强", 850, PlayKind::kOddEven, mine),
            "@阿强 \n850\n\n单总100  双总0\n【单】100\n【大】50\n【小】12.3\n\n总下162.3");
  EXPECT_EQ(round_bets_text("阿强", 0, PlayKind::kOddEven, {}), "@阿强 \n0\n\n单总0  双总0\n\n总下0");
}

TEST(StatementTexts, OnlyTheAskersBetsFromThisRoomCount) {
  // Player ids match exactly, so "P1" is excluded. Rooms match after trimming, and a blank source
  // room counts as this room, keeping round[0] and round[4] as pointers in order.
  const std::vector<GameBet> round = {bet("p1", "单", 100, " R:g1 "), bet("p1", "双", 50, "R:g2"),
                                      bet("p2", "单", 100, "R:g1"), bet("P1", "单", 100, "R:g1"),
                                      bet("p1", "双", 200, " ")};
  const std::vector<const GameBet*> mine = bets_of_player(round, "p1", "R:g1 ");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0], &round[0]);
  EXPECT_EQ(mine[1], &round[4]);
  // Both 单 and 双 bets pass the odd/even filter.
  EXPECT_EQ(odd_even_bets_only({&round[0], &round[1]}).size(), 2u);
}

class Statements : public testing::ChatDbTest {};

TEST_F(Statements, TheStatementOfAPlayerWithAndWithoutRow) {
  // A player without a row gets zeros, named by his id.
  EXPECT_EQ(statement_actions(db(), message("nobody", "", "1"), kRoom),
            (ChatActions{mention(kRoom, "nobody", "@nobody \n总上：0   总下：0\n\n输赢：0   余额：0")}));
  grant(kRoom, "p1", "阿强", 1000);
  EXPECT_EQ(statement_actions(db(), message("p1", "阿强", "1"), kRoom),
            (ChatActions{mention(kRoom, "p1", "@阿强 \n总上：1000   总下：0\n\n输赢：0   余额：1000")}));
}

// The linked-room bet is left out of the summary (总下150), but all three stakes were taken from the
// balance: 1000-250=750.
TEST_F(Statements, TheRoundSummaryReadsTheCurrentIssue) {
  open_game(kRoom, 20);
  grant(kRoom, "p1", "阿强", 1000);
  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "混合"));
  ASSERT_TRUE(store::place_bet(db(), kRoom, "p1", "阿强", "大", 50, 20, "m1", "", kRoom));
  ASSERT_TRUE(store::place_bet(db(), kRoom, "p1", "阿强", "单", 100, 20, "m2", "", kRoom));
  ASSERT_TRUE(store::place_bet(db(), kRoom, "p1", "阿强", "单", 100, 20, "m3", "", "R:linked"));
  EXPECT_EQ(round_bets_actions(db(), message("p1", "阿强", "查"), kRoom),
            (ChatActions{
                mention(kRoom, "p1", "@阿强 \n750\n\n单总100  双总0\n小总0  大总50\n【单】100\n【大】50\n\n总下150")}));
  // Bets of an earlier issue are not the current round's.
  ASSERT_TRUE(store::set_current_issue(db(), kRoom, 21));
  EXPECT_EQ(round_bets_actions(db(), message("p1", "阿强", "查"), kRoom),
            (ChatActions{mention(kRoom, "p1", "@阿强 \n750\n\n单总0  双总0\n小总0  大总0\n\n总下0")}));
}

}  // namespace
}  // namespace zelk
