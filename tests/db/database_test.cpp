/*
 * Exercises the store against real SQLite files in temporary folders: where the file lives, what a
 * first open creates, file permissions, how failures are worded, and how transactions and batches
 * commit and roll back. It also covers how store failures are classified and how often a fault
 * reaches the operator. Two helpers read a file through their own read-only SQLiteCpp connection,
 * so the schema is checked apart from Database. Tests on DbTest get a freshly opened store each.
 * Tests that install a SQLite commit hook through with_lock remove it again before the store is
 * used further.
 */
#include "db/database.h"

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/db_fixture.h"
#include "db/settings.h"
#include "support/full_disk.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace zelk {
namespace {

using testing::DbTest;
using testing::ScopedEnv;
using testing::TempDir;

// Lists the names of sqlite_master entries of one type, such as "table" or "index". Internal names
// beginning with sqlite_ are left out, so the expected sets name only the program's own objects.
std::set<std::string> schema_names(const std::filesystem::path& file, const char* type) {
  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, "SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'");
  q.bind(1, type);
  std::set<std::string> names;
  while (q.executeStep()) names.insert(q.getColumn(0).getString());
  return names;
}

std::string schema_dump(const std::filesystem::path& file) {
  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  // Orders by name so that two dumps of an unchanged file compare equal byte for byte.
  SQLite::Statement q(raw, "SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
  std::string out;
  while (q.executeStep()) out += q.getColumn(0).getString() + "\n";
  // Settings rows are part of the dump, so a reopen that wrote a default back over a changed value
  // would show as a difference.
  SQLite::Statement s(raw, "SELECT key || '=' || value FROM settings ORDER BY key");
  while (s.executeStep()) out += s.getColumn(0).getString() + "\n";
  return out;
}

// An APPDATA that is set and not blank decides the folder. A blank or unset APPDATA falls back to
// a data folder beside the running executable.
TEST(DbFilePath, FollowsAppdataOrFallsBackBesideTheExecutable) {
  {
    // The space in the value checks that the path is used as given, with nothing escaped or cut.
    ScopedEnv env("APPDATA", "/tmp/some where");
    EXPECT_EQ(db_file_path(), std::filesystem::path("/tmp/some where/vond_assistant/data/vond_assistant.db"));
  }
  // /proc/self/exe resolves to the test binary, so exe_dir is the folder the fallback should use.
  const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Two fallback cases: a value of only spaces, a tab and an ideographic space counts as blank,
  // and an empty optional unsets the variable.
  for (const std::optional<std::string>& value : {std::optional<std::string>(" \t\u3000"), std::optional<std::string>()}) {
    ScopedEnv env("APPDATA", value);
    EXPECT_EQ(db_file_path(), exe_dir / "data" / "vond_assistant.db");
  }
}

TEST(DatabaseOpen, FreshFolderGetsTheWholeSchemaAndDefaults) {
  TempDir dir;
  // Points APPDATA at the temporary folder so that db_file_path, and every file the open creates,
  // stays inside it.
  ScopedEnv env("APPDATA", dir.path().string());
  const auto path = db_file_path();
  auto db = Database::open(path);
  ASSERT_TRUE(db) << db.error().full();

  // Set equality: an extra or a missing table, index or trigger fails the test. There are twelve
  // tables, twenty-two indexes and one trigger.
  EXPECT_EQ(schema_names(path, "table"),
            (std::set<std::string>{"monitor_rooms", "raw_message_logs", "settings", "game_configs", "game_players",
                                   "game_score_records", "game_score_archive", "game_win_archive", "game_bets",
                                   "game_bet_entries", "game_rounds", "lottery_draws"}));
  EXPECT_EQ(schema_names(path, "index"),
            (std::set<std::string>{
                "idx_monitor_rooms_enabled", "idx_raw_logs_time", "idx_raw_logs_room_time",
                "idx_game_players_room", "idx_game_players_player",
                "idx_score_records_room_time", "idx_score_records_target_time", "idx_score_records_operator_time",
                "idx_score_archive_src", "idx_score_archive_room_time", "idx_score_archive_target_time",
                "idx_score_archive_target", "idx_win_archive_uniq", "idx_win_archive_room_time",
                "idx_win_archive_player", "idx_game_bets_round", "idx_game_bet_entries_round",
                "idx_game_bet_entries_room_time", "idx_game_bet_entries_msg_id", "idx_game_bet_entries_new_msg_id",
                "idx_game_rounds_room", "idx_lottery_draws_time"}));
  EXPECT_EQ(schema_names(path, "trigger"), (std::set<std::string>{"trg_score_records_archive"}));

  // The defaults are read through a separate raw connection, so this checks what was written to
  // the file, not what the store holds in memory.
  SQLite::Database raw(path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, "SELECT key, value FROM settings ORDER BY key");
  std::map<std::string, std::string> rows;
  while (q.executeStep()) rows[q.getColumn(0).getString()] = q.getColumn(1).getString();
  EXPECT_EQ(rows, (std::map<std::string, std::string>{
                      {"callback_port", "9000"},
                      {"callback_tcp_port", "9801"},
                      {"migration_lock_before_sec_40", "true"},
                      {"migration_lottery_draws_lot_code", "true"},
                      {"migration_shared_player_stats", "true"},
                      {"monitor_enabled", "true"},
                      {"only_monitor_enabled_rooms", "true"},
                      {"orsk_base_url", "http://127.0.0.1:8777"},
                      {"orsk_client_id", "1"},
                      {"raw_log_max_count", "5000"},
                      {"raw_log_max_json_chars", "20000"},
                      {"raw_log_retention_days", "7"},
                      {"recv_mode", "tcp"},
                  }));
  // WAL journal mode is kept in the database file itself, so a brand-new connection reports "wal"
  // only if the open switched the file over.
  EXPECT_EQ(SQLite::Database(path.string()).execAndGet("PRAGMA journal_mode").getString(), "wal");
}

// A user's change to a setting must survive a second open; the dump covers both the schema and the
// settings rows.
TEST(DatabaseOpen, SecondOpenChangesNothing) {
  TempDir dir;
  const auto path = dir / "vond_assistant.db";
  std::string before;
  {
    // Opened in an inner scope so that the first store is released before the dump is taken and
    // the file is opened again.
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().full();
    auto r = (*db)->with_lock([](Locked& l) -> Result<void> {
      l.exec("UPDATE settings SET value='false' WHERE key='monitor_enabled'");
      return {};
    });
    ASSERT_TRUE(r);
  }
  before = schema_dump(path);
  auto again = Database::open(path);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(schema_dump(path), before);
}

TEST(DatabaseOpen, FailuresCarryTheOperatingSystemOrSqliteError) {
  TempDir dir;
  // A regular file named blocker stands where a folder is needed, so creating blocker/data fails
  // with the system's "Not a directory".
  std::ofstream(dir / "blocker") << "a file where a folder should be";
  auto no_folder = Database::open(dir / "blocker" / "data" / "vond_assistant.db");
  ASSERT_FALSE(no_folder);
  // What was being done, where, and the system's reason.
  EXPECT_EQ(no_folder.error().to_string(), "create folder " + (dir / "blocker" / "data").string());
  ASSERT_NE(no_folder.error().cause(), nullptr);
  EXPECT_EQ(no_folder.error().cause()->full(), "Not a directory");
  // Folder creation fails first, so the chain never reaches the open step and "open db" must not
  // appear anywhere in the full text.
  EXPECT_EQ(no_folder.error().full().find("open db"), std::string::npos);

  // A folder at the database path makes the open step fail with "Is a directory".
  std::filesystem::create_directories(dir / "a-folder.db");
  auto not_a_file = Database::open(dir / "a-folder.db");
  ASSERT_FALSE(not_a_file);
  EXPECT_EQ(not_a_file.error().to_string(), "open db " + (dir / "a-folder.db").string());
  ASSERT_NE(not_a_file.error().cause(), nullptr);
  EXPECT_EQ(not_a_file.error().cause()->full(), "Is a directory");

  // SQLite's own text does not say why its log cannot be made; the system's reason follows it.
  std::filesystem::create_directories(dir / "blocked-log.db-wal");
  auto no_log = Database::open(dir / "blocked-log.db");
  ASSERT_FALSE(no_log);
  EXPECT_EQ(no_log.error().to_string(), "open db " + (dir / "blocked-log.db").string());
  EXPECT_NE(no_log.error().full().find("(Is a directory)"), std::string::npos) << no_log.error().full();
}

// Returns the permission bits only; 07777 masks off the file-type bits. If stat fails, the
// expectation records it and the zeroed struct yields 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// With umask 0022 a new file would normally be 0644 and a folder 0755, so 0600 and 0700 show that
// the store sets modes itself.
TEST(DatabaseOpen, TheLedgerIsForItsOwnerOnlyWhateverTheUmask) {
  const mode_t umask_before = ::umask(0022);
  TempDir dir;
  const auto path = dir / "vond_assistant" / "data" / "vond_assistant.db";
  {
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().full();
    // A write makes the -wal and -shm files appear, so their modes can be checked while the store
    // is still open.
    ASSERT_TRUE(store::set_setting(**db, "monitor_enabled", "false"));  // the write-ahead files exist while it is open
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm", ""}) {
      auto file = path;
      file += suffix;
      EXPECT_EQ(mode_of(file), 0600u) << file;
    }
    // The open also leaves a secret.key beside the database, readable by its owner only.
    EXPECT_EQ(mode_of(path.parent_path() / "secret.key"), 0600u);
  }

  // A ledger an older version left readable to all is narrowed at the next start.
  const auto old = dir / "old" / "vond_assistant.db";
  std::filesystem::create_directories(old.parent_path());
  { SQLite::Database raw(old.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE); }
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(old.parent_path().c_str(), 0755), 0);
  auto reopened = Database::open(old);
  ASSERT_TRUE(reopened) << reopened.error().full();
  EXPECT_EQ(mode_of(old), 0600u);
  EXPECT_EQ(mode_of(old.parent_path()), 0700u) << "an existing folder is closed at every start";
  ::umask(umask_before);
}

