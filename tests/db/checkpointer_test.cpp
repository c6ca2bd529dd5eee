#include "db/checkpointer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/db_fixture.h"
#include "db/settings.h"

namespace zelk {
namespace {

class CheckpointerTest : public testing::DbTest {
 protected:
  std::int64_t store_pragma(const std::string& name) {
    auto value = db().with_lock([&name](Locked& l) -> Result<std::int64_t> {
      SQLite::Statement q(l.conn(), "PRAGMA " + name);
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_TRUE(value) << value.error().full();
    return value ? *value : -1;
  }
  std::int64_t auto_checkpoint_pages() { return store_pragma("wal_autocheckpoint"); }

  // One commit each, as the intake writes.
  void write_settings(int count, char fill = 'x') {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(store::set_setting(db(), "probe" + std::to_string(i), std::string(200, fill)));
    }
  }

  std::uintmax_t log_size() { return std::filesystem::file_size(db_path().string() + "-wal"); }
};

// The timer never fires here (an hour), nor does a commit wake it: each
// pass is run by the test.
constexpr std::chrono::hours kNever{1};
constexpr std::int64_t kNoPages = std::int64_t{1} << 40;
const Checkpointer::Options kByHand{.interval = kNever, .wake_log_pages = kNoPages};
// Passes that copy and never empty the log.
const Checkpointer::Options kPassiveByHand{
    .interval = kNever, .restart_log_pages = kNoPages, .wake_log_pages = kNoPages};

// What the timer's passes told, for a test to wait on, each with what
// `stamp` read when it was told.
class ToldPasses {
 public:
  explicit ToldPasses(std::function<std::int64_t()> stamp) : stamp_(std::move(stamp)) {}

  Checkpointer::Observer observer() {
    return {.passed =
                [this](const Checkpointer::Pass& pass) {
                  const std::int64_t stamp = stamp_();
                  std::lock_guard hold(mu_);
                  passes_.push_back(pass);
                  stamps_.push_back(stamp);
                  changed_.notify_all();
                },
            .failed =
                [this](const Error& why) {
                  std::lock_guard hold(mu_);
                  failures_.push_back(why.full());
                  changed_.notify_all();
                }};
  }

  // Waits until `done` holds for the passes told so far; the deadline only
  // bounds a hang.
  std::vector<Checkpointer::Pass> wait_for(const std::function<bool(const std::vector<Checkpointer::Pass>&)>& done) {
    std::unique_lock hold(mu_);
    changed_.wait_for(hold, std::chrono::minutes(2), [&] { return done(passes_) || !failures_.empty(); });
    return passes_;
  }

  std::vector<std::string> failures() {
    std::lock_guard hold(mu_);
    return failures_;
  }

  // The stamps of the emptied passes.
  std::vector<std::int64_t> stamps_of_emptied() {
    std::lock_guard hold(mu_);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < passes_.size(); ++i) {
      if (passes_[i].emptied) out.push_back(stamps_[i]);
    }
    return out;
  }

