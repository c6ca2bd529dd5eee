#include "db/checkpointer.h"

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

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

  // A reader whose view ends after `seen` commits ('x'), with `unseen` more
  // ('y') written after it: it keeps the log from being copied past its view
  // or started again until it ends.
  SQLite::Database reader_behind(int seen, int unseen) {
    SQLite::Database reader(db_path().string(), SQLite::OPEN_READONLY);
    write_settings(seen);
    reader.exec("BEGIN");
    EXPECT_EQ(reader.execAndGet("SELECT value FROM settings WHERE key='probe0'").getString(), std::string(200, 'x'));
    write_settings(unseen, 'y');
    return reader;
  }
};

// The timer never fires here (an hour), nor does a commit wake it: each
// pass is run by the test.
constexpr std::chrono::hours kNever{1};
constexpr std::int64_t kNoPages = std::int64_t{1} << 40;
const Checkpointer::Options kByHand{.interval = kNever, .wake_log_pages = kNoPages, .restart_log_pages = kNoPages};

// What the timer's passes told, for a test to wait on.
class ToldPasses {
 public:

  Checkpointer::Observer observer() {
    return {.passed =
                [this](const Checkpointer::Pass& pass) {
                  std::lock_guard hold(mu_);
                  passes_.push_back(pass);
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


 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Checkpointer::Pass> passes_;  // guarded by mu_
  std::vector<std::string> failures_;       // guarded by mu_
};

TEST_F(CheckpointerTest, TheStoreStopsCheckpointingAndTheLogStaysBoundedByItsPasses) {
  {
    auto started = Checkpointer::start(db_, db_path(), kByHand, {});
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
// commit lands during nearly every passive copy: the log stays under its
// bound all the same, the writer never fails, and nothing written is lost.
TEST_F(CheckpointerTest, AWriterThatNeverPausesCannotKeepTheLogGrowing) {
  constexpr std::int64_t kBoundPages = 256;
  // A commit here adds a few pages; the log's header and each frame's are as
  // SQLite lays them out.
  constexpr std::uintmax_t kMostLogBytes = 32 + (kBoundPages + 8) * (4096 + 24);
  constexpr int kKeys = 200;
  constexpr int kCommits = 3000;
  ToldPasses told;
  auto started = Checkpointer::start(
      db_, db_path(), {.interval = std::chrono::milliseconds(1), .bound_log_pages = kBoundPages}, told.observer());
  ASSERT_TRUE(started) << started.error().full();

  std::uintmax_t largest_log = 0;
  for (int i = 0; i < kCommits; ++i) {
    auto set = store::set_setting(db(), "probe" + std::to_string(i % kKeys), std::to_string(i) + std::string(1500, 'x'));
    ASSERT_TRUE(set) << set.error().full();
    largest_log = std::max(largest_log, log_size());
  }
  started->reset();

  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  EXPECT_LE(largest_log, kMostLogBytes) << "the log outgrew its bound";
  // Every key holds the last value written to it.
  for (int i = kCommits - kKeys; i < kCommits; ++i) {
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

// A writer that commits without a pause but lets the log catch up after
// each commit: no commit ever finds the log at its bound, and the log never
// grows far past the mark at which the writer waits, however the passes
// and the commits interleave (passes come only when asked for here).
TEST_F(CheckpointerTest, AWriterThatLetsTheLogCatchUpNeverMeetsTheBound) {
  constexpr std::int64_t kMarkPages = 64;
  constexpr std::uintmax_t kMostLogBytes = 32 + (kMarkPages + 8) * (4096 + 24);
  constexpr int kKeys = 200;
  constexpr int kCommits = 2000;
  // Whatever opening the store wrote is not the checkpointer's.
  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    l.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return {};
  }));
  ToldPasses told;
  auto started = Checkpointer::start(
      db_, db_path(),
      {.interval = kNever, .wake_log_pages = kMarkPages, .restart_log_pages = kMarkPages / 2, .bound_log_pages = 256},
      told.observer());
  ASSERT_TRUE(started) << started.error().full();
  Checkpointer& checkpoints = **started;

  std::uintmax_t largest_log = 0;
  for (int i = 0; i < kCommits; ++i) {
    auto set = store::set_setting(db(), "probe" + std::to_string(i % kKeys), std::to_string(i) + std::string(1500, 'x'));
    ASSERT_TRUE(set) << set.error().full();
    largest_log = std::max(largest_log, log_size());
    checkpoints.let_log_catch_up();
  }
  EXPECT_EQ(checkpoints.emptied_at_bound(), 0) << "the bound emptied the log, not the passes";
  EXPECT_LE(largest_log, kMostLogBytes) << "the log grew on while the writer waited";
  EXPECT_FALSE(told.wait_for([](const auto&) { return true; }).empty()) << "the writer never waited for a pass";
  started->reset();

  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  for (int i = kCommits - kKeys; i < kCommits; ++i) {
    auto value = store::get_setting(db(), "probe" + std::to_string(i % kKeys));
    ASSERT_TRUE(value && *value) << i;
    EXPECT_EQ(**value, std::to_string(i) + std::string(1500, 'x'));
  }
}

// A pass copies the whole log while the store is held (it never waits for
// the store), and the store's next commit then writes the log again from
// its start, over the file's own blocks. A reader of the log holds the
// passes back at what it reads until it ends, and nothing it reads is
// taken from under it.
TEST_F(CheckpointerTest, APassNeverWaitsForTheStoreAndTheStoreStartsTheCopiedLogAgain) {
  auto started = Checkpointer::start(db_, db_path(), kByHand, {});
  ASSERT_TRUE(started) << started.error().full();
  Checkpointer& checkpoints = **started;

  write_settings(400);
  auto held = db().with_lock([&](Locked&) { return checkpoints.checkpoint_now(); });
  ASSERT_TRUE(held) << held.error().full();
  EXPECT_TRUE(held->caught_up);
  EXPECT_GT(held->log_frames, 64);
  const std::uintmax_t file_after_first = log_size();

  write_settings(1, 'y');
  auto after_one = checkpoints.checkpoint_now();
  ASSERT_TRUE(after_one) << after_one.error().full();
  EXPECT_GT(after_one->log_frames, 0);
  EXPECT_LE(after_one->log_frames, 8) << "the commit after the copy did not start the log again";

  // A reader that began before the next writes keeps its view of them.
  SQLite::Database reader(db_path().string(), SQLite::OPEN_READONLY);
  reader.exec("BEGIN");
  EXPECT_EQ(reader.execAndGet("SELECT value FROM settings WHERE key='probe0'").getString(), std::string(200, 'y'));
  write_settings(400, 'z');
  auto behind = checkpoints.checkpoint_now();
  ASSERT_TRUE(behind) << behind.error().full();
  EXPECT_FALSE(behind->caught_up) << "the pass copied past the reader's view";
  EXPECT_EQ(reader.execAndGet("SELECT value FROM settings WHERE key='probe0'").getString(), std::string(200, 'y'));
  reader.exec("COMMIT");

  auto again = checkpoints.checkpoint_now();
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_TRUE(again->caught_up);
  write_settings(1, 'w');
  auto restarted = checkpoints.checkpoint_now();
  ASSERT_TRUE(restarted) << restarted.error().full();
  EXPECT_LE(restarted->log_frames, 8) << "the log was not started again once its reader ended";
  EXPECT_LE(log_size(), file_after_first) << "the log grew the file instead of writing over it";
  auto value = store::get_setting(db(), "probe399");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, std::string(200, 'z'));
}

// A copy that another checkpoint holds off copies nothing and says so: it is
// neither caught up nor started again, and the next pass copies the log.
TEST_F(CheckpointerTest, ARefusedCopyCopiesNothingAndLeavesTheLogToTheNextPass) {
  auto started = Checkpointer::start(db_, db_path(), kByHand, {});
  ASSERT_TRUE(started) << started.error().full();
  Checkpointer& checkpoints = **started;

  // Another connection's RESTART holds the log's checkpoint lock while it
  // waits for a reader of the log; its busy handler runs a pass meanwhile.
  SQLite::Database reader = reader_behind(100, 100);
  struct DuringRestart {
    Checkpointer* checkpoints;
    std::optional<Result<Checkpointer::Pass>> pass;
  } during{&checkpoints, std::nullopt};
  SQLite::Database other(db_path().string(), SQLite::OPEN_READWRITE);
  other.exec("SELECT count(*) FROM sqlite_master");  // until asked something it knows of no log
  sqlite3_busy_handler(
      other.getHandle(),
      [](void* arg, int /*tries*/) {
        auto& d = *static_cast<DuringRestart*>(arg);
        if (!d.pass) d.pass = d.checkpoints->checkpoint_now();
        return 0;
      },
      &during);
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(other.getHandle(), nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr),
            SQLITE_BUSY);
  ASSERT_TRUE(during.pass) << "the restart never waited for the reader";
  ASSERT_TRUE(*during.pass) << during.pass->error().full();
  const Checkpointer::Pass& refused = **during.pass;
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(refused.caught_up);
  EXPECT_FALSE(refused.started_again);
  EXPECT_EQ(refused.checkpointed_frames, 0);
  EXPECT_GT(refused.log_frames, 64) << "a refused pass names the log the store's last commit left";
  reader.exec("COMMIT");

  auto next = checkpoints.checkpoint_now();
  ASSERT_TRUE(next) << next.error().full();
  EXPECT_FALSE(next->refused);
  EXPECT_TRUE(next->caught_up);
  EXPECT_EQ(next->checkpointed_frames, next->log_frames);
}

// A pass that catches up with a long log starts it again itself, and the
// store's next commit writes it from its start; one that a reader holds
// back leaves it.
TEST_F(CheckpointerTest, APassThatCatchesUpWithALongLogStartsItAgain) {
  auto started = Checkpointer::start(
      db_, db_path(), {.interval = kNever, .wake_log_pages = kNoPages, .restart_log_pages = 64}, {});
  ASSERT_TRUE(started) << started.error().full();
  Checkpointer& checkpoints = **started;

  SQLite::Database reader = reader_behind(400, 400);
  auto behind = checkpoints.checkpoint_now();
  ASSERT_TRUE(behind) << behind.error().full();
  EXPECT_FALSE(behind->started_again) << "the log was started again under its reader";
  EXPECT_EQ(reader.execAndGet("SELECT value FROM settings WHERE key='probe0'").getString(), std::string(200, 'x'));
  reader.exec("COMMIT");

  auto pass = checkpoints.checkpoint_now();
  ASSERT_TRUE(pass) << pass.error().full();
  EXPECT_TRUE(pass->started_again);
  EXPECT_EQ(pass->log_frames, 0);
  write_settings(1, 'z');
  auto after_one = checkpoints.checkpoint_now();
  ASSERT_TRUE(after_one) << after_one.error().full();
  EXPECT_FALSE(after_one->started_again);
  EXPECT_LE(after_one->log_frames, 8) << "the commit after the start did not write the log from its start";
  auto value = store::get_setting(db(), "probe399");
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, std::string(200, 'y'));
}

// A writer that never pauses lands a commit during nearly every copy, so a
// pass seldom catches up: one that ends a few commits behind with a long log
// copies the rest under the store's hold and starts the log again, without
// the bound (never reached here) and without losing a write.
TEST_F(CheckpointerTest, APassThatEndsAFewCommitsBehindALongLogFinishesItUnderTheHold) {
  constexpr int kKeys = 200;
  ToldPasses told;
  auto started = Checkpointer::start(db_, db_path(),
                                     {.interval = std::chrono::milliseconds(1),
                                      .wake_log_pages = 64,
                                      .restart_log_pages = kNoPages,
                                      .finish_behind_pages = kNoPages,
                                      .bound_log_pages = kNoPages},
                                     told.observer());
  ASSERT_TRUE(started) << started.error().full();

  std::atomic<bool> finished{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int i = 0; !finished.load(); ++i) {
      if (!store::set_setting(db(), "probe" + std::to_string(i % kKeys), std::to_string(i) + std::string(1500, 'x'))) {
        return;
      }
      written.store(i + 1);
    }
  });
  // Until every key was written at least once, so that each is read back below.
  const auto passes = told.wait_for([&](const std::vector<Checkpointer::Pass>& so_far) {
    return written.load() > kKeys &&
           std::any_of(so_far.begin(), so_far.end(), [](const Checkpointer::Pass& p) { return p.finished_held; });
  });
  finished.store(true);
  writer.join();
  const std::int64_t emptied = (*started)->emptied_at_bound();
  started->reset();

  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  const auto held = std::find_if(passes.begin(), passes.end(), [](const Checkpointer::Pass& p) { return p.finished_held; });
  ASSERT_NE(held, passes.end()) << "no pass finished the log under the hold";
  EXPECT_TRUE(held->started_again);
  EXPECT_EQ(emptied, 0);
  // Every key holds the last value written to it.
  const int last = written.load();
  ASSERT_GT(last, kKeys);
  for (int i = last - kKeys; i < last; ++i) {
    auto value = store::get_setting(db(), "probe" + std::to_string(i % kKeys));
    ASSERT_TRUE(value && *value) << i;
    EXPECT_EQ(**value, std::to_string(i) + std::string(1500, 'x'));
  }
}