// An existing monitor_rooms table lacking the program's columns is kept as it is, so building an
// index on it fails. The error is filed under "open db <path>" with SQLite's text further down the
// chain.
TEST(DatabaseOpen, AFailingSchemaStepNamesTheFile) {
  TempDir dir;
  const auto path = dir / "vond_assistant.db";
  // A table of another program under one of our names: its index cannot be made.
  { SQLite::Database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE).exec("CREATE TABLE monitor_rooms(x)"); }
  auto db = Database::open(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().to_string(), "open db " + path.string());
  ASSERT_NE(db.error().cause(), nullptr);
  EXPECT_NE(db.error().full().find("no such column"), std::string::npos) << db.error().full();
}

// The trigger copies each score row into the archive when it is inserted. Deleting the source row
// leaves the copy, which keeps src_id 1, the first rowid of an empty table.
TEST_F(DbTest, ScoreRecordsAreArchivedByTheTriggerAndSurviveDeletion) {
  auto r = db().with_lock([](Locked& l) -> Result<std::int64_t> {
    l.exec(
        "INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES('r', 'p', 50, 1);"
        "DELETE FROM game_score_records;");
    // prepare hands back a reference, so the statement is held outside the lambda; fresh, used
    // elsewhere, returns one the caller owns.
    auto& q = l.prepare("SELECT count(*) FROM game_score_archive WHERE src_id=1 AND delta=50");
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(*r, 1);
}

// Empty message ids may repeat, but a non-empty id may be stored only once. The second "m1" fails
// with SQLite's UNIQUE constraint text.
TEST_F(DbTest, BetEntriesWithoutMessageIdsCoexistButARepeatedIdIsRejected) {
  auto insert = [&](const char* msg_id) {
    return db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(
          "INSERT INTO game_bet_entries(room_wxid, round_no, player_wxid, amount, msg_id, create_time) "
          "VALUES('r', 1, 'p', 50, ?1, 1)");
      q.bind(1, msg_id);
      q.exec();
      return {};
    });
  };
  EXPECT_TRUE(insert(""));
  EXPECT_TRUE(insert(""));
  EXPECT_TRUE(insert("m1"));
  auto repeated = insert("m1");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().to_string().find("UNIQUE"), std::string::npos);
}

