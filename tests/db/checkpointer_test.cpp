#include "db/checkpointer.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"

namespace zelk {
namespace {

class CheckpointerTest : public testing::DbTest {
 protected:
  std::int64_t auto_checkpoint_pages() {
    auto pages = db().with_lock([](Locked& l) -> Result<std::int64_t> {
      SQLite::Statement q(l.conn(), "PRAGMA wal_autocheckpoint");
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_TRUE(pages) << pages.error().full();
    return pages ? *pages : -1;
  }

  // One commit each, as the intake writes.
  void write_settings(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(db().set_setting("probe" + std::to_string(i), std::string(200, 'x')));
    }
  }

  std::uintmax_t log_size() { return std::filesystem::file_size(db_path().string() + "-wal"); }
};

// The timer never fires here (an hour): each pass is run by the test.
constexpr std::chrono::hours kNever{1};

TEST_F(CheckpointerTest, TheStoreStopsCheckpointingAndTheLogStaysBoundedByItsPasses) {
  {
    auto started = Checkpointer::start(db_, db_path(), kNever);
    ASSERT_TRUE(started) << started.error().full();
    Checkpointer& checkpoints = **started;
    EXPECT_EQ(auto_checkpoint_pages(), 0);

    write_settings(1500);
    auto pass = checkpoints.checkpoint_now();
    ASSERT_TRUE(pass) << pass.error().full();
    EXPECT_GT(pass->log_frames, 1000) << "the writer's commits checkpointed nothing";
    EXPECT_EQ(pass->checkpointed_frames, pass->log_frames);

    // The log is written again from its start after a full pass: it does not
    // grow with the number of passes.
    const std::uintmax_t after_first = log_size();
    for (int round = 0; round < 3; ++round) {
      write_settings(1500);
      ASSERT_TRUE(checkpoints.checkpoint_now());
    }
    EXPECT_LE(log_size(), after_first);
  }
  EXPECT_EQ(auto_checkpoint_pages(), 1000) << "the store checkpoints on its own again";
  auto value = db().get_setting("probe1499");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::string(200, 'x'));
}

TEST_F(CheckpointerTest, AMissingDatabaseIsNamed) {
  auto started = Checkpointer::start(db_, dir_ / "nowhere" / "x.db", kNever);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().full().find("nowhere"), std::string::npos) << started.error().full();
  EXPECT_EQ(auto_checkpoint_pages(), 1000);
}

}  // namespace
}  // namespace zelk
