/*
 * Tests that Database::open brings a file of any older layout up to the current schema in one
 * start, and that a second start changes nothing. Opening runs the migrations: table rebuilds
 * through "_new" work tables, alignment of players' shared totals, switching off rooms that link
 * each other, and backfills of the score and win archives. One-time steps are guarded by
 * "migration_" flags in settings, and archive backfills by "backfill_" marks. Helpers read files
 * through their own SQLiteCpp connections and render rows as "|"-joined text, so a whole schema or
 * table content can be compared with one EXPECT_EQ. WinArchiveBackfill runs a deferred win archive
 * backfill in chunks, and the chunks yield the store to waiting callers.
 */
#include "db/migrations.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/rounds.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Rows = std::vector<std::string>;

// The SQL script that makes a file as an older release left it.
std::string layout_script(const std::string& name) {
  // Layout scripts live under the source tree named by this variable. Without it the test fails
  // and gets an empty script, so the start that follows works on an empty file.
  const char* source_dir = std::getenv("ZELK_TEST_SOURCE_DIR");
  if (source_dir == nullptr) {
    ADD_FAILURE() << "ZELK_TEST_SOURCE_DIR is not set";
    return "";
  }
  // An unreadable layout records a failure, and whatever was read (possibly nothing) is still
  // returned.
  std::ifstream in(fs::path(source_dir) / "support" / "layouts" / name);
  EXPECT_TRUE(in) << "no layout " << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void run_sql(const fs::path& file, const std::string& sql) {
  // OPEN_CREATE lets a script make the file. The connection closes when the function returns, so a
  // store opened afterwards sees every change; exec runs all the statements in the text.
  SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  raw.exec(sql);
}

// Every row of `sql`, its columns joined by "|"; `arg`, when given, is ?1.
Rows rows(const fs::path& file, const std::string& sql, const std::optional<std::string>& arg = std::nullopt) {
  // Every call opens a read-only connection of its own, so reads never go through the store's lock
  // and can't change the file.
  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, sql);
  if (arg) q.bind(1, *arg);
  Rows out;
  while (q.executeStep()) {
    std::string row;
    for (int i = 0; i < q.getColumnCount(); ++i) {
      if (i > 0) row += "|";
      // NULL is written as the word NULL so it stays apart from an empty string. Other values come
      // out as SQLite's text form, so a REAL 50 reads as "50.0" in the expected rows.
      row += q.getColumn(i).isNull() ? "NULL" : q.getColumn(i).getString();
    }
    out.push_back(row);
  }
  return out;
}

Rows column_names(const fs::path& file, const std::string& table) {
  // Sorted by name, so the result doesn't depend on where a migration appended a column.
  return rows(file, "SELECT name FROM pragma_table_info(?1) ORDER BY name", table);
}

// What a file's schema is, leaving out the order of columns (an older file
// has the added ones at the end): per table its columns with type, NOT NULL,
// default and key position, its indexes with their columns and text, and the
// triggers.
std::string schema_shape(const fs::path& file) {
  std::string out;
  for (const std::string& table :
       rows(file, "SELECT name FROM sqlite_master WHERE type='table' AND name<>'sqlite_sequence' ORDER BY name")) {
    out += "table " + table + "\n";
    for (const std::string& column : rows(file,
                                          "SELECT name, type, \"notnull\", ifnull(dflt_value, 'none'), pk "
                                          "FROM pragma_table_info(?1) ORDER BY name",
                                          table)) {
      out += "  column " + column + "\n";
    }
    for (const std::string& index : rows(file,
                                         "SELECT il.name, il.\"unique\", il.origin, il.partial, ifnull(m.sql, '') "
                                         "FROM pragma_index_list(?1) il LEFT JOIN sqlite_master m ON m.name=il.name "
                                         "ORDER BY il.name",
                                         table)) {
      out += "  index " + index + "\n";
      // The index name is the first "|"-separated field of the row built above.
      const std::string name = index.substr(0, index.find('|'));
      for (const std::string& key :
           rows(file, "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key=1 ORDER BY seqno", name)) {
        out += "    key " + key + "\n";
      }
    }
  }
  for (const std::string& trigger : rows(file, "SELECT name, tbl_name, sql FROM sqlite_master WHERE type='trigger'")) {
    out += "trigger " + trigger + "\n";
  }
  return out;
}

