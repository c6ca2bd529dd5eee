/*
 * Tests the store calls that change a room's game state: issue, betting lock, bill start time,
 * session numbering, stats clearing and room deletion, each checked by reading the tables back
 * with raw SQL. GameStateTest seeds config rows for "A" and its dice room "A#dice" and backdates
 * their stamps, so each test can see which row a call wrote and that the other was left alone.
 * RoomDeletionTest follows the money: stakes still open in a deleted room must return to the
 * balance shared with the player's other rooms, with the ledger invariant holding before and
 * after.
 */
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/bet_fixture.h"
#include "db/database.h"
#include "db/db_fixture.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "util/time.h"

namespace zelk {
namespace {

// Every test starts with exactly two config rows, "A" and "A#dice"; the counts of 2 below rely on
// it.
class GameStateTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Reading a config yields its row, and the later counts show these two reads leave one row
    // each in game_configs; asserting on them stops a test from running without its rows.
    ASSERT_TRUE(store::get_game_config(db(), "A"));
    ASSERT_TRUE(store::get_game_config(db(), "A#dice"));
    // An old stamp, so that a write shows in update_time.
    sql("UPDATE game_configs SET update_time=1");
  }

  // Runs a statement under the database lock; a failing ASSERT returns only from this helper, so
  // the calling test goes on with the error reported.
  void sql(const std::string& text) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(text);
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // The first column of the first row of `query`, as text ("" for no row).
  std::string value(const std::string& query) {
    // The outer Result reports a failed query, the inner optional a query with no row, which
    // value_or folds into "".
    auto v = db().with_lock([&](Locked& l) -> Result<std::optional<std::string>> {
      auto q = l.fresh(query);
      if (!q.executeStep()) return std::nullopt;
      return std::optional<std::string>(q.getColumn(0).getString());
    });
    return v.value().value_or("");
  }

  // The room is pasted into the SQL as it stands, so it must hold no quote; only fixed names are
  // passed here.
  std::string config(const std::string& room, const std::string& columns) {
    return value("SELECT " + columns + " FROM game_configs WHERE room_wxid='" + room + "'");
  }

  // Taken when the fixture is built, before SetUp, so any stamp the store writes during the test
  // is at least this value.
  std::int64_t before_ = now_ts();
};

TEST_F(GameStateTest, SetIssueAndLockWriteOnlyTheGivenRoom) {
  // The padded " A " lands on row "A": the store trims the room id before matching.
  ASSERT_TRUE(store::set_current_issue(db(), " A ", 4321));
  EXPECT_EQ(config("A", "current_issue"), "4321");
  EXPECT_GE(std::stoll(config("A", "update_time")), before_);
  // "A#dice" shares the prefix of "A" but keeps its stored issue and the stamp 1, so the match is
  // exact and not by prefix.
  EXPECT_EQ(config("A#dice", "current_issue || '/' || update_time"), "1/1");

  ASSERT_TRUE(store::set_betting_locked(db(), "A", true));
  EXPECT_EQ(config("A", "betting_locked"), "1");
  ASSERT_TRUE(store::set_betting_locked(db(), "A", false));
  EXPECT_EQ(config("A", "betting_locked"), "0");
  EXPECT_EQ(config("A#dice", "betting_locked || '/' || update_time"), "0/1");
}

TEST_F(GameStateTest, BillStartTimeIsNowInBothColumns) {
  ASSERT_TRUE(store::set_bill_start_time(db(), "A"));
  const std::int64_t after = now_ts();
  const std::int64_t start = std::stoll(config("A", "bill_start_time"));
  EXPECT_GE(start, before_);
  EXPECT_LE(start, after);
  // One clock reading serves both columns: update_time equals bill_start_time exactly.
  EXPECT_EQ(config("A", "update_time"), std::to_string(start));
}

// "Z" has no row; the setters report success yet the table still counts only the two rows from
// SetUp.
TEST_F(GameStateTest, SettersOnARoomWithoutARowSucceedAndCreateNothing) {
  EXPECT_TRUE(store::set_current_issue(db(), "Z", 5));
  EXPECT_TRUE(store::set_betting_locked(db(), "Z", true));
  EXPECT_TRUE(store::set_bill_start_time(db(), "Z"));
  EXPECT_EQ(value("SELECT COUNT(*) FROM game_configs"), "2");
}