 private:
  const std::function<std::int64_t()> stamp_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Checkpointer::Pass> passes_;  // guarded by mu_
  std::vector<std::int64_t> stamps_;        // guarded by mu_, one per pass
  std::vector<std::string> failures_;       // guarded by mu_
};

std::size_t emptied(const std::vector<Checkpointer::Pass>& passes) {
  std::size_t n = 0;
  for (const auto& p : passes) n += p.emptied ? 1 : 0;
  return n;
}

TEST_F(CheckpointerTest, TheStoreStopsCheckpointingAndTheLogStaysBoundedByItsPasses) {
  {
    auto started = Checkpointer::start(db_, db_path(), kPassiveByHand, {});
    ASSERT_TRUE(started) << started.error().full();
    Checkpointer& checkpoints = **started;
    EXPECT_EQ(auto_checkpoint_pages(), 0) << "the store's own checkpoints give way to the checkpointer's";
    EXPECT_EQ(store_pragma("journal_size_limit"), Checkpointer::kLogSizeLimitBytes);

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
  auto value = store::get_setting(db(), "probe1499");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::string(200, 'x'));
}

// The writer commits without a pause while the timer's passes run, so a
// commit lands during every passive copy: the log is emptied all the same,
// the writer never waits long enough to fail, and nothing written is lost.
TEST_F(CheckpointerTest, AWriterThatNeverPausesCannotKeepTheLogGrowing) {
  constexpr std::int64_t kBoundPages = 32;
  constexpr int kKeys = 200;
  std::atomic<std::int64_t> commits{0};
  ToldPasses told([&commits] { return commits.load(); });
  auto started = Checkpointer::start(
      db_, db_path(), {.interval = std::chrono::milliseconds(1), .restart_log_pages = kBoundPages}, told.observer());
  ASSERT_TRUE(started) << started.error().full();

  std::atomic<bool> stop{false};
  std::string writer_failure;  // the writer's until it is joined
  std::thread writer([&] {
    for (std::int64_t i = 0; !stop.load(); ++i) {
      auto set = store::set_setting(db(), "probe" + std::to_string(i % kKeys), std::to_string(i) + std::string(1500, 'x'));
      if (!set) {
        writer_failure = set.error().full();
        return;
      }
      commits.store(i + 1);
    }
  });
  const auto passes =
      told.wait_for([](const std::vector<Checkpointer::Pass>& so_far) { return emptied(so_far) >= 3; });
  stop.store(true);
  writer.join();
  started->reset();

  EXPECT_EQ(writer_failure, "");
  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  ASSERT_GE(emptied(passes), 3u) << "the log was never emptied under the writer";
  const std::vector<std::int64_t> commits_at_emptied = told.stamps_of_emptied();
  ASSERT_GE(commits_at_emptied.size(), 3u);
  EXPECT_LT(commits_at_emptied.front(), commits_at_emptied.back()) << "the writer stood still meanwhile";
  for (const auto& pass : passes) {
    if (pass.emptied) {
      EXPECT_EQ(pass.log_frames, 0);
    } else {
      EXPECT_LE(pass.checkpointed_frames, pass.log_frames);
    }
  }

  // Every key holds the last value written to it.
  const std::int64_t last = commits.load() - 1;
  ASSERT_GE(last, 0);
  for (std::int64_t i = std::max<std::int64_t>(0, last - kKeys + 1); i <= last; ++i) {
    auto value = store::get_setting(db(), "probe" + std::to_string(i % kKeys));
    ASSERT_TRUE(value && *value) << i;
    EXPECT_EQ(**value, std::to_string(i) + std::string(1500, 'x'));
  }
  auto intact = db().with_lock([](Locked& l) -> Result<std::string> {
    SQLite::Statement q(l.conn(), "PRAGMA integrity_check");
    q.executeStep();
    return Result<std::string>(boost::system::in_place_value, q.getColumn(0).getString());
  });
  ASSERT_TRUE(intact) << intact.error().full();
  EXPECT_EQ(*intact, "ok");
}

// An emptied log is written again from its start by the store's next
// commit, over the file's own blocks; one that nobody wrote since it was
// emptied is not emptied again (the hold would be for nothing).
TEST_F(CheckpointerTest, AnEmptiedLogIsWrittenAgainFromItsStartAndNotEmptiedTwice) {
  const Checkpointer::Options small_bound{.interval = kNever, .restart_log_pages = 64, .wake_log_pages = kNoPages};
  auto started = Checkpointer::start(db_, db_path(), small_bound, {});
  ASSERT_TRUE(started) << started.error().full();
  Checkpointer& checkpoints = **started;

  write_settings(400);
  auto emptied_pass = checkpoints.checkpoint_now();
  ASSERT_TRUE(emptied_pass) << emptied_pass.error().full();
  EXPECT_TRUE(emptied_pass->emptied);
  EXPECT_EQ(emptied_pass->log_frames, 0);
  const std::uintmax_t file_after_first = log_size();

  auto idle_pass = checkpoints.checkpoint_now();
  ASSERT_TRUE(idle_pass) << idle_pass.error().full();
  EXPECT_FALSE(idle_pass->emptied) << "nothing was written since the log was emptied";
  EXPECT_EQ(idle_pass->log_frames, 0);

  write_settings(1, 'y');
  auto after_one = checkpoints.checkpoint_now();
  ASSERT_TRUE(after_one) << after_one.error().full();
  EXPECT_FALSE(after_one->emptied);
  EXPECT_GT(after_one->log_frames, 0);
  EXPECT_LE(after_one->log_frames, 8) << "the commit after the emptying did not start the log again";

  write_settings(400, 'z');
  auto again = checkpoints.checkpoint_now();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_TRUE(again->emptied);
  EXPECT_LE(log_size(), file_after_first) << "the log grew the file instead of writing over it";
  auto value = store::get_setting(db(), "probe399");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, std::string(200, 'z'));
}

// The timer never fires here: the commits alone bring the passes.
TEST_F(CheckpointerTest, ACommitThatLeavesTheLogPastItsMarkBringsAPassAtOnce) {
  ToldPasses told([] { return 0; });
  auto started = Checkpointer::start(db_, db_path(), {.interval = kNever, .restart_log_pages = 64, .wake_log_pages = 64},
                                     told.observer());
  ASSERT_TRUE(started) << started.error().full();

  write_settings(400);
  const auto passes = told.wait_for([](const std::vector<Checkpointer::Pass>& so_far) { return emptied(so_far) >= 1; });
  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  EXPECT_GE(emptied(passes), 1u) << "no commit brought a pass";
}

// Passes that never empty the log, on their timer or not at all: the
// store's commits keep the log at its bound themselves, with the passes'
// copies running beside them or not.
TEST_F(CheckpointerTest, TheStoresCommitsEmptyALogThatReachesItsBound) {
  constexpr std::int64_t kBoundPages = 64;
  // A commit of write_settings adds a few pages; the log's header and each
  // frame's are as SQLite lays them out.
  constexpr std::uintmax_t kMostLogBytes = 32 + (kBoundPages + 8) * (4096 + 24);
  struct Case {
    const char* name;
    std::chrono::milliseconds interval;
  };
  for (const Case& c : {Case{"no passes", kNever}, Case{"passes beside the commits", std::chrono::milliseconds(1)}}) {
    SCOPED_TRACE(c.name);
    // Whatever opening the store wrote is not the checkpointer's.
    ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
      l.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      return {};
    }));
    ToldPasses told([] { return 0; });
    {
      auto started = Checkpointer::start(db_, db_path(),
                                         {.interval = c.interval,
                                          .restart_log_pages = kNoPages,
                                          .wake_log_pages = kNoPages,
                                          .bound_log_pages = kBoundPages},
                                         told.observer());
      ASSERT_TRUE(started) << started.error().full();
      write_settings(1000, c.name[0]);
      EXPECT_LE(log_size(), kMostLogBytes) << "the log outgrew its bound";
    }
    EXPECT_EQ(told.failures(), std::vector<std::string>{});
    auto value = store::get_setting(db(), "probe999");
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, std::string(200, c.name[0]));
  }
}

TEST_F(CheckpointerTest, AMissingDatabaseIsNamed) {
  auto started = Checkpointer::start(db_, dir_ / "nowhere" / "x.db", kByHand, {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().full().find("nowhere"), std::string::npos) << started.error().full();
  EXPECT_EQ(auto_checkpoint_pages(), 1000);
}

}  // namespace
}  // namespace zelk