// Two ways a transaction body can fail: it returns an Error, or a statement throws. Either way the
// earlier insert is undone and the error comes back.
TEST_F(DbTest, TransactionRollsBackEverythingWhenTheBodyFails) {
  auto failed = db().transaction([](Locked& l) -> Result<void> {
    l.exec("INSERT INTO settings(key, value) VALUES('probe', 'x')");
    return Error("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "refused");
  auto thrown = db().transaction([](Locked& l) -> Result<void> {
    l.exec("INSERT INTO settings(key, value) VALUES('probe', 'y')");
    l.exec("INSERT INTO no_such_table VALUES(1)");
    return {};
  });
  ASSERT_FALSE(thrown);
  // The exception from the missing table becomes the Result's error, keeping SQLite's "no such
  // table" text.
  EXPECT_NE(thrown.error().to_string().find("no such table"), std::string::npos);

  auto count = db().with_lock([](Locked& l) -> Result<int> {
    auto& q = l.prepare("SELECT count(*) FROM settings WHERE key='probe'");
    q.executeStep();
    return q.getColumn(0).getInt();
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
  // The store is usable again after both failures.
  EXPECT_TRUE(db().transaction([](Locked& l) -> Result<void> {
    l.exec("INSERT INTO settings(key, value) VALUES('probe', 'z')");
    return {};
  }));
}

// Several operations committed together: each that fails takes back its own
// writes and no one else's, and the enclosing transaction still decides.
TEST_F(DbTest, TransactionInsideAnOpenTransactionUndoesOnlyItself) {
  // ASSERT inside a void lambda ends only the lambda, not the test, when the statement fails.
  auto run = [&](const char* sql) {
    ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(sql);
      return {};
    }));
  };
  auto put = [&](const char* key, bool fail) {
    return db().transaction([&](Locked& l) -> Result<void> {
      auto& q = l.prepare("INSERT INTO settings(key, value) VALUES(?1, 'x')");
      q.bind(1, key);
      q.exec();
      if (fail) return Error("refused");
      return {};
    });
  };
  auto keys = [&] {
    auto listed = db().with_lock([](Locked& l) -> Result<std::vector<std::string>> {
      auto& q = l.prepare("SELECT key FROM settings WHERE key GLOB 'probe*' ORDER BY key");
      std::vector<std::string> found;
      while (q.executeStep()) found.push_back(q.getColumn(0).getString());
      return found;
    });
    EXPECT_TRUE(listed);
    std::string joined;
    // Listing that fails yields an empty string; the EXPECT above already records the failure.
    for (const std::string& key : listed ? *listed : std::vector<std::string>{}) {
      joined += (joined.empty() ? "" : ",") + key;
    }
    return joined;
  };

  // A plain BEGIN opens an outer transaction that the put calls then run inside.
  run("BEGIN");
  ASSERT_TRUE(put("probe1", false));
  auto refused = put("probe2", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "refused");
  ASSERT_TRUE(put("probe3", false));
  // probe2 is gone while probe1 and probe3 stay pending in the still-open outer transaction.
  EXPECT_EQ(keys(), "probe1,probe3");
  run("COMMIT");
  EXPECT_EQ(keys(), "probe1,probe3");

  run("BEGIN");
  ASSERT_TRUE(put("probe4", false));
  // probe4's own transaction succeeded, yet the outer ROLLBACK still removes it.
  run("ROLLBACK");
  EXPECT_EQ(keys(), "probe1,probe3") << "the enclosing transaction's rollback takes back what was released into it";
}

// Commit hook for SQLite: it counts each real commit into the int passed as user data. Returning 1
// instead would turn the commit into a rollback.
int count_commit(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;  // the commit goes on
}

std::optional<std::string> probe(Database& db, const std::string& key) { return store::get_setting(db, key).value(); }

// Statement failures throw out of exec, so this only ever returns success; callers learn of a
// failure through the exception.
Result<void> insert_probe(Locked& l, const std::string& key) {
  auto& q = l.prepare("INSERT INTO settings(key, value) VALUES(?1, 'x')");
  q.bind(1, key);
  q.exec();
  return {};
}

// The hook counts commits on the raw connection. Zero inside the batch and one after it show that
// the whole batch ends in a single commit.
TEST_F(DbTest, ABatchCommitsOnceAndUndoesAFailedOperationAlone) {
  int commits = 0;
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    sqlite3_commit_hook(l.conn().getHandle(), &count_commit, &commits);
    return {};
  }));
  std::optional<std::string> seen_inside;
  auto done = db().batch([&] {
    EXPECT_TRUE(store::set_setting(db(), "a", "1"));
    EXPECT_TRUE(db().transaction([](Locked& l) { return insert_probe(l, "b"); }));
    auto refused = db().transaction([](Locked& l) -> Result<void> {
      // If the insert itself fails, that error is returned as is; otherwise the body refuses after
      // writing "c".
      if (auto written = insert_probe(l, "c"); !written) return written;
      return Error("refused");
    });
    EXPECT_FALSE(refused);
    auto thrown = db().transaction([](Locked& l) -> Result<void> {
      (void)insert_probe(l, "d");
      l.exec("INSERT INTO no_such_table VALUES(1)");
      return {};
    });
    EXPECT_FALSE(thrown);
    // Read on the same connection before the commit, so it sees the batch's still-uncommitted "b".
    seen_inside = probe(db(), "b");
    EXPECT_EQ(commits, 0) << "nothing is committed inside the batch";
  });
  ASSERT_TRUE(done) << done.error().full();
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(seen_inside, "x") << "an operation inside sees what the batch stored before it";
  EXPECT_EQ(probe(db(), "a"), "1");
  EXPECT_EQ(probe(db(), "b"), "x");
  EXPECT_EQ(probe(db(), "c"), std::nullopt) << "the refused operation is undone alone";
  EXPECT_EQ(probe(db(), "d"), std::nullopt);
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    // Cleared because the hook points at the local commits counter, which does not outlive this
    // test.
    sqlite3_commit_hook(l.conn().getHandle(), nullptr, nullptr);
    return {};
  }));
}