TEST_F(GameStateTest, AdvanceIssueCountsUp) {
  sql("UPDATE game_configs SET current_issue=7 WHERE room_wxid='A#dice'");
  auto next = store::advance_issue(db(), "A#dice");
  ASSERT_TRUE(next) << next.error().full();
  EXPECT_EQ(*next, 8);
  EXPECT_EQ(config("A#dice", "current_issue"), "8");

  // Unlike the setters, advancing needs the row: it fails with kNotFound and, as the count shows,
  // creates none.
  auto missing = store::advance_issue(db(), "Z#dice");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Query returned no rows");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(value("SELECT COUNT(*) FROM game_configs"), "2");
}

TEST_F(GameStateTest, StartSessionMakesTheCurrentIssueNumberOne) {
  struct Case {
    std::int64_t issue;
    const char* base;
  };
  // Each pair is an issue and the session_base expected from it: one below the issue, floored at
  // zero, so 100 gives 99, 2 gives 1, and 1, 0 and -5 all give 0.
  const Case cases[] = {{100, "99"}, {2, "1"}, {1, "0"}, {0, "0"}, {-5, "0"}};
  std::int64_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issue);
    sql("UPDATE game_configs SET current_issue=" + std::to_string(c.issue) + ", betting_locked=1 WHERE room_wxid='A'");
    auto started = store::start_game_session(db(), "A");
    ASSERT_TRUE(started) << started.error().full();
    // session_no starts at 1 and each start adds one and returns the new number: the first case
    // gives 2, the fifth 6.
    EXPECT_EQ(*started, ++session);
    EXPECT_EQ(config("A", "session_no || '/' || session_base || '/' || betting_locked"),
              std::to_string(session) + "/" + c.base + "/0");
    // Starting a session unlocks betting but leaves current_issue as it was.
    EXPECT_EQ(config("A", "current_issue"), std::to_string(c.issue));
  }
  // Sessions in "A" never touch the dice room, which keeps session 1 and base 0.
  EXPECT_EQ(config("A#dice", "session_no || '/' || session_base"), "1/0");

  auto missing = store::start_game_session(db(), "Z");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Query returned no rows");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

