/*
 * Tests re-settling an already settled round with a new draw. resettle_round recomputes the lines
 * stored in the round's detail JSON and moves each balance only by the difference from what was
 * paid. It also rewrites the details and archives a 'resettle' row for each player whose net
 * changed. The fixture settles one round in room g1 before each test, and helpers sum archived
 * deltas per player. Further cases cover repeated and reversed corrections, a changed rake rate,
 * unusable stored details, a deleted player row, failures that must leave the database as it was,
 * and the order against the archive backfill.
 */
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/migrations.h"
#include "db/ledger_invariant.h"
#include "db/players.h"
#include "db/round_fixture.h"
#include "db/rounds.h"
#include "db/settlement.h"

namespace zelk {
namespace {

using testing::ledger_holds;
using testing::RoundDbTest;

// The second room holds a player who also plays elsewhere.
constexpr const char* kRoom = "g1";
constexpr const char* kOtherRoom = "g2";
constexpr std::int64_t kRound = 100;

class ResettleTest : public RoundDbTest {
 protected:
  // Round kRound of kRoom settled on 7: 阿强 won 单 300 and 大 50 (1332.5
  // left), 小明 lost 双 100 (400 left), 老王 lost 20 on a word that is no
  // direction (80 left).
  void SetUp() override {
    RoundDbTest::SetUp();
    open_game(kRoom, kRound);
    grant(kRoom, "wx_a", 1000);
    grant(kRoom, "wx_b", 500);
    grant(kRoom, "wx_c", 100);
    stake(kRoom, kRound, "wx_a", "阿强", "单", 300, kRoom, 1);
    stake(kRoom, kRound, "wx_b", "小明", "双", 100, kRoom, 2);
    stake(kRoom, kRound, "wx_a", "阿强", "大", 50, kRoom, 3);
    stake(kRoom, kRound, "wx_c", "老王", "龙", 20, kRoom, 4);
    // Draw 7 from "7,3,5". The details stored by this settlement are what every correction is
    // measured against.
    auto settled = store::settle_round(db(), kRoom, kRound, 7, "7,3,5", "2024-05-01 12:00:00", false);
    // settle_round succeeds with an empty value when nothing was settled, and this assert treats
    // that as a failure too.
    ASSERT_TRUE(settled && *settled) << (settled ? "nothing settled" : settled.error().full());
    settled_ = **settled;
  }

  // The room is passed padded, so every call also checks that the room name is trimmed. On failure
  // the test is marked failed and an empty GameRound is returned.
  GameRound resettle(std::int64_t n, const std::string& code, bool haul = false) {
    auto round = store::resettle_round(db(), " g1 ", kRound, n, code, haul);
    EXPECT_TRUE(round) << round.error().full();
    return round ? *round : GameRound{};
  }

  // The sum of the player's corrections in the archive.
  double resettled(const std::string& player) {
    auto sum = db().with_lock([&](Locked& l) -> Result<double> {
      // TOTAL yields 0.0 when no rows match, so a player without corrections sums to 0.
      auto q = l.fresh("SELECT TOTAL(delta) FROM game_win_archive WHERE kind='resettle' AND player_wxid=?1");
      q.bind(1, player);
      q.executeStep();
      return q.getColumn(0).getDouble();
    });
    EXPECT_TRUE(sum) << sum.error().full();
    return sum ? *sum : -1;
  }

  // Holds the round as first settled; a correction must keep its id, creation time, issue and
  // session.
  GameRound settled_;
};

// These are compared as exact text, so key order, indentation and number format are all part of
// the expectation. total_payout 292.5 is what the winners get back, (100 + 95) + (50 + 47.5).
// total_rake 7.5 is 5 + 2.5. total_bet 470 counts all four lines, 老王's included.
constexpr const char* kCorrectedDetails = R"({
  "big_total": 50.0,
  "bs_win": "大",
  "code": "8,1,1",
  "dan_total": 300.0,
  "dan_win": "双",
  "draw_time": "2024-05-01 12:00:00",
  "first_num": 8,
  "haul_charged": true,
  "hedge_amount": 250.0,
  "hedge_rake": 5.0,
  "issue": 100,
  "lose_count": 2,
  "odds": 2.0,
  "results": [
    {
      "bet": 300.0,
      "delta": -300.0,
      "direction": "单",
      "haul_water": 0.0,
      "natural_water": 0.0,
      "player_name": "阿强",
      "player_wxid": "wx_a",
      "rake": 0.0,
      "remaining_score": 747.5,
      "won": false
    },
    {
      "bet": 100.0,
      "delta": 95.0,
      "direction": "双",
      "haul_water": 0.0,
      "natural_water": 5.0,
      "player_name": "小明",
      "player_wxid": "wx_b",
      "rake": 5.0,
      "remaining_score": 595.0,
      "won": true
    },
    {
      "bet": 50.0,
      "delta": 47.5,
      "direction": "大",
      "haul_water": 0.0,
      "natural_water": 2.5,
      "player_name": "阿强",
      "player_wxid": "wx_a",
      "rake": 2.5,
      "remaining_score": 747.5,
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
      "rake": 0.0,
      "remaining_score": 80.0,
      "won": false
    }
  ],
  "shuang_total": 100.0,
  "small_total": 0.0,
  "total_bet": 470.0,
  "total_payout": 292.5,
  "total_rake": 7.5,
  "win_count": 2,
  "win_direction": "双"
})";

