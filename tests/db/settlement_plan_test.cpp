/*
 * Checks settlement planning. A SettlementPlan runs in three steps: decide judges each bet against
 * the draw, odds and rake; then the caller fills each player's row; then sum and finish produce
 * one result line per bet, one archive per player and a tally. Stakes whose payout would not fit
 * in a double are given back undecided, and non-number figures end the plan with a fixed error
 * text. Further tests cover correction plans built from stored round details, the payable check on
 * bet figures, and the order in which bet refusals are checked.
 */
#include "db/settlement_plan.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/bet_figures.h"
#include "db/bets.h"
#include "db/game_config.h"

namespace zelk {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// All bets share one room, and the player name is built from the id so tests can check
// winner_name.
GameBet bet_of(const std::string& player, const std::string& direction, double amount) {
  GameBet bet;
  bet.room_wxid = "R:g1";
  bet.player_wxid = player;
  bet.player_name = "name_" + player;
  bet.direction = direction;
  bet.amount = amount;
  bet.source_room = "R:g1";
  return bet;
}

// A round's plan run through its three steps, every player holding a row
// with `balance` (his stakes already debited) and nothing else.
struct PlannedRound {
  SettlementPlan plan;
  Result<void> finished;
};

// Rows are filled after decide because decide is what builds plan.players. A failed decide returns
// at once, with finished holding its error.
PlannedRound plan_round(std::vector<GameBet> bets, std::int64_t number, double odds, double rake_rate,
                        double balance) {
  PlannedRound round;
  round.finished = round.plan.decide(bets, judge_draw(number, DrawMode::kFirstNumber, 3), odds, rake_rate);
  if (!round.finished) return round;
  for (PlayerLedger& p : round.plan.players) {
    p.row.has_row = true;
    p.row.figures.score = balance;
  }
  round.plan.sum(bets);
  round.finished = round.plan.finish(bets);
  return round;
}

// Each case gives the round's inputs and what the first player's row, his given-back flag, the
// plan's given-back total and the number of result lines should come to.
struct SettleCase {
  const char* name;
  std::vector<GameBet> bets;
  std::int64_t number;
  double odds;
  double rake_rate;
  double balance;
  // What the first player's row and the round come to.
  double score;
  double total_bet;
  double total_win;
  std::int64_t rounds;
  bool given_back_player;
  double given_back;
  std::size_t result_lines;
};

class SettlementPlanTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettlementPlanTest, DecidesEachBetAndWhatHisRowBecomes) {
  const SettleCase& c = GetParam();
  PlannedRound round = plan_round(c.bets, c.number, c.odds, c.rake_rate, c.balance);
  ASSERT_TRUE(round.finished) << round.finished.error().full();
  const PlayerLedger& p = round.plan.players.front();
  EXPECT_EQ(p.row.figures.score, c.score);
  EXPECT_EQ(p.row.figures.total_bet, c.total_bet);
  EXPECT_EQ(p.row.figures.total_win, c.total_win);
  EXPECT_EQ(p.row.figures.rounds, c.rounds);
  EXPECT_EQ(p.given_back, c.given_back_player);
  EXPECT_EQ(round.plan.given_back, c.given_back);
  EXPECT_EQ(round.plan.results.size(), c.result_lines);
}