// The timer never fires here: the commits alone bring the passes.
TEST_F(CheckpointerTest, ACommitThatLeavesTheLogPastItsMarkBringsAPassAtOnce) {
  ToldPasses told;
  auto started = Checkpointer::start(db_, db_path(), {.interval = kNever, .wake_log_pages = 64}, told.observer());
  ASSERT_TRUE(started) << started.error().full();

  // It copied the log, or (a few commits behind at its end) copied the rest
  // and started the log again under the store's hold.
  const auto copied = [](const Checkpointer::Pass& p) { return p.checkpointed_frames > 64 || p.started_again; };
  // A copy that meets a commit rewriting the log's index header is refused
  // (SQLITE_BUSY) and leaves the log to the next pass: the commits go on
  // until a pass they brought has copied.
  std::vector<Checkpointer::Pass> passes;
  for (char fill = 'a'; fill <= 'j' && std::none_of(passes.begin(), passes.end(), copied); ++fill) {
    const std::size_t before = passes.size();
    write_settings(400, fill);
    passes = told.wait_for([before](const std::vector<Checkpointer::Pass>& so_far) { return so_far.size() > before; });
  }
  EXPECT_EQ(told.failures(), std::vector<std::string>{});
  ASSERT_FALSE(passes.empty()) << "no commit brought a pass";
  EXPECT_TRUE(std::any_of(passes.begin(), passes.end(), copied)) << passes.front().checkpointed_frames;
}

// Passes on their timer or not at all: the store's commits keep the log at
// its bound themselves, with the passes' copies running beside them or not.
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
    ToldPasses told;
    {
      auto started = Checkpointer::start(db_, db_path(),
                                         {.interval = c.interval,
                                          .wake_log_pages = kNoPages,
                                          .bound_log_pages = kBoundPages},
                                         told.observer());
      ASSERT_TRUE(started) << started.error().full();
      write_settings(1000, c.name[0]);
      EXPECT_LE(log_size(), kMostLogBytes) << "the log outgrew its bound";
      if (c.interval == kNever) {
        EXPECT_GT((*started)->emptied_at_bound(), 0) << "no commit emptied the log";
      }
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