TEST_F(GameStateTest, ClearStatsZeroesTheTotalsOfTheGameKindAndKeepsTheMoney) {
  // Two lottery rooms and their two dice rooms, each with the same player figures, so the
  // kind-wide and per-room effects of clearing can be told apart.
  const char* rooms[] = {"A", "B", "A#dice", "B#dice"};
  for (const char* room : rooms) {
    const std::string r = std::string("'") + room + "'";
    sql("INSERT INTO game_players(room_wxid, player_wxid, score, total_bet, total_win, rounds, total_up, total_down, "
        "lifetime_win, lifetime_bet, lifetime_rounds, update_time) VALUES(" +
        r + ", 'p', 50, 10, 20, 3, 40, 5, 7, 8, 9, 1)");
    sql("INSERT INTO game_rounds(room_wxid, round_no, create_time) VALUES(" + r + ", 1, 1)");
    sql("INSERT INTO game_bets(room_wxid, round_no, player_wxid, amount, create_time) VALUES(" + r + ", 2, 'p', 5, 1)");
    sql("INSERT INTO game_bet_entries(room_wxid, round_no, player_wxid, amount, create_time) VALUES(" + r +
        ", 2, 'p', 5, 1)");
    sql("INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES(" + r + ", 'p', 40, 1)");
    sql("INSERT INTO game_win_archive(room_wxid, round_no, player_wxid, delta, create_time) VALUES(" + r +
        ", 1, 'p', 5, 1)");
  }
  // A player with only score and total_bet set, whose other figures read back as zero.
  sql("INSERT INTO game_players(room_wxid, player_wxid, score, total_bet, update_time) VALUES('A', 'q', 3, 4, 1)");

  const std::string figures =
      "score || '/' || total_bet || '/' || total_win || '/' || rounds || '/' || total_up || '/' || total_down || '/' || "
      "lifetime_win || '/' || lifetime_bet || '/' || lifetime_rounds";
  auto player = [&](const char* room, const char* who = "p") {
    return value("SELECT " + figures + " FROM game_players WHERE room_wxid='" + room + "' AND player_wxid='" + who +
                 "'");
  };
  auto rooms_of = [&](const char* table) {
    return value(std::string("SELECT group_concat(room_wxid, ',') FROM (SELECT room_wxid FROM ") + table +
                 " ORDER BY room_wxid)");
  };
  // After clearing, score and the three lifetime figures are kept and the five running totals are
  // zeroed.
  const std::string zeroed = "50.0/0.0/0.0/0/0.0/0.0/7.0/8.0/9";
  const std::string untouched = "50.0/10.0/20.0/3/40.0/5.0/7.0/8.0/9";

  // Clearing " A " zeroes the totals of every lottery room (A and B) but deletes the rounds and
  // score records of A alone; bets, bet entries and both archives stay for every room.
  ASSERT_TRUE(store::clear_all_game_stats(db(), " A "));
  EXPECT_EQ(player("A"), zeroed);
  EXPECT_EQ(player("B"), zeroed);
  EXPECT_EQ(player("A", "q"), "3.0/0.0/0.0/0/0.0/0.0/0.0/0.0/0");
  EXPECT_EQ(player("A#dice"), untouched);
  EXPECT_EQ(player("B#dice"), untouched);
  EXPECT_EQ(rooms_of("game_rounds"), "A#dice,B,B#dice");
  EXPECT_EQ(rooms_of("game_score_records"), "A#dice,B,B#dice");
  EXPECT_EQ(rooms_of("game_bets"), "A,A#dice,B,B#dice");
  EXPECT_EQ(rooms_of("game_bet_entries"), "A,A#dice,B,B#dice");
  // game_score_archive lists every room even though the test only inserted score records, and the
  // clear leaves it whole.
  EXPECT_EQ(rooms_of("game_score_archive"), "A,A#dice,B,B#dice");
  EXPECT_EQ(rooms_of("game_win_archive"), "A,A#dice,B,B#dice");
  EXPECT_GE(std::stoll(value("SELECT MIN(update_time) FROM game_players WHERE room_wxid IN ('A', 'B')")), before_);

  // Clearing a dice room zeroes B#dice, the other dice room, and removes only A#dice's rounds,
  // leaving B's from before.
  ASSERT_TRUE(store::clear_all_game_stats(db(), "A#dice"));
  EXPECT_EQ(player("B#dice"), zeroed);
  EXPECT_EQ(rooms_of("game_rounds"), "B,B#dice");
}

TEST_F(GameStateTest, DeleteRoomDataRemovesOnlyThatRoomsGame) {
  sql("INSERT INTO monitor_rooms(room_wxid, enabled, create_time, update_time) VALUES('A', 1, 1, 1)");
  for (const char* room : {"A", "A#dice", "B"}) {
    const std::string r = std::string("'") + room + "'";
    sql("INSERT INTO game_players(room_wxid, player_wxid, score, update_time) VALUES(" + r + ", 'p', 10, 1)");
    sql("INSERT INTO game_rounds(room_wxid, round_no, create_time) VALUES(" + r + ", 1, 1)");
    sql("INSERT INTO game_bets(room_wxid, round_no, player_wxid, amount, create_time) VALUES(" + r + ", 2, 'p', 5, 1)");
    sql("INSERT INTO game_bet_entries(room_wxid, round_no, player_wxid, amount, create_time) VALUES(" + r +
        ", 2, 'p', 5, 1)");
    sql("INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES(" + r + ", 'p', 10, 1)");
    sql("INSERT INTO game_win_archive(room_wxid, round_no, player_wxid, delta, create_time) VALUES(" + r +
        ", 1, 'p', 5, 1)");
  }

  // The trimmed id "A" goes from every per-room table; "A#dice" and "B" keep their rows.
  ASSERT_TRUE(store::delete_game_room_data(db(), " A "));

  for (const char* table :
       {"game_rounds", "game_bets", "game_bet_entries", "game_score_records", "game_players", "game_configs"}) {
    SCOPED_TRACE(table);
    const std::string from = std::string("SELECT group_concat(room_wxid, ',') FROM (SELECT room_wxid FROM ") +
                             table + " ORDER BY room_wxid)";
    const std::string left = value(from);
    // B never had a config row, so game_configs holds only the dice room afterwards.
    EXPECT_EQ(left, std::string(table) == "game_configs" ? "A#dice" : "A#dice,B");
  }
  // The archives and the monitor setting survive deletion of the room.
  EXPECT_EQ(value("SELECT COUNT(*) FROM game_score_archive WHERE room_wxid='A'"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM game_win_archive WHERE room_wxid='A'"), "1");
  EXPECT_EQ(value("SELECT COUNT(*) FROM monitor_rooms WHERE room_wxid='A'"), "1");

  // The next read starts the room afresh.
  auto fresh = store::get_game_config(db(), "A");
  ASSERT_TRUE(fresh);
  // The config row was removed, so reading it again creates a new one with issue 0.
  EXPECT_EQ(fresh->current_issue, 0);
}

TEST_F(GameStateTest, AFailingClearOrDeleteLeavesTheRoomAsItWas) {
  sql("INSERT INTO game_players(room_wxid, player_wxid, total_bet, update_time) VALUES('A', 'p', 10, 1)");
  sql("INSERT INTO game_rounds(room_wxid, round_no, create_time) VALUES('A', 1, 1)");
  sql("INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES('A', 'p', 40, 1)");
  // Any delete on the score records now aborts, making both calls fail partway through.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON game_score_records BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto cleared = store::clear_all_game_stats(db(), "A");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().full(), "refused");
  auto deleted = store::delete_game_room_data(db(), "A");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().full(), "refused");

  // Zeroing total_bet, dropping the round and removing the config row are all undone, so each call
  // runs as one transaction.
  EXPECT_EQ(value("SELECT total_bet FROM game_players WHERE room_wxid='A'"), "10.0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM game_rounds WHERE room_wxid='A'"), "1");
  EXPECT_EQ(config("A", "COUNT(*)"), "1");
}

