/*
 * Checks how the store handles rounds left open: it lists the open rounds below an issue, refunds
 * one round's stakes, and looks up stored lottery draws by lottery and issue. Each test sets up
 * rooms, grants and bets through the round fixture before it calls the store.
 */
#include "db/missed_rounds.h"

#include <gtest/gtest.h>

#include "db/ledger_invariant.h"
#include "db/round_fixture.h"
#include "db/bets.h"
#include "db/lottery_draws.h"

namespace zelk {
namespace {

class MissedRoundsTest : public testing::RoundDbTest {};

TEST_F(MissedRoundsTest, OpenRoundsBelowAnIssueComeOldestFirstPerRoom) {
  open_game("R:a", 10);
  open_game("R:b", 10);
  grant("R:a", "u1", 1000);
  grant("R:b", "u2", 1000);
  // Round 7 gets two bets and round 12 equals the issue asked about below, so the query must drop
  // duplicates and the bound itself, which leaves 7 and 9 in ascending order.
  for (std::int64_t round : {12, 7, 9, 7}) ASSERT_TRUE(bet("R:a", "u1", "单", 50, round));
  ASSERT_TRUE(bet("R:b", "u2", "单", 50, 8));
  // The room id is padded with spaces, so the query must trim it before matching.
  EXPECT_EQ(open_rounds_before(db(), " R:a ", 12).value(), (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(open_rounds_before(db(), "R:b", 12).value(), (std::vector<std::int64_t>{8}));
  // The bound is exclusive, so nothing lies below round 7.
  EXPECT_TRUE(open_rounds_before(db(), "R:a", 7).value().empty());
}

TEST_F(MissedRoundsTest, ARefundGivesEveryStakeBackAndKeepsTheMessagesTaken) {
  open_game("R:a", 10);
  grant("R:a", "u1", 1000);
  grant("R:a", "u2", 1000);
  ASSERT_TRUE(bet("R:a", "u1", "单", 100, 7, "m1"));
  ASSERT_TRUE(bet("R:a", "u2", "双", 50, 7, "m2"));
  ASSERT_TRUE(bet("R:a", "u1", "双", 50, 8, "m3"));
  // Refunding round 7 returns 100 + 50 = 150. u1 ends at 1000 - 100 - 50 + 100 = 950 because his
  // round-8 stake stays taken.
  EXPECT_EQ(refund_open_round(db(), "R:a", 7).value(), 150);
  EXPECT_EQ(score("R:a", "u1"), 950);
  EXPECT_EQ(score("R:a", "u2"), 1000);
  EXPECT_TRUE(store::round_bets(db(), "R:a", 7).value().empty());
  EXPECT_EQ(store::round_bets(db(), "R:a", 8).value().size(), 1u);
  // Refunded entries stay in the table, flagged cancelled rather than deleted.
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bet_entries WHERE round_no=7 AND cancelled=1"), 2);
  EXPECT_TRUE(testing::ledger_holds(db()));
}

TEST_F(MissedRoundsTest, AStoredDrawIsFoundByLotteryAndIssue) {
  ASSERT_TRUE(store::insert_draw(db(), 1060, 7, "3,5,7", 3, 15, "单", "2024-03-10 12:00:00"));
  const auto found = store::find_draw(db(), 1060, 7).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->code, "3,5,7");
  EXPECT_EQ(found->sum_num, 15);
  // A draw is found only when both the lottery and the issue match.
  EXPECT_FALSE(store::find_draw(db(), 1058, 7).value());
  EXPECT_FALSE(store::find_draw(db(), 1060, 8).value());
}

}  // namespace
}  // namespace zelk
