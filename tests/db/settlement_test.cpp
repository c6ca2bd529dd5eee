/*
 * Exercises round settlement against a real store built by the RoundDbTest fixture. Each test
 * opens a round, grants points and places stakes through the fixture's helpers, then runs
 * store::settle_round. It then checks balances, player totals, the win archive, the stored round
 * and its JSON details. Whole-store snapshots taken before and after show that a refused or failed
 * settlement changes nothing, and ledger_holds confirms the ledger still balances. The pure rule
 * helpers the settlement relies on (words, odds, per-bet figures and hedge totals) are tested
 * apart, without a store.
 */
#include "db/settlement.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/ledger_invariant.h"
#include "db/players.h"
#include "db/round_fixture.h"
#include "db/rounds.h"
#include "db/settings.h"

namespace zelk {
namespace {

using testing::ledger_holds;
using testing::RoundDbTest;

constexpr const char* kRoom = "g1";
// A player's balance is shared between kRoom and kOtherRoom: points granted in one show in the
// other, as the deleted-row and past-any-number tests check.
constexpr const char* kOtherRoom = "g2";
// kDice follows kRoom's play kind: the empty dice test changes the kind through kRoom and the dice
// round is judged by it.
constexpr const char* kDice = "g1#dice";
constexpr std::int64_t kRound = 100;

class SettlementTest : public RoundDbTest {
 protected:
  // Four players in kRoom, round kRound: 阿强 on 单 and 大 (from two rooms),
  // 小"明 on 双, 老王 on a word that is no direction, Big 1e16 on 小.
  void mixed_round() {
    open_game(kRoom, kRound);
    grant(kRoom, "wx_a", 1000);
    grant(kRoom, "wx_b", 500);
    grant(kRoom, "wx_c", 100);
    grant(kRoom, "wx_d", 1e16);
    stake(kRoom, kRound, "wx_a", "阿强", "单", 300, kRoom, 1);
    stake(kRoom, kRound, "wx_b", "小\"明", "双", 100, kRoom, 2);
    stake(kRoom, kRound, "wx_a", "阿强", "大", 50, kOtherRoom, 3);
    stake(kRoom, kRound, "wx_c", "老王", "龙", 20, kRoom, 4);
    stake(kRoom, kRound, "wx_d", "Big", "小", 1e16, kRoom, 5);
  }

  // Passes a fixed draw time and false as the last flag. An error fails the test and yields an
  // empty RoundSettlement, which tests read as false, the same as when nothing was settled.
  RoundSettlement settle(const std::string& room, std::int64_t round_no, std::int64_t n,
                         const std::string& code = "7,3,5") {
    auto settled = store::settle_round(db(), room, round_no, n, code, "2024-05-01 12:00:00", false);
    EXPECT_TRUE(settled) << settled.error().full();
    return settled ? *settled : RoundSettlement{};
  }
};

// The expected details for mixed_round drawn as 7, with keys in sorted order. 7 gives 单, and 大
// because 7 ≥ 5. At odds 2.0 and a 5% rake, 300 on 单 wins 300 gross, 15 rake, delta 285.
// prev_score is the balance before that bet's stake came off (650 + 300 = 950), and
// remaining_score adds the 585 credit. hedge_amount is |300−100| + |1e16−50|; hedge_rake is 5% of
// each pair's smaller side, (100+50)×0.05 = 7.5.
constexpr const char* kMixedDetails = R"({
  "big_total": 50.0,
  "bs_win": "大",
  "code": "7,3,5",
  "dan_total": 300.0,
  "dan_win": "单",
  "draw_time": "2024-05-01 12:00:00",
  "first_num": 7,
  "hedge_amount": 1.000000000000015e16,
  "hedge_rake": 7.5,
  "issue": 100,
  "lose_count": 3,
  "odds": 2.0,
  "results": [
    {
      "bet": 300.0,
      "delta": 285.0,
      "direction": "单",
      "haul_water": 0.0,
      "natural_water": 15.0,
      "player_name": "阿强",
      "player_wxid": "wx_a",
      "prev_score": 950.0,
      "rake": 15.0,
      "remaining_score": 1235.0,
      "source_room": "g1",
      "won": true
    },
    {
      "bet": 100.0,
      "delta": -100.0,
      "direction": "双",
      "haul_water": 0.0,
      "natural_water": 0.0,
      "player_name": "小\"明",
      "player_wxid": "wx_b",
      "prev_score": 500.0,
      "rake": 0.0,
      "remaining_score": 400.0,
      "source_room": "g1",
      "won": false
    },
    {
      "bet": 50.0,
      "delta": 47.5,
      "direction": "大",
      "haul_water": 0.0,
      "natural_water": 2.5,
      "player_name": "阿强",
      "player_wxid": "wx_a",
      "prev_score": 1285.0,
      "rake": 2.5,
      "remaining_score": 1332.5,
      "source_room": "g2",
      "won": true
    },
    {
      "bet": 20.0,
      "delta": -20.0,
      "direction": "龙",
      "haul_water": 0.0,
      "natural_water": 0.0,
      "player_name": "老王",
      "player_wxid": "wx_c",
      "prev_score": 100.0,
      "rake": 0.0,
      "remaining_score": 80.0,
      "source_room": "g1",
      "won": false
    },
    {
      "bet": 1e16,
      "delta": -1e16,
      "direction": "小",
      "haul_water": 0.0,
      "natural_water": 0.0,
      "player_name": "Big",
      "player_wxid": "wx_d",
      "prev_score": 1e16,
      "rake": 0.0,
      "remaining_score": 0.0,
      "source_room": "g1",
      "won": false
    }
  ],
  "shuang_total": 100.0,
  "small_total": 1e16,
  "total_bet": 1.000000000000047e16,
  "total_payout": 682.5,
  "total_rake": 17.5,
  "win_count": 2,
  "win_direction": "单"
})";