// The schema texts and every row of every table, for comparing two starts.
// Players' update_time is left out: each start stamps the rows it aligns.
std::string contents(const fs::path& file) {
  std::string out;
  // The CREATE texts are compared as well, so a second start that rewrote a table or index would
  // show even if its shape stayed the same.
  for (const std::string& entry : rows(file, "SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY name")) {
    out += entry + "\n";
  }
  for (const std::string& table : rows(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    std::string select;
    // Here columns keep their declared order, since both sides come from the same file.
    for (const std::string& column : rows(file, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", table)) {
      if (table == "game_players" && column == "update_time") continue;
      select += (select.empty() ? "" : ", ") + column;
    }
    // Ordered by rowid, so a rebuild that renumbered or reordered rows also shows as a change.
    for (const std::string& row : rows(file, "SELECT " + select + " FROM " + table + " ORDER BY rowid")) {
      out += table + ": " + row + "\n";
    }
  }
  return out;
}

// The target every migration must reach: the schema a new file gets from the store.
std::string fresh_schema_shape() {
  TempDir dir;
  const fs::path file = dir / "fresh.db";
  // The opened store is discarded at the end of this statement, so the file is closed before it is
  // read.
  EXPECT_TRUE(Database::open(file));
  return schema_shape(file);
}

// Opens the file, running its migrations, and closes it again; only success or the error is kept.
Result<void> start(const fs::path& file) {
  auto db = Database::open(file);
  if (!db) return std::move(db).error();
  return {};
}

// ---- older layouts ----

class MigrationLayoutTest : public ::testing::TestWithParam<const char*> {};

// One start must reach the fresh shape, set all three migration flags and leave no linked rooms. A
// second start must then leave every schema text and row as it was.
TEST_P(MigrationLayoutTest, ReachesTheCurrentSchemaInOneStartAndASecondChangesNothing) {
  TempDir dir;
  const fs::path file = dir / "old.db";
  run_sql(file, layout_script(GetParam()));

  auto first = start(file);
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_EQ(schema_shape(file), fresh_schema_shape());
  EXPECT_EQ(rows(file, "SELECT key, value FROM settings WHERE key LIKE 'migration_%' ORDER BY key"),
            (Rows{"migration_lock_before_sec_40|true", "migration_lottery_draws_lot_code|true",
                  "migration_shared_player_stats|true"}));
  EXPECT_EQ(rows(file, "SELECT count(*) FROM game_configs WHERE linked_room<>''"), Rows{"0"});

  const std::string after_first = contents(file);
  auto second = start(file);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(contents(file), after_first);
}

// Names each case by its script without the extension, so "oldest.sql" becomes "oldest".
INSTANTIATE_TEST_SUITE_P(Layouts, MigrationLayoutTest, ::testing::Values("oldest.sql", "middle.sql"),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

// A file of the earliest layout, opened once.
class MigrationOldestLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_sql(file_, layout_script("oldest.sql"));
    // Taken just before the start, so rows with a later or equal update_time are ones the
    // migration wrote.
    started_at_ = now_ts();
    auto r = start(file_);
    ASSERT_TRUE(r) << r.error().full();
  }

  TempDir dir_;
  // Declared after dir_, so the directory exists before the path is built from it.
  const fs::path file_ = dir_ / "oldest.db";
  std::int64_t started_at_ = 0;
};

TEST_F(MigrationOldestLayoutTest, DrawsTakeTheDefaultLotteryCodeAndKeepTheRest) {
  // Draws from before lottery codes existed all get lot_code 1060; issue, numbers and times carry
  // over unchanged.
  EXPECT_EQ(
      rows(file_,
           "SELECT lot_code, issue, code, first_num, sum_num, direction, draw_time, create_time "
           "FROM lottery_draws ORDER BY issue"),
      (Rows{"1060|2999|8,0,1|8|9|双|2024-05-01 10:00:00|1240", "1060|3000|3,1,4|3|8|单|2024-05-01 10:05:00|1340"}));
}

TEST_F(MigrationOldestLayoutTest, OpenBetsKeepTheirIdsAndTakeTheirOwnRoomAsSource) {
  EXPECT_EQ(
      rows(file_,
           "SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
           "create_time FROM game_bets ORDER BY id"),
      (Rows{"3|r1@chatroom|3001|p1|阿一||50.0|r1@chatroom|1400", "7|r1@chatroom|3001|p2|Bee||20.0|r1@chatroom|1401"}));
  // Bet 9 was settled before the rebuild; its id is not handed out again.
  run_sql(file_,
          "INSERT INTO game_bets(room_wxid, round_no, player_wxid, amount, create_time) "
          "VALUES('r1@chatroom', 3001, 'p3', 1, 1500)");
  // The new row gets 10, not 8, so the rebuilt table keeps the id counter that bet 9 had raised.
  EXPECT_EQ(rows(file_, "SELECT max(id) FROM game_bets"), Rows{"10"});
}

TEST_F(MigrationOldestLayoutTest, PlayersGetLifetimeFiguresAndTheirLatestSharedTotals) {
  // p1's row in r2 changed last, so his row in r1 takes its figures.
  EXPECT_EQ(
      rows(file_,
           "SELECT room_wxid, player_wxid, score, total_bet, total_win, rounds, lifetime_win, "
           "lifetime_bet, lifetime_rounds, home_room, is_admin FROM game_players ORDER BY id"),
      (Rows{"r1@chatroom|p1|400.0|500.0|90.0|9|90.0|500.0|9||0", "r1@chatroom|p2|80.0|100.0|-20.0|2|-20.0|100.0|2||0",
            "r2@chatroom|p1|400.0|500.0|90.0|9|90.0|500.0|9||0"}));
  // Only the row that took other figures is written.
  EXPECT_EQ(rows(file_, "SELECT room_wxid FROM game_players WHERE player_wxid='p1' AND update_time>=" +
                            std::to_string(started_at_)),
            Rows{"r1@chatroom"});
  // p2's rows already agreed, so his old stamp of 1200 is kept.
  EXPECT_EQ(rows(file_, "SELECT update_time FROM game_players WHERE player_wxid='p2'"), Rows{"1200"});
}

TEST_F(MigrationOldestLayoutTest, LockLeadOfThirtyBecomesFortyOnlyOnce) {
  // r1's 30 became 40 while r2's 35 was left alone.
  EXPECT_EQ(rows(file_,
                 "SELECT room_wxid, lock_before_sec, odds, rake_rate, mode, linked_room FROM game_configs "
                 "ORDER BY room_wxid"),
            (Rows{"r1@chatroom|40|1.95|0.05|lottery|", "r2@chatroom|35|2.0|0.05|lottery|"}));
  // The operator chooses 30 again: the next start leaves it.
  run_sql(file_, "UPDATE game_configs SET lock_before_sec=30 WHERE room_wxid='r1@chatroom'");
  // The lead flag is already set, so this start must not raise the 30 again.
  ASSERT_TRUE(start(file_));
  EXPECT_EQ(rows(file_, "SELECT lock_before_sec FROM game_configs WHERE room_wxid='r1@chatroom'"), Rows{"30"});
}

TEST_F(MigrationOldestLayoutTest, ArchivesGetTheRecordsAndRoundResultsTheyLack) {
  // Score records gain archive rows keyed by their record id; the win archive is rebuilt from the
  // round details the file holds.
  EXPECT_EQ(rows(file_,
                 "SELECT src_id, room_wxid, operator_wxid, target_wxid, delta, balance_after, "
                 "operator_balance_after, source, create_time FROM game_score_archive ORDER BY src_id"),
            (Rows{"4|r1@chatroom|op|p1|100.0|100.0|0.0|admin|900", "5|r1@chatroom|op|p2|-20.0|80.0|0.0|admin|950"}));
  // One row per player and round: p2's two lost bets summed, his balance
  // after the last. The round stored without details adds nothing.
  EXPECT_EQ(rows(file_,
                 "SELECT room_wxid, round_no, display_issue, player_wxid, player_name, direction, bet_amount, "
                 "won, delta, rake, balance_after, draw_code, win_dir, kind, create_time "
                 "FROM game_win_archive ORDER BY id"),
            (Rows{"r1@chatroom|3000|0|p2|Bee|双,小|20.0|0|-20.0|0.0|80.0|3,1,4|单|settle|1350",
                  "r1@chatroom|3000|0|p1|阿一|单|100.0|1|95.0|5.0|215.5|3,1,4|单|settle|1350"}));
  // Settings that aren't migration flags pass through unchanged.
  EXPECT_EQ(rows(file_, "SELECT key, value FROM settings WHERE key IN ('monitor_enabled', 'bot_account') ORDER BY key"),
            (Rows{"bot_account|bot-1", "monitor_enabled|false"}));
}

// A layout after the lead change and lottery codes but before shared stats and home rooms. Each
// check below shows one step either running or being recognised as already done.
TEST(MigrationMiddleLayout, CarriesItsDataOver) {
  TempDir dir;
  const fs::path file = dir / "middle.db";
  run_sql(file, layout_script("middle.sql"));
  auto r = start(file);
  ASSERT_TRUE(r) << r.error().full();

  // Home rooms come from the distinct source rooms of the player's open bets.
  EXPECT_EQ(rows(file,
                 "SELECT player_wxid, home_room, lifetime_win, lifetime_bet, lifetime_rounds, is_admin "
                 "FROM game_players ORDER BY id"),
            (Rows{"q1|h1,h2|10.0|40.0|4|1", "q2||0.0|0.0|0|0", "q3||0.0|0.0|0|0"}));
  // The lead change had run: the 30 chosen afterwards stays.
  EXPECT_EQ(rows(file, "SELECT room_wxid, lock_before_sec FROM game_configs ORDER BY room_wxid"),
            (Rows{"g1|30", "g1#dice|40"}));
  // Draws already keyed by lottery code stay as they are.
  EXPECT_EQ(rows(file, "SELECT lot_code, issue, code FROM lottery_draws ORDER BY lot_code"),
            (Rows{"1060|699|4,4,0", "2001|699|1,1,1"}));
  // Only the record written before the trigger is added; the archive keeps
  // the one whose record is gone.
  EXPECT_EQ(rows(file, "SELECT src_id, delta FROM game_score_archive ORDER BY src_id"),
            (Rows{"1|5.0", "2|1.0", "3|-1.0"}));
  // Round 698 was archived by its settlement and stays exactly so; 699 was
  // not and is added.
  EXPECT_EQ(rows(file,
                 "SELECT round_no, player_wxid, direction, bet_amount, won, delta, rake, balance_after, "
                 "create_time FROM game_win_archive ORDER BY id"),
            (Rows{"698|q1|单,大|20.0|1|-0.5|0.5|60.0|1800", "699|q2|双|5.0|1|4.75|0.25|9.75|1850"}));
  // Old rounds take session 1 and display issue 0.
  EXPECT_EQ(rows(file, "SELECT round_no, session_no, display_issue FROM game_rounds ORDER BY round_no"),
            (Rows{"698|1|0", "699|1|0"}));
}

// Builds a current file, then replaces its time index with a descending one, as a file could hold.
TEST(MigrationRawLogIndex, ADescendingTimeIndexIsBuiltAgainAscendingKeepingTheRows) {
  TempDir dir;
  const fs::path file = dir / "old.db";
  ASSERT_TRUE(start(file));
  run_sql(file,
          "INSERT INTO raw_message_logs(room_wxid, create_time) VALUES('r', 20), ('r', 10); "
          "DROP INDEX idx_raw_logs_time; "
          "CREATE INDEX idx_raw_logs_time ON raw_message_logs(create_time DESC);");

  auto r = start(file);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(schema_shape(file), fresh_schema_shape());
  // The rebuild is of the index only, so the rows keep their ids and values.
  EXPECT_EQ(rows(file, "SELECT id, create_time FROM raw_message_logs ORDER BY id"), (Rows{"1|20", "2|10"}));
}

// ---- one-time flags, work tables, rebuilds ----

// A store on a fresh file that the test changes and starts again.
class MigrationTest : public testing::DbTest {
 protected:
  // Runs SQL through the store's own lock, so it is serialised with the store's connection; a
  // failure stops the test.
  void exec(const std::string& sql) {
    auto r = db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(sql);
      return {};
    });
    ASSERT_TRUE(r) << r.error().full();
  }
  // The old store is released before the file is opened again, so this open runs its migrations
  // with no other connection to the file.
  Result<void> restart() {
    db_.reset();
    auto db = Database::open(db_path());
    if (!db) return std::move(db).error();
    db_ = std::move(*db);
    return {};
  }
  // Reads through a separate read-only connection, not the store.
  Rows query(const std::string& sql) { return rows(db_path(), sql); }
};