// An exception from the body becomes the batch's error, carrying the exception's text, and the
// earlier write to "a" is rolled back.
TEST_F(DbTest, ABatchStoresNothingWhenItsBodyThrowsOrItsTransactionIsGone) {
  auto thrown = db().batch([&] {
    EXPECT_TRUE(store::set_setting(db(), "a", "1"));
    throw std::runtime_error("boom");
  });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().to_string(), "boom");
  EXPECT_EQ(probe(db(), "a"), std::nullopt);

  // SQLite gives a transaction up on its own after a full disk or an I/O
  // error; a rollback behind the batch's back stands in for that here.
  auto lost = db().batch([&] {
    EXPECT_TRUE(store::set_setting(db(), "b", "1"));
    EXPECT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
      // Ends the batch's transaction under it. Later writes must fail rather than commit on their
      // own in autocommit mode.
      l.exec("ROLLBACK");
      return {};
    }));
    EXPECT_FALSE(store::set_setting(db(), "c", "1")) << "no operation stores on its own once the batch is gone";
    EXPECT_FALSE(db().transaction([](Locked& l) { return insert_probe(l, "d"); }));
  });
  ASSERT_FALSE(lost);
  for (const char* key : {"b", "c", "d"}) EXPECT_EQ(probe(db(), key), std::nullopt) << key;

  // A commit that fails answers its failure and stores nothing.
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    // A captureless lambda converts to the hook's function pointer. Returning 1 makes SQLite turn
    // the batch's commit into a rollback.
    sqlite3_commit_hook(l.conn().getHandle(), [](void*) { return 1; }, nullptr);
    return {};
  }));
  auto refused = db().batch([&] { EXPECT_TRUE(store::set_setting(db(), "e", "1")); });
  ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
    // The hook is removed before any check can end the test, so the last batch below can commit.
    sqlite3_commit_hook(l.conn().getHandle(), nullptr, nullptr);
    return {};
  }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(probe(db(), "e"), std::nullopt);

  // The store works as before afterwards.
  EXPECT_TRUE(db().batch([&] { EXPECT_TRUE(store::set_setting(db(), "f", "1")); }));
  EXPECT_EQ(probe(db(), "f"), "1");
}