TEST_F(SettlementTest, MixedRoundCreditsWinnersAndStoresItsExactDetails) {
  mixed_round();
  const std::int64_t before = now_ts();
  // The room is given with spaces around it and is stored trimmed: room_wxid comes back as kRoom.
  const RoundSettlement round = settle(" g1 ", kRound, 7);
  ASSERT_TRUE(round);

  EXPECT_EQ(round->detail_json, kMixedDetails);
  EXPECT_EQ(round->room_wxid, kRoom);
  EXPECT_EQ(round->round_no, kRound);
  EXPECT_EQ(round->red_packet_id, 0);
  EXPECT_EQ(round->banker_wxid, "");
  // banker_amount holds the number the round was settled by, banker_hand the winning word.
  EXPECT_EQ(round->banker_amount, 7);
  EXPECT_EQ(round->banker_digits, "7,3,5");
  EXPECT_EQ(round->banker_hand, "单");
  EXPECT_EQ(round->session_no, 1);
  EXPECT_EQ(round->display_issue, kRound);
  EXPECT_GE(round->create_time, before);

  // 阿强 won both bets: 585 + 97.5 back on 650; his totals count both bets,
  // and so does his row in the other room of the kind.
  EXPECT_EQ(score(kRoom, "wx_a"), 1332.5);
  // total_bet 350 = 300 + 50; total_win 332.5 = 285 + 47.5, the sum of both deltas.
  EXPECT_EQ(column(kRoom, "wx_a", "total_bet"), 350);
  EXPECT_EQ(column(kRoom, "wx_a", "total_win"), 332.5);
  EXPECT_EQ(column(kRoom, "wx_a", "rounds"), 2);
  EXPECT_EQ(column(kRoom, "wx_a", "lifetime_rounds"), 2);
  EXPECT_EQ(score(kRoom, "wx_b"), 400);
  EXPECT_EQ(column(kRoom, "wx_b", "total_win"), -100);
  // Big's whole 1e16 is lost, leaving exactly 0.
  EXPECT_EQ(score(kRoom, "wx_d"), 0);

  auto archive = store::list_win_archive(db(), kRoom, std::nullopt, 100);
  ASSERT_TRUE(archive) << archive.error().full();
  ASSERT_EQ(archive->size(), 4u) << "one row per player and round";
  // Five bets give four rows because wx_a's two bets merge: directions joined as "单,大", with bet,
  // delta and rake summed.
  const WinArchiveEntry* a = nullptr;
  for (const auto& e : *archive) {
    EXPECT_EQ(e.create_time, round->create_time) << "the start-up backfill keys rows by the round's time";
    EXPECT_EQ(e.kind, "settle");
    EXPECT_EQ(e.win_dir, "单");
    EXPECT_EQ(e.draw_code, "7,3,5");
    if (e.player_wxid == "wx_a") a = &e;
  }
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->direction, "单,大");
  EXPECT_EQ(a->bet_amount, 350);
  EXPECT_EQ(a->delta, 332.5);
  EXPECT_EQ(a->rake, 17.5);
  EXPECT_TRUE(a->won);
  EXPECT_EQ(a->balance_after, 1332.5);
  EXPECT_EQ(a->display_issue, kRound);

  // Settling removes the round's bets and their entries.
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bets"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bet_entries"), 0);
  EXPECT_TRUE(ledger_holds(db()));

  // Stored once: the same round has no bets left to settle.
  const std::string settled_state = snapshot();
  // The second attempt finds no bets, returns empty and leaves the snapshot as it was.
  EXPECT_FALSE(settle(kRoom, kRound, 7));
  EXPECT_EQ(snapshot(), settled_state);
}