// Deleting a room whose rounds hold stakes: the stakes were debited from the
// balance the players share with their other rooms, so they must come back
// there, in the same transaction as the deletion.
class RoomDeletionTest : public testing::BetDbTest {};

TEST_F(RoomDeletionTest, OpenStakesAreGivenBackBeforeTheRoomGoes) {
  open_game("A", 7);
  open_game("B", 7);
  grant("B", "p", 500);
  grant("B", "q", 300);
  ASSERT_TRUE(bet("A", "p", "单", 50, 7, "m1"));
  ASSERT_TRUE(bet("A", "p", "双", 100, 7, "m2"));
  ASSERT_TRUE(bet("A", "q", "单", 50, 8, "m3", "B"));  // a round left open, posted from the linked room
  ASSERT_TRUE(bet("B", "p", "单", 50, 7, "m4"));       // B's own round stays as it is
  // p's shared balance: 500 granted, less 50 and 100 staked in A and 50 in B, gives 300.
  ASSERT_EQ(score("B", "p"), 300);
  ASSERT_TRUE(testing::ledger_holds(db()));

  // A deletion that fails gives nothing back either.
  sql("CREATE TRIGGER refuse BEFORE DELETE ON game_configs BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Because this deletion fails, p's balance and A's three bets both stay where they were.
  ASSERT_FALSE(store::delete_game_room_data(db(), "A"));
  EXPECT_EQ(score("B", "p"), 300);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets WHERE room_wxid='A'"), 3);
  sql("DROP TRIGGER refuse");

  auto refunds = store::delete_game_room_data(db(), " A ");
  ASSERT_TRUE(refunds) << refunds.error().full();
  // One refund per open round of A, in round order: round 7 holds p's 50 and 100, round 8 q's 50.
  EXPECT_EQ(*refunds, (std::vector<RoundRefund>{{7, 150}, {8, 50}}));
  EXPECT_EQ(score("B", "p"), 450);  // 500 less the stake still open in B
  // q's 50 from round 8 comes back, restoring the 300 granted.
  EXPECT_EQ(score("B", "q"), 300);
  EXPECT_FALSE(has_row("A", "p"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets WHERE room_wxid='B'"), 1);
  EXPECT_TRUE(testing::ledger_holds(db()));

  // With nothing left in A, a second deletion still succeeds and refunds nothing.
  auto again = store::delete_game_room_data(db(), "A");
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_TRUE(again->empty());
}

}  // namespace
}  // namespace zelk