TEST_F(MigrationTest, OnlyAFlagOfExactlyTrueKeepsItsStepFromRunningAgain) {
  // Near-misses in case, spacing and spelling, plus no row at all. Only the exact text true skips
  // a step; every other case raises r's lead from 30 to 40 and rewrites all three flags as true.
  const std::optional<std::string> cases[] = {"true", "True", " true", "true ", "TRUE", "1", std::nullopt};
  for (const auto& flag : cases) {
    SCOPED_TRACE(flag.value_or("(no row)"));
    // Resets r's lead to 30 on each case, so the lead step always has something to change.
    exec("INSERT OR REPLACE INTO game_configs(room_wxid, lock_before_sec, update_time) VALUES('r', 30, 1)");
    auto r = db().with_lock([&](Locked& l) -> Result<void> {
      // Removes all migration flags, including the shared-stats one, which is why three "true"
      // rows come back after the restart.
      l.exec("DELETE FROM settings WHERE key LIKE 'migration_%'");
      if (flag) {
        auto& q = l.prepare(
            "INSERT INTO settings(key, value) VALUES('migration_lock_before_sec_40', ?1), "
            "('migration_lottery_draws_lot_code', ?1)");
        q.bind(1, *flag);
        q.exec();
      }
      return {};
    });
    ASSERT_TRUE(r) << r.error().full();

    ASSERT_TRUE(restart());
    EXPECT_EQ(query("SELECT lock_before_sec FROM game_configs WHERE room_wxid='r'"),
              Rows{flag == "true" ? "30" : "40"});
    EXPECT_EQ(query("SELECT value FROM settings WHERE key LIKE 'migration_%' ORDER BY key"),
              (Rows{"true", "true", "true"}));
  }
}

