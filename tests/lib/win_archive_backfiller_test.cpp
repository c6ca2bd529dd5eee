#include "lib/win_archive_backfiller.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/rounds.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kRounds = 10;

// A file whose settled rounds all lack their win-archive rows: one player
// each, with one result.
void write_unarchived_rounds(const fs::path& file) {
  {
    auto db = Database::open(file);
    ASSERT_TRUE(db) << db.error().full();
  }
  SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
  std::string sql = "DELETE FROM settings WHERE key LIKE 'backfill_%';";
  for (int round = 1; round <= kRounds; ++round) {
    sql += fmt::format(
        "INSERT INTO game_rounds(room_wxid, round_no, detail_json, display_issue, create_time) "
        "VALUES('r', {0}, '{{\"results\": [{{\"player_wxid\": \"p{0}\", \"delta\": {0}}}]}}', {0}, {0}0);",
        round);
  }
  raw.exec(sql);
}

std::int64_t count(const fs::path& file, const std::string& sql) {
  SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, sql);
  return q.executeStep() ? q.getColumn(0).getInt64() : -1;
}

// The checked mark never passes a round without its rows, and no round past
// it has them: a later start takes up exactly where this one stopped.
void expect_marks_consistent(const fs::path& file) {
  const std::int64_t mark = count(file, "SELECT CAST(value AS INTEGER) FROM settings "
                                        "WHERE key='backfill_win_archive_checked_id'");
  EXPECT_EQ(count(file, fmt::format("SELECT count(*) FROM game_rounds WHERE id<={}", mark)),
            count(file, fmt::format("SELECT count(DISTINCT round_no) FROM game_win_archive WHERE round_no<={}", mark)));
  EXPECT_EQ(count(file, fmt::format("SELECT count(*) FROM game_win_archive WHERE round_no>{}", mark)), 0);
}

TEST(WinArchiveBackfillerTest, AShutdownDuringTheBackfillEndsAfterItsChunkAndTheNextStartFinishesIt) {
  TempDir dir;
  const fs::path file = dir / "zelk.db";
  write_unarchived_rounds(file);
  {
    auto db = Database::open(file, Database::WinArchiveLater::kYes);
    ASSERT_TRUE(db) << db.error().full();
    std::promise<void> first_chunk;
    std::promise<void> shutdown_asked;
    std::shared_future<void> asked = shutdown_asked.get_future().share();
    int chunks = 0;
    std::optional<Error> failure;
    // Held after its first chunk until the shutdown has been asked for.
    WinArchiveBackfiller backfill(
        *db, [&](const Error& why) { failure = why; },
        WinArchiveBackfiller::Options{.chunk_rounds = 2, .after_chunk = [&] {
                                        if (++chunks == 1) {
                                          first_chunk.set_value();
                                          asked.wait();
                                        }
                                      }});
    first_chunk.get_future().wait();
    backfill.request_stop();
    shutdown_asked.set_value();
    backfill.wait();
    EXPECT_EQ(chunks, 1) << "no chunk after the stop";
    EXPECT_FALSE(failure);
    EXPECT_FALSE((*db)->win_archive_complete());
  }
  EXPECT_EQ(count(file, "SELECT count(*) FROM game_win_archive"), 2);
  expect_marks_consistent(file);
  {
    auto db = Database::open(file, Database::WinArchiveLater::kYes);
    ASSERT_TRUE(db) << db.error().full();
    std::optional<Error> failure;
    WinArchiveBackfiller backfill(*db, [&](const Error& why) { failure = why; });
    backfill.wait();
    EXPECT_FALSE(failure);
    EXPECT_TRUE((*db)->win_archive_complete());
  }
  EXPECT_EQ(count(file, "SELECT count(*) FROM game_win_archive"), kRounds);
  expect_marks_consistent(file);
}

// The page reads the archive while the backfill runs on its thread: until
// the last chunk is in, a read says that the archive is not complete, and it
// never answers a part of the archive as if it were all of it.
TEST(WinArchiveBackfillerTest, ReadsBesideTheBackfillAnswerTheWholeArchiveOrThatItIsNotComplete) {
  TempDir dir;
  const fs::path file = dir / "zelk.db";
  write_unarchived_rounds(file);
  auto db = Database::open(file, Database::WinArchiveLater::kYes);
  ASSERT_TRUE(db) << db.error().full();
  std::atomic<bool> failed = false;
  WinArchiveBackfiller backfill(
      *db, [&](const Error& why) {
        ADD_FAILURE() << why.full();
        failed = true;
      },
      WinArchiveBackfiller::Options{.chunk_rounds = 1});
  for (bool complete = false; !complete && !failed;) {
    complete = (*db)->win_archive_complete();
    auto listed = store::list_win_archive(**db, "r", std::nullopt, 2 * kRounds);
    if (listed) {
      EXPECT_EQ(listed->size(), std::size_t{kRounds});
    } else {
      EXPECT_EQ(listed.error().to_string(), Database::kWinArchivePendingText);
      EXPECT_FALSE(complete);
    }
  }
  backfill.wait();
  EXPECT_TRUE((*db)->win_archive_complete());
}

}  // namespace
}  // namespace zelk