// The kind of a store failure comes from SQLite's result code, primary or
// extended, never from its words; another library's failure is no store
// fault.
TEST(StoreErrors, TheirKindComesFromSqlitesCode) {
  const std::vector<std::pair<int, ErrorKind>> codes = {
      {SQLITE_FULL, ErrorKind::kDiskFull},
      {SQLITE_BUSY, ErrorKind::kStoreBusy},
      {SQLITE_BUSY_SNAPSHOT, ErrorKind::kStoreBusy},
      {SQLITE_LOCKED, ErrorKind::kStoreBusy},
      {SQLITE_IOERR_WRITE, ErrorKind::kStoreFault},
      {SQLITE_CORRUPT, ErrorKind::kStoreFault},
      {SQLITE_CONSTRAINT_UNIQUE, ErrorKind::kStoreFault},
      {-1, ErrorKind::kStoreFault},
  };
  for (const auto& [code, kind] : codes) {
    EXPECT_EQ(store_error_kind(code), kind) << code;
    // Every case carries the same disk-full text, so only the code can tell the kinds apart.
    const Error e = store_error(SQLite::Exception("database or disk is full", code));
    EXPECT_EQ(e.kind(), kind) << code;
    EXPECT_EQ(e.to_string(), "database or disk is full") << "the text stays SQLite's";
  }
  // The same words in a non-SQLite exception give kOther; an ErrorException keeps the kind of the
  // Error it carries.
  EXPECT_EQ(store_error(std::runtime_error("database or disk is full")).kind(), ErrorKind::kOther);
  EXPECT_EQ(store_error(ErrorException(Error("refused", ErrorKind::kRefused))).kind(), ErrorKind::kRefused);
}