TEST(MigrationLeftovers, DoNotStopTheRebuildsOfAnOldFile) {
  TempDir dir;
  const fs::path file = dir / "old.db";
  // A fresh file of the oldest layout, with no work tables of its own yet.
  run_sql(file, layout_script("oldest.sql"));
  // An earlier start stopped right after creating the work tables.
  run_sql(file,
          "CREATE TABLE lottery_draws_new(lot_code INTEGER, issue INTEGER, PRIMARY KEY(lot_code, issue));"
          "CREATE TABLE game_bets_new(id INTEGER PRIMARY KEY, room_wxid TEXT);"
          "INSERT INTO game_bets_new VALUES(3, 'half-copied');");

  auto r = start(file);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(schema_shape(file), fresh_schema_shape());
  // The leftover work tables are not used: the draws and bets come from the old tables, and bet
  // 3's "half-copied" room is gone.
  EXPECT_EQ(rows(file, "SELECT lot_code, issue FROM lottery_draws ORDER BY issue"), (Rows{"1060|2999", "1060|3000"}));
  EXPECT_EQ(rows(file, "SELECT id, room_wxid, source_room FROM game_bets ORDER BY id"),
            (Rows{"3|r1@chatroom|r1@chatroom", "7|r1@chatroom|r1@chatroom"}));
}

TEST_F(MigrationTest, WorkTablesLeftAfterTheOldTableWasDroppedGiveBackTheirRows) {
  // An earlier start stopped between dropping the old tables and renaming the
  // work tables, so the rows live only in the work tables now.
  exec(
      "DELETE FROM settings WHERE key='migration_lottery_draws_lot_code';"
      "INSERT INTO game_bets(id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
      "create_time) VALUES(12, 'r', 5, 'p', 'P', '单', 30, 'r', 100);"
      "INSERT INTO lottery_draws(lot_code, issue, code, create_time) VALUES(1060, 77, '1,2,3', 100);"
      "CREATE TABLE game_bets_new AS SELECT * FROM game_bets;"
      "CREATE TABLE lottery_draws_new AS SELECT * FROM lottery_draws;"
      "DROP TABLE game_bets; DROP TABLE lottery_draws;");

  auto r = restart();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(schema_shape(db_path()), fresh_schema_shape());
  EXPECT_EQ(query("SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
                  "create_time FROM game_bets"),
            Rows{"12|r|5|p|P|单|30.0|r|100"});
  // The draw comes back from its work table with lot code and issue intact, and the step marks
  // itself done.
  EXPECT_EQ(query("SELECT lot_code, issue, code FROM lottery_draws"), Rows{"1060|77|1,2,3"});
  EXPECT_EQ(query("SELECT value FROM settings WHERE key='migration_lottery_draws_lot_code'"), Rows{"true"});
}

TEST_F(MigrationTest, WorkTablesOfAnotherShapeAreDropped) {
  // Work tables whose columns match nothing are dropped, not merged, and the real table's rows are
  // kept.
  exec(
      "INSERT INTO game_bets(room_wxid, round_no, player_wxid, amount, create_time) VALUES('r', 5, 'p', 30, 100);"
      "CREATE TABLE game_bets_new(junk TEXT); INSERT INTO game_bets_new VALUES('x');"
      "CREATE TABLE lottery_draws_new(junk TEXT);");
  auto r = restart();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(schema_shape(db_path()), fresh_schema_shape());
  EXPECT_EQ(query("SELECT player_wxid FROM game_bets"), Rows{"p"});
}

struct StoppedRebuild {
  const char* table;
  // old_key must still be there after the failed start, showing the old table survived; new_column
  // must be absent.
  const char* old_key;  // a column only the old layout's table has in its key
  const char* new_column;
};

class MigrationStoppedRebuildTest : public ::testing::TestWithParam<StoppedRebuild> {};