// The records of taken messages a settlement prunes are found through the
// room's time index: by the round's index the prune would visit every record
// the room keeps, however few are old. Asked of the statement the settlement
// really runs, as SQLite plans it.
TEST_F(SettlementTest, ThePruneOfTakenMessagesGoesByTheirTime) {
  mixed_round();
  // run receives the SQL text of each statement as it starts. The lambda captures nothing, so it
  // converts to the plain callback sqlite3_trace_v2 takes.
  std::vector<std::string> run;
  const auto trace = [](unsigned, void* into, void* stmt, void*) {
    static_cast<std::vector<std::string>*>(into)->emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  };
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    sqlite3_trace_v2(l.conn().getHandle(), SQLITE_TRACE_STMT, trace, &run);
    return {};
  }));
  settle(kRoom, kRound, 7);
  std::vector<std::string> plan;
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    // Tracing goes off before the EXPLAIN statements run; otherwise they would be appended to run
    // while the loop iterates it.
    sqlite3_trace_v2(l.conn().getHandle(), 0, nullptr, nullptr);
    for (const std::string& sql : run) {
      if (!sql.starts_with("DELETE FROM game_bet_entries")) continue;
      // Column 3 of an EXPLAIN QUERY PLAN row is its detail text.
      SQLite::Statement q(l.conn(), "EXPLAIN QUERY PLAN " + sql);
      while (q.executeStep()) plan.push_back(q.getColumn(3).getString());
    }
    return {};
  }));
  // Exactly one DELETE on game_bet_entries ran, and SQLite plans it as a single index search.
  ASSERT_EQ(plan.size(), 1u) << "one prune, one step";
  EXPECT_NE(plan[0].find("idx_game_bet_entries_room_time (room_wxid=? AND create_time<?)"), std::string::npos)
      << plan[0];
}

TEST_F(SettlementTest, EmptyDiceRoundIsRecordedAndASecondSettlementReplacesIt) {
  // A dice round with no bets still settles and stores details, where the lottery round in the
  // next test is refused.
  open_game(kDice, 3);
  // The number 6 is passed apart from the code "6红". The default odd/even kind makes 双 the winning
  // direction, while 6 ≥ 5 still gives 大 for bs_win.
  const RoundSettlement round = settle(kDice, 3, 6, "6红");
  ASSERT_TRUE(round);
  EXPECT_EQ(round->detail_json, R"({
  "big_total": 0.0,
  "bs_win": "大",
  "code": "6红",
  "dan_total": 0.0,
  "dan_win": "双",
  "draw_time": "2024-05-01 12:00:00",
  "first_num": 6,
  "hedge_amount": 0.0,
  "hedge_rake": 0.0,
  "issue": 3,
  "lose_count": 0,
  "odds": 2.0,
  "results": [],
  "shuang_total": 0.0,
  "small_total": 0.0,
  "total_bet": 0.0,
  "total_payout": 0.0,
  "total_rake": 0.0,
  "win_count": 0,
  "win_direction": "双"
})");
  EXPECT_EQ(round->banker_hand, "双");
  EXPECT_EQ(round->display_issue, 3);

  grant(kDice, "wx_a", 100);
  stake(kDice, 3, "wx_a", "阿强", "大", 50, kDice, 1);
  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "大小"));  // the dice room follows its base room's kind
  // Settling the same dice round again, now with a bet and the kind 大小, rewrites the stored round
  // in place (same id). 5 is 大 outside sum mode.
  const RoundSettlement again = settle(kDice, 3, 5, "5白");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, round->id);
  EXPECT_EQ(again->banker_digits, "5白");
  EXPECT_EQ(again->banker_hand, "大");
  const auto details = nlohmann::json::parse(again->detail_json);
  EXPECT_EQ(details["win_direction"], "大");
  EXPECT_EQ(details["results"].size(), 1u);
  // 100 − 50 stake + 50 × 2 − 2.5 rake = 147.5.
  EXPECT_EQ(score(kDice, "wx_a"), 147.5);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(SettlementTest, NothingIsSettledWhenTheGameIsOffOrALotteryRoundHasNoBets) {
  open_game(kRoom, kRound);
  grant(kRoom, "wx_a", 100);
  stake(kRoom, kRound, "wx_a", "阿强", "单", 50, kRoom, 1);
  // With the game disabled, the settlement is refused and the store stays as it was.
  sql("UPDATE game_configs SET enabled=0 WHERE room_wxid='g1'");
  const std::string off = snapshot();
  EXPECT_FALSE(settle(kRoom, kRound, 7));
  EXPECT_EQ(snapshot(), off);

  sql("UPDATE game_configs SET enabled=1 WHERE room_wxid='g1'");
  const std::string on = snapshot();
  // kRound + 1 has no bets in this lottery room, so it is refused and no round is stored.
  EXPECT_FALSE(settle(kRoom, kRound + 1, 7));
  EXPECT_EQ(snapshot(), on);
}