// A store on a disk that has no room left: every write fails as a full disk,
// in and out of transactions and batches, reads go on, and the operator's
// report of it names the file once per stretch.
class FullDiskStore : public ::testing::Test {
 protected:
  // "kept" is written while the disk still has room, so the read check later has a row to find.
  void SetUp() override {
    auto opened = Database::open(dir / "data" / "vond_assistant.db");
    ASSERT_TRUE(opened) << opened.error().full();
    db = std::move(*opened);
    ASSERT_TRUE(store::set_setting(*db, "kept", "1"));
  }

  // Members are built in declaration order and destroyed in reverse, so the disk exists before the
  // store and outlives it.
  testing::FullDisk disk;  // made before the store, so the store writes through it
  TempDir dir;
  std::shared_ptr<Database> db;
};

TEST_F(FullDiskStore, EveryWriteFailsAsAFullDiskAndReadsGoOn) {
  disk.fill(true);
  auto plain = store::set_setting(*db, "a", "1");
  auto in_transaction = db->transaction([](Locked& l) -> Result<void> {
    l.exec("INSERT INTO settings(key, value) VALUES('b', '1')");
    return {};
  });
  // Inside the batch the write is only held in the open transaction and succeeds; the failure
  // comes at the batch's commit.
  auto batch = db->batch([&] { EXPECT_TRUE(store::set_setting(*db, "c", "1")) << "held in the transaction until its commit"; });
  for (const Result<void>* r : {&plain, &in_transaction, &batch}) {
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error().kind(), ErrorKind::kDiskFull) << r->error().full();
    EXPECT_NE(r->error().full().find("database or disk is full"), std::string::npos) << r->error().full();
  }
  EXPECT_EQ(store::get_setting(*db, "kept").value(), "1") << "reads go on";

  disk.fill(false);
  EXPECT_TRUE(store::set_setting(*db, "a", "2")) << "room again: the store writes as before";
  EXPECT_EQ(store::get_setting(*db, "a").value(), "2");
  // Neither "c" from the failed batch nor any other failed write became visible once there was
  // room again.
  EXPECT_EQ(store::get_setting(*db, "c").value(), std::nullopt) << "the failed batch stored nothing";
}

// fault_report returns a message for the first failure of a stretch and nothing for later failures
// of the same kind.
TEST_F(FullDiskStore, TheOperatorHearsOfAStretchOnceWithTheFile) {
  disk.fill(true);
  const Error full = store::set_setting(*db, "a", "1").error();
  // An arbitrary steady-clock point one hour after the clock's epoch, so the offsets below are
  // exact.
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  const std::string file = (dir / "data" / "vond_assistant.db").string();

  const auto first = db->fault_report(full, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "磁盘已满，数据库 " + file + " 无法写入: database or disk is full");
  // Fifty further failures two seconds apart, up to t0+100s, all fall inside the same stretch.
  for (int i = 1; i <= 50; ++i) {
    EXPECT_FALSE(db->fault_report(full, t0 + i * std::chrono::seconds(2))) << "the same stretch, " << i;
  }
  const auto last = t0 + 50 * std::chrono::seconds(2);
  // Still silent, although this is long after t0: each failure pushes the stretch's end to one gap
  // after itself.
  EXPECT_FALSE(db->fault_report(full, last + kStoreFaultStretchGap - std::chrono::seconds(1)));
  // Exactly kStoreFaultStretchGap after the previous failure, so the stretch is over and this
  // failure is reported again.
  const auto gap = last + kStoreFaultStretchGap - std::chrono::seconds(1) + kStoreFaultStretchGap;
  EXPECT_TRUE(db->fault_report(full, gap)) << "a quiet minute ends the stretch";

  const Error busy("database is locked", ErrorKind::kStoreBusy);
  // A busy store is a different kind, so it is reported at once, even one second into the
  // full-disk stretch.
  EXPECT_EQ(db->fault_report(busy, gap + std::chrono::seconds(1)), "数据库 " + file + " 被占用: database is locked")
      << "a failure of another kind starts its own stretch";
  // A plain Error with no store kind is never reported as a store fault.
  EXPECT_FALSE(db->fault_report(Error("投注 100 超过最大限额 50"), gap + std::chrono::seconds(2)))
      << "a refusal is no fault of the store";
}

// The clock may pass a whole second between the two reads, hence the one-second tolerance.
TEST(NowTs, IsWholeSecondsOfTheSystemClock) {
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto ts = now_ts();
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, before + 1);
}

}  // namespace
}  // namespace zelk