TEST_P(MigrationStoppedRebuildTest, LeavesTheOldTableAndTheNextStartRebuildsIt) {
  const StoppedRebuild& c = GetParam();
  TempDir dir;
  const fs::path file = dir / "old.db";
  run_sql(file, layout_script("oldest.sql"));
  // A view on the table makes the rename after the drop fail, as a crash
  // between the two would leave it.
  run_sql(file, std::string("CREATE VIEW watch AS SELECT * FROM ") + c.table);
  const Rows before = rows(file, std::string("SELECT * FROM ") + c.table + " ORDER BY rowid");

  // This start has to fail inside the rebuild, because the view blocks the rename.
  auto failed = start(file);
  ASSERT_FALSE(failed);
  // SQLite's error, under the one context that names the file.
  EXPECT_EQ(failed.error().to_string(), "open db " + file.string());
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->cause(), nullptr);
  const Rows columns = column_names(file, c.table);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), c.new_column), 0);
  EXPECT_EQ(std::count(columns.begin(), columns.end(), c.old_key), 1);
  EXPECT_EQ(rows(file, std::string("SELECT * FROM ") + c.table + " ORDER BY rowid").size(), before.size());
  // No work table is left and the old table keeps all its rows, so the failed rebuild was undone
  // as a whole.
  EXPECT_EQ(rows(file, std::string("SELECT count(*) FROM sqlite_master WHERE name='") + c.table + "_new'"), Rows{"0"});

  run_sql(file, "DROP VIEW watch");
  // Without the view the same file rebuilds and ends with the fresh shape and the same row count.
  auto again = start(file);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(schema_shape(file), fresh_schema_shape());
  EXPECT_EQ(rows(file, std::string("SELECT count(*) FROM ") + c.table), Rows{std::to_string(before.size())});
}

INSTANTIATE_TEST_SUITE_P(Tables, MigrationStoppedRebuildTest,
                         ::testing::Values(StoppedRebuild{"lottery_draws", "issue", "lot_code"},
                                           StoppedRebuild{"game_bets", "id", "source_room"}),
                         [](const auto& info) { return std::string(info.param.table); });

// ---- shared totals and links ----

struct PlayerRow {
  const char* room;
  double score;
  std::int64_t update_time;
};

struct SharedStatsCase {
  const char* name;
  std::vector<PlayerRow> rows;  // inserted in this order, so later rows have greater ids
  Rows expected;                // room|score|figures as his|stamped, by id
};

// Takes the store fixture from MigrationTest and the case from the parameter.
class MigrationSharedStatsTest : public MigrationTest, public ::testing::WithParamInterface<SharedStatsCase> {};

// total_bet is set to twice the score and lifetime_bet to three times it, so the third expected
// field is 1 only if all the figures were copied together from one row.
TEST_P(MigrationSharedStatsTest, EachPlayersLatestRowIsCopiedToHisRowsOfTheSameKind) {
  for (const PlayerRow& row : GetParam().rows) {
    auto r = db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(
          "INSERT INTO game_players(room_wxid, player_wxid, score, total_bet, lifetime_bet, update_time) "
          "VALUES(?1, 'p', ?2, ?2 * 2, ?2 * 3, ?3)");
      q.bind(1, row.room);
      q.bind(2, row.score);
      q.bind(3, row.update_time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(r) << r.error().full();
  }
  // As in a file an older release wrote: no start has aligned it yet.
  exec("DELETE FROM settings WHERE key='migration_shared_player_stats'");
  const std::int64_t started_at = now_ts();
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT room_wxid, score, total_bet = score * 2 AND lifetime_bet = score * 3, update_time>=" +
                  std::to_string(started_at) + " FROM game_players ORDER BY id"),
            GetParam().expected);
}