TEST(SettlementRulesTest, WordsThresholdsAndOutcomes) {
  const struct {
    std::int64_t n;
    bool sum_mode;
    const char* parity;
    const char* size;
  } words[] = {{5, false, "单", "大"}, {4, false, "双", "小"}, {0, false, "双", "小"},
               {14, true, "双", "大"}, {13, true, "单", "小"}, {9, true, "单", "小"}};
  // Outside sum mode 大 starts at 5, in it at 14: 13 summed is 小, 14 is 大.
  for (const auto& w : words) {
    EXPECT_EQ(parity_word(w.n), w.parity) << w.n;
    EXPECT_EQ(size_word(w.n, w.sum_mode), w.size) << w.n;
    // The 大小 kind reports the size word; the mixed and odd/even kinds both report the parity word.
    EXPECT_EQ(round_result_word(PlayKind::kBigSmall, w.n, w.sum_mode), w.size) << w.n;
    EXPECT_EQ(round_result_word(PlayKind::kMixed, w.n, w.sum_mode), w.parity) << w.n;
    EXPECT_EQ(round_result_word(PlayKind::kOddEven, w.n, w.sum_mode), w.parity) << w.n;
    EXPECT_TRUE(bet_wins(w.parity, w.n, w.sum_mode));
    EXPECT_TRUE(bet_wins(w.size, w.n, w.sum_mode));
    EXPECT_FALSE(bet_wins(std::string(w.parity) == "单" ? "双" : "单", w.n, w.sum_mode));
    EXPECT_FALSE(bet_wins(std::string(w.size) == "大" ? "小" : "大", w.n, w.sum_mode));
    EXPECT_FALSE(bet_wins("龙", w.n, w.sum_mode));
    // A direction is matched exactly, so a leading space never wins.
    EXPECT_FALSE(bet_wins(" 单", w.n, w.sum_mode));
  }
}