TEST_F(ResettleTest, CorrectionMovesOnlyTheDifferenceAndArchivesIt) {
  // With draw 8, 双 wins instead of 单, and 大 still wins.
  const GameRound round = resettle(8, "8,1,1", true);
  EXPECT_EQ(round.detail_json, kCorrectedDetails);
  EXPECT_EQ(round.banker_amount, 8);
  EXPECT_EQ(round.banker_digits, "8,1,1");
  EXPECT_EQ(round.banker_hand, "双");
  EXPECT_EQ(round.id, settled_.id);
  EXPECT_EQ(round.create_time, settled_.create_time) << "the round keeps its place among the rounds";
  EXPECT_EQ(round.display_issue, settled_.display_issue);
  EXPECT_EQ(round.session_no, settled_.session_no);

  // 单 300 lost what it had won (-585), 大 50 still wins; 小明's loss became
  // a win (+195); 老王 is untouched.
  EXPECT_EQ(score(kRoom, "wx_a"), 747.5);
  // total_win and lifetime_win follow the net since the grant: 747.5 - 1000.
  EXPECT_EQ(column(kRoom, "wx_a", "total_win"), -252.5);
  EXPECT_EQ(column(kRoom, "wx_a", "lifetime_win"), -252.5);
  EXPECT_EQ(column(kRoom, "wx_a", "total_bet"), 350);
  EXPECT_EQ(column(kRoom, "wx_a", "rounds"), 2);
  EXPECT_EQ(score(kRoom, "wx_b"), 595);
  EXPECT_EQ(column(kRoom, "wx_b", "total_win"), 95);
  EXPECT_EQ(score(kRoom, "wx_c"), 80);

  auto archive = store::list_win_archive(db(), kRoom, std::nullopt, 100);
  ASSERT_TRUE(archive) << archive.error().full();
  ASSERT_EQ(archive->size(), 5u) << "three settled players, two corrected";
  for (const auto& e : *archive) {
    if (e.kind != "resettle") continue;
    EXPECT_EQ(e.draw_code, "8,1,1");
    EXPECT_EQ(e.win_dir, "双");
    EXPECT_EQ(e.display_issue, kRound);
    if (e.player_wxid == "wx_a") {
      // 单 went from +285 to -300, a change of -585, while 大 stayed at +47.5. The row therefore
      // carries only the changed line's bet of 300.
      EXPECT_EQ(e.delta, -585);
      EXPECT_EQ(e.bet_amount, 300);
      EXPECT_FALSE(e.won);
      EXPECT_EQ(e.balance_after, 747.5);
    } else {
      EXPECT_EQ(e.player_wxid, "wx_b");
      // 小明 went from -100 to +95, which is a 100 win less a rake of 5.
      EXPECT_EQ(e.delta, 195);
      EXPECT_EQ(e.rake, 5);
      EXPECT_TRUE(e.won);
      EXPECT_EQ(e.balance_after, 595);
    }
  }
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ResettleTest, RepeatedCorrectionsStartFromTheLastOne) {
  const GameRound first = resettle(8, "8,1,1", true);
  // This is the archive size after the first correction; repeating the same draw must add nothing.
  const std::int64_t rows = count("SELECT COUNT(*) FROM game_win_archive");

  const GameRound same = resettle(8, "8,1,1", true);
  EXPECT_EQ(same.detail_json, first.detail_json);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_win_archive"), rows) << "nothing to correct, nothing archived";
  EXPECT_EQ(score(kRoom, "wx_a"), 747.5);

  // Returning to the first draw restores the settled balances. Each player's corrections then
  // cancel out, -585 and then +585 for 阿强.
  const GameRound back = resettle(7, "7,3,5");
  EXPECT_EQ(back.banker_hand, "单");
  EXPECT_EQ(score(kRoom, "wx_a"), 1332.5);
  EXPECT_EQ(score(kRoom, "wx_b"), 400);
  EXPECT_EQ(resettled("wx_a"), 0);
  EXPECT_EQ(resettled("wx_b"), 0);
  // haul defaults to false, so the rewritten details no longer mark the haul as charged.
  EXPECT_FALSE(nlohmann::json::parse(back.detail_json)["haul_charged"].get<bool>());
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ResettleTest, ANewRakeRateCorrectsUnchangedOutcomesByTheDifference) {
  sql("UPDATE game_configs SET rake_rate=0.1 WHERE room_wxid='g1'");
  // The draw is unchanged, so only the rake rate can move anything.
  resettle(7, "7,3,5");
  // 单 300 now nets 270 instead of 285, 大 50 nets 45 instead of 47.5: one
  // row for his two lines.
  EXPECT_EQ(score(kRoom, "wx_a"), 1315);
  auto mine = store::list_win_archive(db(), kRoom, std::string_view("wx_a"), 100);
  ASSERT_TRUE(mine) << mine.error().full();
  ASSERT_EQ(mine->size(), 2u);
  // The order of the settle and resettle rows in the list is not relied on.
  const WinArchiveEntry& correction = (*mine)[0].kind == "resettle" ? (*mine)[0] : (*mine)[1];
  // -15 on 单 plus -2.5 on 大, and 1332.5 - 17.5 = 1315.
  EXPECT_EQ(correction.delta, -17.5);
  EXPECT_EQ(correction.bet_amount, 350);
  EXPECT_EQ(correction.direction, "单,大");
  EXPECT_EQ(correction.balance_after, 1315);
  // 小明's losing line carried no rake under either rate, so he gets no correction.
  EXPECT_EQ(resettled("wx_b"), 0);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ResettleTest, DetailsWithoutUsableLinesAreRewrittenEmpty) {
  // Each stored text is unusable in its own way: not JSON, empty, no results, or wrong types at
  // the top level. The last one has lines with an empty player, a zero bet without a delta, a bet
  // written as text, and an entry that is not an object.
  const char* stored[] = {
      "not json",
      "",
      "{}",
      R"({"results": 5, "draw_time": 7})",
      R"({"results": [{"player_wxid": "", "bet": 100, "delta": -100}, {"player_wxid": "wx_a", "bet": 0},
          {"player_wxid": "wx_a", "bet": "100", "delta": -100}, 7], "extra": 1})",
  };
  const double balance = score(kRoom, "wx_a");
  const std::int64_t rows = count("SELECT COUNT(*) FROM game_win_archive");
  for (const char* text : stored) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      // Overwrites the stored round details before each pass.
      auto q = l.fresh("UPDATE game_rounds SET detail_json=?1");
      q.bind(1, text);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
    // No line survives, so the rewrite keeps only known keys with empty values, no balance moves,
    // and no archive row is added.
    const auto details = nlohmann::json::parse(resettle(8, "8").detail_json);
    EXPECT_TRUE(details["results"].empty()) << text;
    EXPECT_EQ(details["total_bet"], 0.0) << text;
    EXPECT_EQ(details["draw_time"], "") << text;
    EXPECT_FALSE(details.contains("extra"));
    EXPECT_EQ(score(kRoom, "wx_a"), balance) << text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM game_win_archive"), rows) << text;
  }
}