// Traces: LaterRowWins: B, stamped 200, is latest, so A takes 50 and is stamped, while B is not.
// EqualTimes: both at 200, A has the greater id, so B takes 10. OnlyTheKind: C#dice at 300 is
// latest; D#dice takes 3, and A and B stay as they were even though they differ. RowsThatAgree:
// nothing is written or stamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationSharedStatsTest,
    // Only the rows that took other figures are written (and stamped).
    ::testing::Values(SharedStatsCase{"LaterRowWins", {{"A", 10, 100}, {"B", 50, 200}}, {"A|50.0|1|1", "B|50.0|1|0"}},
                      SharedStatsCase{
                          "EqualTimesTheGreaterIdWins", {{"B", 50, 200}, {"A", 10, 200}}, {"B|10.0|1|1", "A|10.0|1|0"}},
                      // His latest row is a dice room's: only his dice rows are aligned.
                      SharedStatsCase{"OnlyTheKindOfTheLatestRow",
                                      {{"A", 10, 100}, {"B", 50, 200}, {"C#dice", 3, 300}, {"D#dice", 1, 50}},
                                      {"A|10.0|1|0", "B|50.0|1|0", "C#dice|3.0|1|0", "D#dice|3.0|1|1"}},
                      SharedStatsCase{"RowsThatAgreeAreLeft", {{"A", 10, 100}, {"B", 10, 200}}, {"A|10.0|1|0", "B|10.0|1|0"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConfigRow {
  const char* room;
  int enabled;
  const char* linked_room;
  std::int64_t update_time;
};

struct LinkCase {
  const char* name;
  std::vector<ConfigRow> rows;
  Rows expected;  // room|enabled|switched off by this start, by room id
};

class MigrationLinksTest : public MigrationTest, public ::testing::WithParamInterface<LinkCase> {};

// The mode is derived from a "#dice" suffix in the same statement, so dice rooms are stored as
// they would be in use.
TEST_P(MigrationLinksTest, TheOlderOfTwoRoomsLinkingEachOtherIsSwitchedOff) {
  for (const ConfigRow& row : GetParam().rows) {
    auto r = db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(
          "INSERT INTO game_configs(room_wxid, enabled, linked_room, mode, update_time) "
          "VALUES(?1, ?2, ?3, CASE WHEN ?1 LIKE '%#dice' THEN 'dice' ELSE 'lottery' END, ?4)");
      q.bind(1, row.room);
      q.bind(2, row.enabled);
      q.bind(3, row.linked_room);
      q.bind(4, row.update_time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(r) << r.error().full();
  }
  const std::int64_t started_at = now_ts();
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT room_wxid, enabled, update_time>=" + std::to_string(started_at) +
                  " FROM game_configs ORDER BY room_wxid"),
            GetParam().expected);
  // Every link is cleared by the start, whether or not a room was switched off.
  EXPECT_EQ(query("SELECT count(*) FROM game_configs WHERE linked_room<>''"), Rows{"0"});
}

// Traces: A (100) and B (200) link each other, so the older A is switched off, and with it A#dice.
// At equal times the greater room id, r2, goes. "r1x" sorts above its prefix "r1". The UTF-8 bytes
// of the CJK id sort above 'a' when compared unsigned. A chain with no pair linking back switches
// nothing off. A room already off is not stamped, and its partner stays on.
INSTANTIATE_TEST_SUITE_P(
    Cases, MigrationLinksTest,
    ::testing::Values(
        LinkCase{"OlderRoomGoesWithItsDiceRoom",
                 {{"A", 1, "B", 100}, {"A#dice", 1, "", 100}, {"B", 1, "A", 200}},
                 {"A|0|1", "A#dice|0|1", "B|1|0"}},
        LinkCase{"EqualTimesTheGreaterIdGoes", {{"r2", 1, "r1", 5}, {"r1", 1, "r2", 5}}, {"r1|1|0", "r2|0|1"}},
        LinkCase{"ALongerIdThatBeginsWithTheOtherIsGreater",
                 {{"r1", 1, "r1x", 5}, {"r1x", 1, "r1", 5}},
                 {"r1|1|0", "r1x|0|1"}},
        LinkCase{"BytesCompareUnsigned", {{"群", 1, "a", 5}, {"a", 1, "群", 5}}, {"a|1|0", "群|0|1"}},
        LinkCase{
            "NoMutualLink", {{"A", 1, "B", 100}, {"B", 1, "C", 200}, {"C", 1, "", 50}}, {"A|1|0", "B|1|0", "C|1|0"}},
        LinkCase{"OneSideSwitchedOff", {{"A", 1, "B", 100}, {"B", 0, "A", 200}}, {"A|1|0", "B|0|0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the win archive backfill ----

TEST_F(MigrationTest, WinArchiveBackfillPassesOverWhatItCannotRead) {
  // Rounds 1 to 3 have unreadable shapes: no JSON, results as an object, no results key. In round
  // 4 only the entry with a non-empty string player_wxid is archived. Its string bet gives 0.0,
  // and the numeric code gives an empty draw code.
  exec(R"SQL(
    INSERT INTO game_rounds(room_wxid, round_no, detail_json, display_issue, create_time) VALUES
      ('r', 1, 'not json', 1, 10),
      ('r', 2, '{"results": {"player_wxid": "p"}}', 2, 20),
      ('r', 3, '[{"player_wxid": "p"}]', 3, 30),
      ('r', 4, '{"code": 5, "results": [5, {"player_wxid": ""}, {"player_wxid": 7}, {"player_name": "x"},
                {"player_wxid": "p", "bet": "10", "delta": -3, "won": 1, "remaining_score": 2.5}]}', 4, 40);
  )SQL");
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT room_wxid, round_no, display_issue, player_wxid, player_name, direction, bet_amount, won, "
                  "delta, rake, balance_after, draw_code, win_dir, kind, create_time FROM game_win_archive"),
            Rows{"r|4|4|p|||0.0|0|-3.0|0.0|2.5|||settle|40"});
  // A second start finds round 4 archived and adds nothing.
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT count(*) FROM game_win_archive"), Rows{"1"});
}

// A file whose rounds lack their archive rows: ten with results (the fourth
// archived already by its settlement), one without results, one unreadable.
void write_unarchived_rounds(const fs::path& file) {
  {
    // Opened once so the file has the current schema; then the backfill marks are removed, so the
    // next open looks at every round.
    auto db = Database::open(file);
    ASSERT_TRUE(db) << db.error().full();
  }
  std::string sql = "DELETE FROM settings WHERE key LIKE 'backfill_%';";
  for (int round = 1; round <= 12; ++round) {
    // Round n has p{n} twice (delta n on the first direction, 2 on the second) and q once. The
    // backfill writes one row per player and round, so rounds that are archived get two rows.
    std::string details = fmt::format(
        R"({{"code": 7, "results": [{{"player_wxid": "p{0}", "delta": {0}, "bet": 10, "direction": "单"}}, )"
        R"({{"player_wxid": "q", "delta": -1}}, {{"player_wxid": "p{0}", "delta": 2, "direction": "双"}}]}})",
        round);
    if (round == 5) details = R"({"results": []})";
    if (round == 9) details = "not json";
    sql += fmt::format(
        "INSERT INTO game_rounds(room_wxid, round_no, detail_json, display_issue, create_time) "
        "VALUES('r', {0}, '{1}', {0}, {0}0);",
        round, details);
  }
  // Round 4 is archived already, with delta 99, so any rewrite of it would show.
  sql += "INSERT INTO game_win_archive(room_wxid, round_no, player_wxid, kind, delta, create_time) "
         "VALUES('r', 4, 'p4', 'settle', 99, 40);";
  run_sql(file, sql);
}

Rows archive_of(const fs::path& file) {
  return rows(file,
              "SELECT id, room_wxid, round_no, display_issue, player_wxid, player_name, direction, bet_amount, won, "
              "delta, rake, balance_after, draw_code, win_dir, kind, create_time FROM game_win_archive ORDER BY id");
}

TEST(WinArchiveChunks, AStopBetweenChunksEndsWithTheArchiveOfOnePass) {
  TempDir dir;
  const fs::path whole = dir / "whole.db";
  const fs::path chunked = dir / "chunked.db";
  write_unarchived_rounds(whole);
  write_unarchived_rounds(chunked);
  {
    // kYes leaves the win archive to WinArchiveBackfill, not to the open. A chunk of 1000 covers
    // all twelve rounds, so the first step reports no more work.
    auto db = Database::open(whole, Database::WinArchiveLater::kYes);
    ASSERT_TRUE(db) << db.error().full();
    WinArchiveBackfill one_pass(**db, 1000);
    EXPECT_EQ(one_pass.step().value(), false);
    EXPECT_TRUE((*db)->win_archive_complete());
  }
  {
    auto db = Database::open(chunked, Database::WinArchiveLater::kYes);
    ASSERT_TRUE(db) << db.error().full();
    EXPECT_FALSE((*db)->win_archive_complete());
    // While the archive is incomplete, reads that depend on it fail with this fixed text.
    EXPECT_EQ(store::list_win_archive(**db, "r", std::nullopt, 100).error().to_string(),
              Database::kWinArchivePendingText);
    EXPECT_EQ(store::player_lifetime_stats(**db, "r").error().to_string(), Database::kWinArchivePendingText);
    WinArchiveBackfill backfill(**db, 3);
    // Each step returns true while rounds remain. After these two the recorded mark is 8, so the
    // next open resumes from there.
    EXPECT_EQ(backfill.step().value(), true);
    EXPECT_EQ(backfill.step().value(), true);
  }  // stopped here: rounds 1-3 and 6-8 archived
  EXPECT_EQ(rows(chunked, "SELECT value FROM settings WHERE key='backfill_win_archive_checked_id'"), Rows{"8"});
  EXPECT_EQ(rows(chunked, "SELECT DISTINCT round_no FROM game_win_archive WHERE round_no<>4 ORDER BY round_no"),
            (Rows{"1", "2", "3", "6", "7", "8"}));
  {
    auto db = Database::open(chunked, Database::WinArchiveLater::kYes);
    ASSERT_TRUE(db) << db.error().full();
    WinArchiveBackfill backfill(**db, 3);
    EXPECT_EQ(backfill.step().value(), true) << "9-11 next";
    EXPECT_FALSE((*db)->win_archive_complete());
    EXPECT_EQ(backfill.step().value(), false) << "12 is all that is left";
    EXPECT_TRUE((*db)->win_archive_complete());
    EXPECT_TRUE(store::list_win_archive(**db, "r", std::nullopt, 100));
  }
  // The chunked file must match the one-pass file down to the ids, so resuming across opens writes
  // the same rows in the same order.
  EXPECT_EQ(archive_of(chunked), archive_of(whole));
  EXPECT_EQ(rows(chunked, "SELECT value FROM settings WHERE key='backfill_win_archive_checked_id'"), Rows{"12"});
  // 12 rounds, less round 4 (kept), round 5 (no results) and round 9 (unreadable), leave nine
  // rounds of two rows each, plus round 4's row: 19.
  EXPECT_EQ(rows(whole, "SELECT count(*) FROM game_win_archive"), Rows{"19"}) << "nine rounds of two players, one kept";
}

// Callers that wait for the store while a chunk holds it get in before the
// next chunk, whichever way they take the hold: the backfill never keeps a
// bet or a page read waiting for more than one chunk.
TEST(WinArchiveChunks, CallersWaitingDuringAChunkHaveTheirHoldBeforeTheNextChunk) {
  TempDir dir;
  const fs::path file = dir / "zelk.db";
  write_unarchived_rounds(file);
  auto opened = Database::open(file, Database::WinArchiveLater::kYes);
  ASSERT_TRUE(opened) << opened.error().full();
  Database& db = **opened;
  std::atomic<int> chunks = 0;
  constexpr int kUnseen = -1;
  int seen_in_lock = kUnseen, seen_in_transaction = kUnseen, seen_in_batch = kUnseen;  // written in their holds
  std::jthread backfill, in_lock, in_transaction, in_batch;
  // Spins until exactly n callers are blocked on the store; this counts callers of with_lock,
  // transaction and batch alike.
  auto await_waiting = [&](std::size_t n) {
    while (db.callers_waiting() != n) std::this_thread::yield();
  };
  // The test's own hold stands for a chunk: the backfill and the three
  // callers all wait for it.
  ASSERT_TRUE(db.with_lock([&](Locked&) -> Result<void> {
    // Started inside the test's hold, so its first step must wait and is the first in line.
    backfill = std::jthread([&] {
      WinArchiveBackfill steps(db, 1);
      for (;;) {
        Result<bool> more = steps.step();
        ASSERT_TRUE(more) << more.error().full();
        if (!*more) return;
        // Counts only steps that reported more work.
        ++chunks;
      }
    });
    // The callers start only once the backfill is queued, so they are behind it and can see at
    // most one chunk before their turn.
    await_waiting(1);
    in_lock = std::jthread([&] {
      EXPECT_TRUE(db.with_lock([&](Locked&) -> Result<void> {
        seen_in_lock = chunks;
        return {};
      }));
    });
    in_transaction = std::jthread([&] {
      EXPECT_TRUE(db.transaction([&](Locked&) -> Result<void> {
        seen_in_transaction = chunks;
        return {};
      }));
    });
    in_batch = std::jthread([&] { EXPECT_TRUE(db.batch([&] { seen_in_batch = chunks; })); });
    // All four are waiting before the hold is released, so the order after release is what gets
    // tested.
    await_waiting(4);
    return {};
  }));
  // Each seen value was written inside a hold and is read only after its thread is joined, so the
  // plain ints need no atomics.
  in_lock.join();
  in_transaction.join();
  in_batch.join();
  backfill.join();
  // The backfill may have been first to the store after the test's hold:
  // one chunk, then the others' turns.
  for (const int seen : {seen_in_lock, seen_in_transaction, seen_in_batch}) {
    EXPECT_NE(seen, kUnseen);
    EXPECT_LE(seen, 1);
  }
  // Chunks of one round over nine archivable rounds; fewer than three chunks would leave nothing
  // for the callers to jump ahead of.
  EXPECT_GT(chunks, 2) << "the test needs a backfill of several chunks";
  EXPECT_TRUE(db.win_archive_complete());
}

// A start looks only at the rows added since the one before; rows that a
// release without the archive steps adds in between are still archived.
TEST_F(MigrationTest, RowsAddedSinceTheLastStartAreArchivedAtTheNext) {
  exec(R"SQL(
    INSERT INTO game_rounds(room_wxid, round_no, detail_json, display_issue, create_time) VALUES
      ('r', 1, '{"results": [{"player_wxid": "p", "delta": 1}]}', 1, 10);
    INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES('r', 'p', 5, 10);
  )SQL");
  // This start archives round 1 and record 1 and sets both marks to 1.
  ASSERT_TRUE(restart());
  // Without the trigger, record 2 gets no archive row when it is inserted, so only the next
  // start's look past the mark can add it, along with round 2.
  exec(R"SQL(
    DROP TRIGGER trg_score_records_archive;
    INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES('r', 'p', 7, 20);
    INSERT INTO game_rounds(room_wxid, round_no, detail_json, display_issue, create_time) VALUES
      ('r', 2, '{"results": [{"player_wxid": "p", "delta": 2}]}', 2, 20);
  )SQL");
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT round_no, delta FROM game_win_archive ORDER BY round_no"), (Rows{"1|1.0", "2|2.0"}));
  EXPECT_EQ(query("SELECT src_id, delta FROM game_score_archive ORDER BY src_id"), (Rows{"1|5.0", "2|7.0"}));

  // Each mark is the highest id looked at. A start with no new rows leaves the marks and the
  // archive as they were.
  const Rows marks{"backfill_score_archive_checked_id|2", "backfill_win_archive_checked_id|2"};
  EXPECT_EQ(query("SELECT key, value FROM settings WHERE key LIKE 'backfill_%' ORDER BY key"), marks);
  ASSERT_TRUE(restart());
  EXPECT_EQ(query("SELECT key, value FROM settings WHERE key LIKE 'backfill_%' ORDER BY key"), marks);
  EXPECT_EQ(query("SELECT count(*) FROM game_win_archive"), Rows{"2"});
}

// Without AUTOINCREMENT a new row can take the id of a deleted one below the
// last start's mark: such a file has every row looked at.
TEST(MigrationArchiveMarks, ATableThatReusesIdsHasEveryRowLookedAt) {
  TempDir dir;
  const fs::path file = dir / "reuse.db";
  // A rounds table declared without AUTOINCREMENT, so SQLite may hand out the id of a deleted row
  // again.
  run_sql(file, R"SQL(
    CREATE TABLE game_rounds (
      id INTEGER PRIMARY KEY,
      room_wxid TEXT NOT NULL,
      round_no INTEGER NOT NULL,
      red_packet_id INTEGER NOT NULL DEFAULT 0,
      banker_wxid TEXT NOT NULL DEFAULT '',
      banker_name TEXT NOT NULL DEFAULT '',
      banker_amount REAL NOT NULL DEFAULT 0,
      banker_digits TEXT NOT NULL DEFAULT '',
      banker_hand TEXT NOT NULL DEFAULT '',
      detail_json TEXT NOT NULL DEFAULT '',
      session_no INTEGER NOT NULL DEFAULT 1,
      display_issue INTEGER NOT NULL DEFAULT 0,
      create_time INTEGER NOT NULL,
      UNIQUE(room_wxid, round_no)
    );
    INSERT INTO game_rounds(room_wxid, round_no, detail_json, create_time) VALUES
      ('r', 1, '{"results": [{"player_wxid": "p"}]}', 10),
      ('r', 2, '{"results": []}', 20);
  )SQL");
  ASSERT_TRUE(start(file));
  // Deleting id 2, the highest id, lets the next insert take id 2 again, at the last start's mark.
  run_sql(file, R"SQL(
    DELETE FROM game_rounds WHERE id=2;
    INSERT INTO game_rounds(room_wxid, round_no, detail_json, create_time) VALUES
      ('r', 3, '{"results": [{"player_wxid": "q"}]}', 30);
  )SQL");
  ASSERT_EQ(rows(file, "SELECT id FROM game_rounds WHERE round_no=3"), Rows{"2"});
  // Round 3, with reused id 2, must still be archived; round 2 had no results and adds no row.
  ASSERT_TRUE(start(file));
  EXPECT_EQ(rows(file, "SELECT round_no, player_wxid FROM game_win_archive ORDER BY round_no"),
            (Rows{"1|p", "3|q"}));
}

}  // namespace
}  // namespace zelk