// Loss: 7 is odd, so 双 loses, the score stays at the debited 1000 and total_win is -100.
// UnpayableWin: 1e308 goes back and the lost 100 stays debited, so 0 + 1e308. BeyondADouble: 1e308
// + 5e307 given back = 1.5e308. InfiniteOdds: 10 + 100 + 50 = 160.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettlementPlanTest,
    ::testing::Values(
        // 7 is odd: the win pays (2 - 1) x 100 less the 5% rake back with the stake.
        SettleCase{"Win", {bet_of("p1", "单", 100)}, 7, 2.0, 0.05, 1000, 1195, 100, 95, 1, false, 0, 1},
        SettleCase{"Loss", {bet_of("p1", "双", 100)}, 7, 2.0, 0.05, 1000, 1000, 100, -100, 1, false, 0, 1},
        // (3 - 1) x 1e308 is beyond a double: that bet goes back undecided,
        // the other one of his is settled.
        SettleCase{"UnpayableWinGoesBackAlone",
                   {bet_of("p1", "单", 1e308), bet_of("p1", "双", 100)},
                   7, 3.0, 0, 0, 1e308, 100, -100, 1, false, 1e308, 1},
        // His win would carry his balance beyond a double: all his stakes go back.
        SettleCase{"PlayerBeyondADoubleGetsHisStakesBack",
                   {bet_of("p1", "单", 5e307)}, 7, 2.0, 0, 1e308, 1.5e308, 0, 0, 0, true, 5e307, 0},
        // Odds that are no number decide nothing: every stake goes back.
        SettleCase{"InfiniteOddsGiveEveryStakeBack",
                   {bet_of("p1", "单", 100), bet_of("p1", "双", 50)}, 7, kInf, 0, 10, 160, 0, 0, 0, false, 150, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// prev_score is remaining_score minus that bet's profit: 1200 - 100 = 1100, and 1300 - 50 = 1250.
// Each archive holds one player, with his directions joined by commas, his total profit 100 + 50 =
// 150 and his final balance. win_count counts bets, not players.
TEST(SettlementPlanSteps, LinesCarryEachBetsBalanceInTheRoundsOrder) {
  PlannedRound round =
      plan_round({bet_of("p1", "单", 100), bet_of("p2", "单", 50), bet_of("p1", "大", 50)}, 7, 2.0, 0, 1000);
  ASSERT_TRUE(round.finished);
  const std::vector<RoundResultLine>& lines = round.plan.results;
  ASSERT_EQ(lines.size(), 3u);
  // 7 is odd and big: p1 is paid 200 on 单, then 100 on 大 from where 单 left him.
  EXPECT_EQ(lines[0].prev_score, 1100);
  EXPECT_EQ(lines[0].remaining_score, 1200);
  EXPECT_EQ(lines[1].player_wxid, "p2");
  EXPECT_EQ(lines[1].remaining_score, 1100);
  EXPECT_EQ(lines[2].prev_score, 1250);
  EXPECT_EQ(lines[2].remaining_score, 1300);
  ASSERT_EQ(round.plan.archives.size(), 2u);
  EXPECT_EQ(round.plan.archives[0].direction, "单,大");
  EXPECT_EQ(round.plan.archives[0].delta, 150);
  EXPECT_EQ(round.plan.archives[0].balance_after, 1300);
  EXPECT_EQ(round.plan.tally.win_count, 3);
}

// A NaN stake fails decide with kSettleBadAmount, before any row is needed.
TEST(SettlementPlanSteps, AStakeThatIsNoNumberStopsTheRound) {
  SettlementPlan plan;
  auto decided = plan.decide({bet_of("p1", "单", kNaN)}, judge_draw(7, DrawMode::kFirstNumber, 3), 2.0, 0);
  ASSERT_FALSE(decided);
  EXPECT_EQ(decided.error().full(), kSettleBadAmount);
}

// Only the winner p1 is marked credited, with his name, so a row can be made for the payout.
TEST(SettlementPlanSteps, APaidPlayerWithoutARowIsMarkedForOne) {
  SettlementPlan plan;
  ASSERT_TRUE(plan.decide({bet_of("p1", "单", 100), bet_of("p2", "双", 100)}, judge_draw(7, DrawMode::kFirstNumber, 3), 2.0, 0));
  ASSERT_EQ(plan.players.size(), 2u);
  EXPECT_TRUE(plan.players[0].credited);
  EXPECT_EQ(plan.players[0].winner_name, "name_p1");
  EXPECT_FALSE(plan.players[1].credited);  // a loser's missing row stays missing
}

StoredRoundDetails stored_of(std::vector<RoundDetailResult> results) {
  StoredRoundDetails details;
  details.results = std::move(results);
  return details;
}

// has_wxid is always set, so the correction test's "no player" line is the one with an empty id.
RoundDetailResult stored_line(const std::string& player, const std::string& direction, double bet, double delta) {
  RoundDetailResult r;
  r.has_wxid = true;
  r.player_wxid = player;
  r.player_name = "name_" + player;
  r.direction = direction;
  r.bet = bet;
  r.delta = delta;
  return r;
}

// diff is the new delta minus the stored one: -100 - 95 = -195 for p1, and 95 - (-100) = 195 for
// p2. moves is set only when diff is nonzero. The tally counts the corrected results.
TEST(CorrectionPlan, AFlippedResultMovesByTheDifference) {
  // Settled at 7 (单 won 95 at a 5% rake), corrected to 4: 单 loses.
  auto plan = plan_correction(stored_of({stored_line("p1", "单", 100, 95), stored_line("p2", "双", 100, -100),
                                         stored_line("p3", "大", 100, -100), stored_line("", "单", 100, 95),
                                         stored_line("p4", "单", 0, 0)}),
                              judge_draw(4, DrawMode::kFirstNumber, 3), 2.0, 0.05);
  ASSERT_TRUE(plan) << plan.error().full();
  ASSERT_EQ(plan->lines.size(), 3u);  // no player, no stake: no line
  EXPECT_EQ(plan->lines[0].result.delta, -100);
  EXPECT_EQ(plan->lines[0].diff, -195);
  EXPECT_TRUE(plan->lines[0].moves);
  EXPECT_EQ(plan->lines[1].result.delta, 95);
  EXPECT_EQ(plan->lines[1].diff, 195);
  EXPECT_TRUE(plan->lines[1].moves);
  EXPECT_EQ(plan->lines[2].diff, 0);  // 4 is small: 大 lost before and loses again
  EXPECT_FALSE(plan->lines[2].moves);
  EXPECT_EQ(plan->tally.win_count, 1);
  EXPECT_EQ(plan->tally.lose_count, 2);
}

// An infinite odds or rate, a payout of (3 - 1) x 1e308 that overflows, and a NaN stake each
// refuse the whole correction.
TEST(CorrectionPlan, FiguresThatAreNoNumberAreRefused) {
  const StoredRoundDetails one = stored_of({stored_line("p1", "单", 100, 95)});
  for (const auto& [odds, rate] : {std::pair{kInf, 0.0}, std::pair{2.0, kInf}}) {
    auto plan = plan_correction(one, judge_draw(4, DrawMode::kFirstNumber, 3), odds, rate);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().full(), kResettleBadAmount);
  }
  auto overflow = plan_correction(stored_of({stored_line("p1", "单", 1e308, 0)}), judge_draw(7, DrawMode::kFirstNumber, 3), 3.0, 0);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().full(), kResettleBadAmount);
  auto bad_stake = plan_correction(stored_of({stored_line("p1", "单", kNaN, 0)}), judge_draw(7, DrawMode::kFirstNumber, 3), 2.0, 0);
  EXPECT_FALSE(bad_stake);
}