TEST(SettlementRulesTest, FiguresOfOneBetAndTheHedge) {
  // Odds of zero, negative or NaN fall back to 2.0; positive odds are used as given.
  EXPECT_EQ(effective_odds(0), 2.0);
  EXPECT_EQ(effective_odds(-1), 2.0);
  EXPECT_EQ(effective_odds(std::nan("")), 2.0);
  EXPECT_EQ(effective_odds(1.95), 1.95);

  // 100 won at 2.0 with a 5% rate: gross 100, rake 5, delta 95, credit = stake + delta = 195.
  const BetFigures won = bet_figures(100, true, effective_odds(0), 0.05);
  EXPECT_EQ(won.gross, 100);
  EXPECT_EQ(won.rake, 5);
  EXPECT_EQ(won.delta, 95);
  EXPECT_EQ(won.credit, 195);
  // A lost bet has a delta of the whole stake and is neither credited nor raked.
  const BetFigures lost = bet_figures(100, false, 2.0, 0.05);
  EXPECT_EQ(lost.delta, -100);
  EXPECT_EQ(lost.credit, 0);
  EXPECT_EQ(lost.rake, 0);
  EXPECT_EQ(bet_figures(100, true, 2.0, 0).rake, 0);
  // A negative rate takes no rake: the full 200 is credited.
  EXPECT_EQ(bet_figures(100, true, 2.0, -0.1).credit, 200);

  PairTotals pairs;
  pairs.add("单", 300);
  pairs.add("双", 100);
  pairs.add("大", 80);
  pairs.add("龙", 1000);
  // 280 = |300 − 100| + |80 − 0|; 龙 belongs to no pair and is left out.
  EXPECT_EQ(pairs.hedge_amount(), 280);
  // 5 = 0.05 × min(300, 100); the 大/小 pair adds nothing while 小 is 0.
  EXPECT_EQ(pairs.hedge_rake(0.05), 5) << "a pair with one side at 0 adds nothing";
  EXPECT_EQ(pairs.hedge_rake(0), 0);
  pairs.add("小", 0.000001);
  EXPECT_EQ(pairs.hedge_rake(0.05), 5) << "a side of 0.000001 or less adds nothing";
}

TEST_F(SettlementTest, WinnerWhoseRowWasDeletedKeepsTheBalanceOfHisOtherRooms) {
  open_game(kRoom, kRound);
  grant(kRoom, "wx_a", 1000);
  grant(kRoom, "wx_b", 1000);
  // The g2 rows share each player's balance, so deleting the g1 rows below does not lose the 900
  // left after the stakes.
  ASSERT_TRUE(store::ensure_player(db(), kOtherRoom, "wx_a", "阿强"));
  ASSERT_TRUE(store::ensure_player(db(), kOtherRoom, "wx_b", "小明"));
  stake(kRoom, kRound, "wx_a", "阿强", "单", 100, kRoom, 1);
  stake(kRoom, kRound, "wx_b", "小明", "双", 100, kRoom, 2);
  ASSERT_TRUE(store::delete_player(db(), kRoom, "wx_a"));
  ASSERT_TRUE(store::delete_player(db(), kRoom, "wx_b"));

  const RoundSettlement round = settle(kRoom, kRound, 1);
  ASSERT_TRUE(round);
  // The winner's row comes back with the 900 he holds in g2, plus 195.
  EXPECT_EQ(score(kRoom, "wx_a"), 1095);
  EXPECT_EQ(score(kOtherRoom, "wx_a"), 1095);
  EXPECT_EQ(text_column(kRoom, "wx_a", "player_name"), "阿强");
  // The loser's stake is already gone; nothing brings his row back.
  EXPECT_FALSE(has_row(kRoom, "wx_b"));
  EXPECT_EQ(score(kOtherRoom, "wx_b"), 900);

  const auto details = nlohmann::json::parse(round->detail_json);
  // The winner's prev_score, 900 + 100, comes from the balance held in g2.
  EXPECT_EQ(details["results"][0]["prev_score"], 1000.0);
  EXPECT_EQ(details["results"][0]["remaining_score"], 1095.0);
  // The loser has no row, so the details show only his stake as prev_score and 0 remaining.
  EXPECT_EQ(details["results"][1]["prev_score"], 100.0);
  EXPECT_EQ(details["results"][1]["remaining_score"], 0.0);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(SettlementTest, AFailurePartWayLeavesBalancesBetsAndRoundsAsBefore) {
  // Each trigger aborts a different step: the archive insert for wx_c, the balance update for
  // wx_b, the round insert, and the entry prune.
  const char* failures[] = {
      "CREATE TEMP TRIGGER fail BEFORE INSERT ON game_win_archive WHEN NEW.player_wxid='wx_c' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TEMP TRIGGER fail BEFORE UPDATE ON game_players WHEN NEW.player_wxid='wx_b' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TEMP TRIGGER fail BEFORE INSERT ON game_rounds BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TEMP TRIGGER fail BEFORE DELETE ON game_bet_entries BEGIN SELECT RAISE(ABORT, 'injected'); END",
  };
  mixed_round();
  const std::string before = snapshot();
  for (const char* failure : failures) {
    sql(failure);
    // The returned error text is the trigger's RAISE message.
    auto settled = store::settle_round(db(), kRoom, kRound, 7, "7,3,5", "", false);
    ASSERT_FALSE(settled) << failure;
    EXPECT_EQ(settled.error().full(), "injected");
    sql("DROP TRIGGER temp.fail");
    // The snapshot matches after every failure, so writes made before the abort are undone.
    EXPECT_EQ(snapshot(), before) << failure;
  }
  // Once the trigger is dropped, the same round settles normally.
  EXPECT_TRUE(settle(kRoom, kRound, 7));
  EXPECT_TRUE(ledger_holds(db()));
}

// Odds or a rate that are no number decide nothing soundly: the stakes go
// back and the round is stored, so no stake stays open; a stake that is no
// number could not even be given back and is refused.
TEST_F(SettlementTest, OddsOrARateThatIsNotFiniteGivesTheStakesBack) {
  const struct {
    const char* breaks;
    bool settles;
  } cases[] = {
      {"UPDATE game_configs SET odds=9e999 WHERE room_wxid='g1'", true},
      {"UPDATE game_configs SET rake_rate=9e999 WHERE room_wxid='g1'", true},
      {"UPDATE game_bets SET amount=9e999", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.breaks);
    // Each case starts from its own fresh store so no earlier case leaks in.
    fresh_store("unfinite" + std::to_string(i++));
    open_game(kRoom, kRound);
    grant(kRoom, "wx_a", 1000);
    stake(kRoom, kRound, "wx_a", "阿强", "单", 100, kRoom, 1);
    sql(c.breaks);
    const std::string broken = snapshot();
    auto settled = store::settle_round(db(), kRoom, kRound, 7, "7", "", false);
    if (!c.settles) {
      ASSERT_FALSE(settled);
      // A non-finite stake cannot be returned, so the settlement is refused with kSettleBadAmount
      // and nothing is written.
      EXPECT_EQ(settled.error().full(), kSettleBadAmount);
      EXPECT_EQ(snapshot(), broken);
      continue;
    }
    ASSERT_TRUE(settled) << settled.error().full();
    ASSERT_TRUE(*settled);
    // The 100 stake is returned in full: the balance goes back to 1000, with no archive rows and
    // no results.
    EXPECT_EQ((*settled)->given_back, 100);
    EXPECT_EQ(score(kRoom, "wx_a"), 1000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM game_bets"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM game_win_archive"), 0);
    EXPECT_EQ(nlohmann::json::parse((*settled)->detail_json)["results"].size(), 0u);
    EXPECT_TRUE(ledger_holds(db()));
  }
}