TEST_F(ResettleTest, CorrectionReachesAPlayerWhoseRowWasDeleted) {
  // 小明 gets a row in the second room before his row in g1 is deleted.
  ASSERT_TRUE(store::ensure_player(db(), kOtherRoom, "wx_b", "小明"));
  ASSERT_TRUE(store::delete_player(db(), kRoom, "wx_b"));
  const GameRound round = resettle(8, "8,1,1");
  // The expected values are 595 from both rooms and in the rewritten second line, even though his
  // original row was removed.
  EXPECT_EQ(score(kOtherRoom, "wx_b"), 595);
  EXPECT_EQ(score(kRoom, "wx_b"), 595);
  EXPECT_EQ(nlohmann::json::parse(round.detail_json)["results"][1]["remaining_score"], 595.0);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ResettleTest, AFailingOrRefusedCorrectionChangesNothing) {
  const struct {
    const char* arrange;
    const char* undo;
    std::string error;
  } cases[] = {
      {"CREATE TEMP TRIGGER fail BEFORE INSERT ON game_win_archive WHEN NEW.player_wxid='wx_b' "
       "BEGIN SELECT RAISE(ABORT, 'injected'); END",
       "DROP TRIGGER temp.fail", "injected"},
      {"CREATE TEMP TRIGGER fail BEFORE UPDATE ON game_rounds BEGIN SELECT RAISE(ABORT, 'injected'); END",
       "DROP TRIGGER temp.fail", "injected"},
      {"UPDATE game_configs SET odds=9e999", "UPDATE game_configs SET odds=2.0", kResettleBadAmount},
      // Each figure finite, but 小明's balance would go past the largest double.
      {"UPDATE game_configs SET odds=1e306; UPDATE game_players SET score=score+1e308 WHERE player_wxid='wx_b'",
       // (400 + 1e308 - 1e308 is not 400 again: the balance is put back as it was.)
       "UPDATE game_configs SET odds=2.0; UPDATE game_players SET score=400 WHERE player_wxid='wx_b'",
       kResettleBadAmount},
  };
  // Each case arranges a failure, runs the correction and undoes the arrangement. The whole
  // database must then match this snapshot, so nothing the failed correction wrote may survive.
  const std::string before = snapshot();
  for (const auto& c : cases) {
    sql(c.arrange);
    auto round = store::resettle_round(db(), kRoom, kRound, 8, "8,1,1", false);
    ASSERT_FALSE(round) << c.arrange;
    EXPECT_EQ(round.error().full(), c.error);
    sql(c.undo);
    EXPECT_EQ(snapshot(), before) << c.arrange;
  }

  // A round that does not exist is reported as not found and likewise changes nothing.
  auto missing = store::resettle_round(db(), kRoom, kRound + 1, 8, "8,1,1", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Query returned no rows");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(snapshot(), before);
}

// The round as a release without the win archive left it: settled, its
// balances moved, but no archive row, and the start-up backfill, which runs
// beside the program on a file's first start, not yet past it.
class ResettleBeforeBackfillTest : public ResettleTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Removes every archive row and the backfill progress settings. The round then looks settled and
  // paid but never archived, and the backfill starts from the beginning.
  void SetUp() override {
    ResettleTest::SetUp();
    sql("DELETE FROM game_win_archive; DELETE FROM settings WHERE key LIKE 'backfill_%'");
  }

  // Steps the backfill until it reports no more work; any failing step ends the test.
  void backfill() {
    WinArchiveBackfill backfill(db());
    for (;;) {
      auto more = backfill.step();
      ASSERT_TRUE(more) << more.error().full();
      if (!*more) return;
    }
  }

  // The player's archived results, settlements and corrections alike.
  double archived(const std::string& player, const char* kind = "%") {
    auto sum = db().with_lock([&](Locked& l) -> Result<double> {
      auto q = l.fresh("SELECT TOTAL(delta) FROM game_win_archive WHERE player_wxid=?1 AND kind LIKE ?2");
      q.bind(1, player);
      q.bind(2, kind);
      q.executeStep();
      return q.getColumn(0).getDouble();
    });
    EXPECT_TRUE(sum) << sum.error().full();
    return sum ? *sum : -1;
  }
};