// (3 - 1) x 1e308 overflows a double, while (1.5 - 1) x 1e308 and a 1.5e308 total still fit.
TEST(BetFigures, PayableNeedsNumbersForOddsRateAndEveryFigure) {
  struct Case {
    double stake, odds, rate;
    bool payable;
  };
  for (const Case& c : {Case{100, 2.0, 0.05, true}, Case{100, kInf, 0, false}, Case{100, 2.0, kInf, false},
                        Case{100, 2.0, kNaN, true},  // a rate that is no number takes no rake
                        Case{1e308, 3.0, 0, false}, Case{1e308, 1.5, 0, true}}) {
    EXPECT_EQ(payable(bet_figures(c.stake, true, c.odds, c.rate), c.odds, c.rate), c.payable)
        << c.stake << " " << c.odds << " " << c.rate;
  }
}

// For the room, the game being off comes first, then the lock, then a missing issue (0). For a
// stake, the direction is checked before the amount, then that the payout is finite, then zero or
// unknown, then the unit, then min and max. The huge-odds case shows an overflowing payout is
// refused even with no max. balance_refusal shows the balance as a whole number, so 99.6 prints as
// 100.
TEST(BetRules, RefusalsInTheOrderTheyAreChecked) {
  GameConfig config;
  config.enabled = true;
  config.bet_min = 100;
  config.bet_max = 1000;
  EXPECT_EQ(room_bet_refusal(config, 1), std::nullopt);
  EXPECT_EQ(room_bet_refusal(config, 0), kBetNoIssue);
  GameConfig locked = config;
  locked.betting_locked = true;
  EXPECT_EQ(room_bet_refusal(locked, 1), kBetClosed);
  GameConfig off = locked;
  off.enabled = false;
  EXPECT_EQ(room_bet_refusal(off, 0), kBetGameOff);

  struct Case {
    const char* direction;
    double amount;
    bool known;
    std::optional<std::string> refusal;
  };
  for (const Case& c : {
           Case{"单", 100, true, std::nullopt},
           Case{"左", kNaN, true, kBetBadDirection},
           Case{"单", kNaN, true, kBetBadAmount},
           Case{"单", 1e308, true, kBetBadAmount},  // a win would pay more than a double holds
           Case{"单", 0, true, kBetInvalid},
           Case{"单", 100, false, kBetInvalid},
           Case{"单", 175, true, bet_not_unit_text()},
           Case{"单", 50, true, "投注 50 低于最小限额 100"},
           Case{"单", 1050, true, "投注 1050 超过最大限额 1000"},
       }) {
    EXPECT_EQ(stake_refusal(config, c.direction, c.amount, c.known), c.refusal) << c.direction << c.amount;
  }
  GameConfig huge_odds = config;
  huge_odds.odds = 1e308;
  huge_odds.bet_max = 0;
  EXPECT_EQ(stake_refusal(huge_odds, "双", 100, true), kBetBadAmount);
  EXPECT_TRUE(payout_is_finite(config, 100));

  EXPECT_EQ(balance_refusal(100, 100), std::nullopt);
  EXPECT_EQ(balance_refusal(150, 99.6), "余额不足：当前 100，本次需 150");
}

}  // namespace
}  // namespace zelk