// A win the round cannot pay in a finite number of points (a stake taken
// before its odds were raised): that stake alone goes back, his other bets
// and everyone else's are settled, and the settlement says how much it gave
// back so that the group is told.
TEST_F(SettlementTest, OnlyTheStakeThatCannotBePaidIsGivenBack) {
  open_game(kRoom, kRound);
  sql("UPDATE game_configs SET rake_rate=0");
  const double big = std::ldexp(1.0, 1023);  // its win of 2 x big is past the largest double
  // funds = 1.5 × big, so staking big leaves 2^1022.
  const double funds = big + std::ldexp(1.0, 1022);
  grant(kRoom, "wx_big", funds);
  grant(kRoom, "wx_a", 1000);
  stake(kRoom, kRound, "wx_big", "Big", "单", big, kRoom, 1);
  stake(kRoom, kRound, "wx_big", "Big", "双", 100, kRoom, 2);
  stake(kRoom, kRound, "wx_a", "阿强", "单", 100, kRoom, 3);

  const RoundSettlement round = settle(kRoom, kRound, 7);
  ASSERT_TRUE(round);
  EXPECT_EQ(round->given_back, big);
  // The expected value is written in the settlement's order of double operations, so both round
  // alike at this magnitude.
  EXPECT_EQ(score(kRoom, "wx_big"), ((funds - big) - 100) + big) << "the lost 双 100 stands";
  // wx_a's 单 100 at 2.0 with no rake is credited 200 on a 100 stake.
  EXPECT_EQ(score(kRoom, "wx_a"), 1000 + 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bets"), 0);
  const auto details = nlohmann::json::parse(round->detail_json);
  // total_bet 200 counts the two settled bets and leaves out the stake given back.
  EXPECT_EQ(details["total_bet"], 200.0);
  EXPECT_EQ(details["results"].size(), 2u);
  EXPECT_TRUE(ledger_holds(db()));
  auto stored = store::list_rounds(db(), kRoom, 1);
  ASSERT_TRUE(stored && stored->size() == 1);
  // given_back lives only in the returned settlement; the stored round reads 0.
  EXPECT_EQ(stored->front().given_back, 0) << "not stored";
}

// Bets keep coming while the round is settled: each is either in the
// settled round or refused, and none is lost between the two.
TEST_F(SettlementTest, ABetPlacedMeanwhileIsSettledOrRefusedButNeverLost) {
  open_game(kRoom, kRound);
  constexpr int kPlayers = 4;
  for (int p = 0; p < kPlayers; ++p) grant(kRoom, "wx_" + std::to_string(p), 1e6);

  // placed counts accepted bets, so the settlement starts only after 20 are in and races later
  // ones.
  std::atomic<int> placed{0};
  // Only the bettor thread writes accepted; the main thread reads it after join, which orders the
  // accesses.
  double accepted = 0;
  std::thread bettor([&] {
    for (int i = 0;; ++i) {
      auto bet = store::place_bet(db(), kRoom, "wx_" + std::to_string(i % kPlayers), "p", i % 2 ? "单" : "大", 50, kRound,
                                "m" + std::to_string(i), "", "");
      if (!bet) {
        // The only refusal allowed is kBetClosed once the round is settled, after which the thread
        // stops.
        EXPECT_EQ(bet.error().full(), kBetClosed);
        return;
      }
      accepted += 50;
      placed.fetch_add(1);
    }
  });
  while (placed.load() < 20) std::this_thread::yield();
  const RoundSettlement round = settle(kRoom, kRound, 3);
  bettor.join();

  ASSERT_TRUE(round);
  const auto details = nlohmann::json::parse(round->detail_json);
  // The settled total equals every accepted stake: no bet is lost between acceptance and
  // settlement.
  EXPECT_EQ(details["total_bet"].get<double>(), accepted);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bets"), 0);
  EXPECT_TRUE(ledger_holds(db()));
}

// A win that would take a balance past the largest double: that player gets
// his stake back, and the round settles for everyone else instead of being
// refused for ever with all their stakes held.
TEST_F(SettlementTest, APlayerTheRoundWouldCarryPastAnyNumberGetsHisStakeBack) {
  open_game(kRoom, kRound);
  sql("UPDATE game_configs SET odds=10, rake_rate=0");
  // The grant of 8 × stake_big is 200 × 2^1016, below the largest double near 256 × 2^1016. After
  // the stake it is 175 × 2^1016, and a win at odds 10 would add 250 × 2^1016, past any double.
  const double stake_big = std::ldexp(25.0, 1016);  // a multiple of 50, exact in every sum below
  grant(kRoom, "wx_big", 8 * stake_big);
  grant(kRoom, "wx_a", 1000);
  ASSERT_TRUE(store::ensure_player(db(), kOtherRoom, "wx_big", ""));
  stake(kRoom, kRound, "wx_big", "Big", "单", stake_big, kRoom, 1);
  stake(kRoom, kRound, "wx_a", "阿强", "单", 100, kRoom, 2);
  stake(kRoom, kRound, "wx_a", "阿强", "双", 50, kRoom, 3);

  const RoundSettlement round = settle(kRoom, kRound, 7);
  ASSERT_TRUE(round);
  for (const char* room : {kRoom, kOtherRoom}) {
    // The balance in both rooms returns to the full grant, and total_bet stays 0 as if the bet
    // never counted.
    EXPECT_EQ(score(room, "wx_big"), 8 * stake_big) << room;
    EXPECT_EQ(column(room, "wx_big", "total_bet"), 0) << room;
  }
  // 100 on 单 at odds 10 with no rake nets +900; the 50 on 双 is lost.
  EXPECT_EQ(score(kRoom, "wx_a"), 1000 + 900 - 50);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_bets"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_win_archive WHERE player_wxid='wx_big'"), 0);
  const auto details = nlohmann::json::parse(round->detail_json);
  // total_bet and dan_total leave out Big's given-back stake.
  EXPECT_EQ(details["total_bet"], 150.0);
  EXPECT_EQ(details["dan_total"], 100.0);
  EXPECT_EQ(details["results"].size(), 2u);
  EXPECT_TRUE(ledger_holds(db()));
}

}  // namespace
}  // namespace zelk
