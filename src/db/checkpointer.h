#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "util/error.h"

struct sqlite3;

namespace zelk {

class Database;

// Copies the store's write-ahead log back into the database from a second
// connection of its own, on a timer, so that no commit of the store's
// writer runs a checkpoint (and its syncs) inside the store's hold.
//
// Each pass is PASSIVE first: it waits for nobody, and copies what was
// committed before it began. Under steady commits one always lands during
// such a pass, so the log is never wholly copied and the store never starts
// it again from its beginning: passes alone let it grow for as long as the
// load lasts. So a pass that leaves more than `restart_log_pages` in the log
// copies again, up to kCatchUpPasses times, each copy taking only what the
// one before let through, and then, under the store's hold (no commit and
// no read of the store can run meanwhile), copies the little that is left
// and starts the log again. The copying and its syncs of megabytes happen
// outside the hold; the hold itself lasts about two syncs of a few pages.
// Passes keep the timer's pace: each is due one interval after the one
// before it was due, so a slow pass is followed by the next at once rather
// than by a whole interval more of writing.
//
// While it lives, the store's own automatic checkpoints wait for
// kSafetyNetPages: should the passes fail or fall behind, the store still
// bounds its log.
class Checkpointer {
 public:
  // How often the program checkpoints: at the intake's busiest the store
  // writes tens of megabytes of log a second (a bet updates every row the
  // player has in every room), so a pass comes often enough to find a few
  // megabytes; a pass that finds nothing costs a read of shared memory.
  static constexpr std::chrono::milliseconds kInterval{100};
  // The log a pass leaves before it starts it again: 16 MiB of 4 KiB pages,
  // a few tenths of a second of the intake's busiest writing.
  static constexpr std::int64_t kRestartLogPages = 4096;
  // Copies outside the store's hold before the hold that starts the log
  // again: the first of them copies what landed during the pass's long
  // copy, the second what landed during that shorter one.
  static constexpr int kCatchUpPasses = 2;
  // The store's own automatic checkpoint while the passes run: 48 MiB of
  // 4 KiB pages, three times the passes' bound, so reached only while they
  // fail or fall behind (on a machine so busy that the timer's thread
  // seldom runs or seldom wins the store's mutex).
  static constexpr int kSafetyNetPages = 12288;
  // What the store's log file is cut back to when it starts the log again:
  // above the size the passes let it reach, so that a normal restart keeps
  // the file's blocks, and only a file grown past the net gives some back.
  static constexpr std::int64_t kLogSizeLimitBytes = std::int64_t{kSafetyNetPages} * 4096;

  struct Options {
    std::chrono::milliseconds interval = kInterval;
    std::int64_t restart_log_pages = kRestartLogPages;
  };

  struct Pass {
    // Frames in the log when the pass ended; 0 once it is emptied: all it
    // holds is copied, and the store's next commit writes it from its start.
    std::int64_t log_frames = 0;
    std::int64_t checkpointed_frames = 0;  // of those, copied into the database
    bool emptied = false;                  // the log was over its bound and was emptied
  };

  // Told of the timer's passes, on the timer's thread; either may be empty.
  // A failing pass is told once, when it follows a pass that succeeded (or
  // is the first): a failure that lasts does not repeat itself every second.
  struct Observer {
    std::function<void(const Pass&)> passed;
    std::function<void(const Error&)> failed;
  };

  // Opens the second connection to the database at `path` (the one `db`
  // has open) and starts the timer.
  [[nodiscard]] static Result<std::unique_ptr<Checkpointer>> start(std::shared_ptr<Database> db,
                                                                   const std::filesystem::path& path,
                                                                   Options options, Observer observer);
  // As above, on the program's interval and bound, told to nobody.
  [[nodiscard]] static Result<std::unique_ptr<Checkpointer>> start(std::shared_ptr<Database> db,
                                                                   const std::filesystem::path& path);

  // Stops the timer, checkpoints once more and gives the store its
  // automatic checkpoints back.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // One pass now, as the timer runs it; not told to the observer.
  [[nodiscard]] Result<Pass> checkpoint_now();

 private:
  Checkpointer(std::shared_ptr<Database> db, std::filesystem::path path, sqlite3* conn, Options options,
               Observer observer);
  void run_timer();
  // A PASSIVE copy, outside the store's hold.
  Result<Pass> copy_log();
  // Under the store's hold: copies the rest of the log and starts it again.
  Result<Pass> empty_log();

  const std::shared_ptr<Database> db_;
  const std::filesystem::path path_;  // named in errors
  const Options options_;
  const Observer observer_;
  std::mutex conn_mu_;  // one pass at a time on conn_; taken before the store's mutex
  sqlite3* conn_;       // guarded by conn_mu_
  // The length of the log the last emptying left, until the store's next
  // commit starts it again; guarded by conn_mu_.
  std::int64_t emptied_at_frames_ = -1;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by stop_mu_
  bool failing_ = false;   // the timer's last pass failed; the timer's thread only
  std::thread timer_;      // last: starts once everything above is set
};

}  // namespace zelk