TEST_P(ResettleBeforeBackfillTest, EachResultIsArchivedOnceWhateverTheOrder) {
  // true runs the correction before the backfill, false after it.
  const bool correction_first = GetParam();
  if (correction_first) {
    resettle(8, "8,1,1");
    backfill();
  } else {
    backfill();
    resettle(8, "8,1,1");
  }
  // Each archive sums to the move of the balance since the grant.
  EXPECT_EQ(score(kRoom, "wx_a"), 747.5);
  // -252.5 is the settle total 332.5 plus the correction -585. 小明's total is -100 + 195 = 95, and
  // 老王's is -20 with no correction.
  EXPECT_EQ(archived("wx_a"), 747.5 - 1000);
  EXPECT_EQ(archived("wx_b"), 595 - 500);
  EXPECT_EQ(archived("wx_c"), 80 - 100);
  // The settlement as it was paid, the correction beside it.
  EXPECT_EQ(archived("wx_a", "settle"), 285 + 47.5);
  EXPECT_EQ(archived("wx_a", "resettle"), -585);
  // There is one settle row per player, not per line, in either order, so neither step archives a
  // result the other already wrote.
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_win_archive WHERE kind='settle'"), 3);
  EXPECT_TRUE(ledger_holds(db()));
}

// Names the two instances after the order they check.
INSTANTIATE_TEST_SUITE_P(Orders, ResettleBeforeBackfillTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "CorrectionFirst" : "BackfillFirst");
});

}  // namespace
}  // namespace zelk
