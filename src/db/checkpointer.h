#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "util/error.h"

struct sqlite3;

namespace zelk {

class Database;

// Copies the store's write-ahead log back into the database from a second
// connection of its own, so that no commit of the store's writer runs a
// checkpoint (and its syncs) inside the store's hold, except to keep the log
// under its bound when the passes fall behind.
//
// Every pass is PASSIVE and outside the store's hold: it waits for nobody,
// and copies what was committed before it began. Under steady commits one
// lands during most such copies, so a pass copies again, up to
// kCatchUpPasses times, each copy taking only what the one before let
// through. A pass that ends with the whole log copied leaves nobody behind
// it: the store's next transaction reads from the database alone, and its
// first write starts the log again from its beginning (SQLite does that by
// itself, and only when no reader still reads the log). A pass that caught
// up with a log over `restart_log_pages` starts it again itself under the
// store's hold, if nothing was committed since its copy: with nothing left
// to copy or sync, that hold lasts as long as resetting a header in shared
// memory. Under steady commits a pass seldom catches up (a commit lands
// during each copy's syncs), or a commit lands between its copy and the
// hold, so one that ends with a log past `wake_log_pages` and no more than
// `finish_behind_pages` left to copy (at the copy's start, or since a copy
// that caught up) copies that rest and starts the log again under the
// store's hold: a copy of a few commits and its syncs, where the bound would
// wait for a whole pass. The log is written back to disk just before that
// hold, so that the hold's own sync of it finds only those few commits.
// One that ends further behind leaves the log to grow until a later pass
// catches up or finishes. No bet waits on a pass's long copy.
//
// Passes come on a timer, each due one interval after the one before it was
// due, and at once when a commit of the store leaves more than
// `wake_log_pages` in the log that the last pass did not copy: on a busy
// machine the timer's pace alone falls behind the store's writing. (A pass
// that ran as the store begins a transaction would keep the store from
// starting the log again, so a commit brings none merely for a long log.)
//
// The bound: a commit that leaves `bound_log_pages` or more in the log waits
// for the pass in progress and then empties the log itself, inside the
// store's hold. It costs that writer (and whoever waits for the store
// meanwhile) latency only when the passes have fallen that far behind, and
// keeps the log under that and one commit however slow the machine. The
// store's own automatic checkpoints are off meanwhile: they would give up
// while a pass runs.
class Checkpointer {
 public:
  // How often the program checkpoints: at the intake's busiest the store
  // writes tens of megabytes of log a second (a bet updates every row the
  // player has in every room), so a pass comes often enough to find a few
  // megabytes; a pass that finds nothing costs a read of shared memory.
  static constexpr std::chrono::milliseconds kInterval{100};
  // The log past which a commit brings a pass at once: 16 MiB of 4 KiB
  // pages, a few tenths of a second of the intake's busiest writing.
  static constexpr std::int64_t kWakeLogPages = 4096;
  // The log a pass that caught up starts again itself rather than leave it
  // to the store's next transaction: 4 MiB of 4 KiB pages.
  static constexpr std::int64_t kRestartLogPages = 1024;
  // Copies after a pass's first, while each finds commits that landed during
  // the one before: each is shorter than the one before, so the chance that
  // one ends between two of the store's transactions grows with each.
  static constexpr int kCatchUpPasses = 8;
  // The most a pass that ended behind with a long log copies under the
  // store's hold to start it again: 512 KiB of 4 KiB pages, a few of the
  // intake's busiest commits. The hold's second sync writes back every page
  // the copy put in the database, so a short copy keeps that hold short; a
  // pass further behind copies again outside the hold first.
  static constexpr std::int64_t kFinishBehindPages = 128;
  // The log at which the store's writer empties it itself: 48 MiB of 4 KiB
  // pages, three times the wake mark, so reached only while the passes fail
  // or fall behind (on a machine so busy that the checkpointer's thread
  // seldom runs or its copies take seconds). With the intake's largest
  // commits on top it stays under 64 MB.
  static constexpr int kSafetyNetPages = 12288;
  // What the store's log file is cut back to when it starts the log again:
  // the size the bound lets it reach, so that a normal restart keeps the
  // file's blocks, and only a file grown past the net gives some back.
  static constexpr std::int64_t kLogSizeLimitBytes = std::int64_t{kSafetyNetPages} * 4096;

  struct Options {
    std::chrono::milliseconds interval = kInterval;
    // The frames not yet copied past which a commit of the store runs a
    // pass at once.
    std::int64_t wake_log_pages = kWakeLogPages;
    // The log past which a pass that caught up starts it again itself.
    std::int64_t restart_log_pages = kRestartLogPages;
    // The frames left to copy up to which a pass that ended behind with a
    // log past wake_log_pages finishes it under the store's hold.
    std::int64_t finish_behind_pages = kFinishBehindPages;
    // The log at which a commit of the store empties it itself.
    std::int64_t bound_log_pages = kSafetyNetPages;
  };

  struct Pass {
    std::int64_t log_frames = 0;           // frames in the log when the pass's last copy began
    std::int64_t checkpointed_frames = 0;  // of those, copied into the database
    // All of them are copied and no commit of the store landed during the
    // last copy: the store's next transaction starts the log again from its
    // beginning.
    bool caught_up = false;
    // Caught up over `restart_log_pages` with no commit since: started again
    // at once (both figures are then 0).
    bool started_again = false;
    // Ended behind with a long log (or caught up, with commits since), and
    // started it again after copying the rest under the store's hold
    // (started_again is then set too).
    bool finished_held = false;
    // Its first copy was refused (SQLITE_BUSY: another checkpoint ran, or a
    // commit was rewriting the log's index just then) and it copied
    // nothing: log_frames is the log as the store's last commit left it,
    // checkpointed_frames is 0, and the next pass copies what this one could
    // not.
    bool refused = false;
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

  // For a writer that commits again and again, a chunk at a time (the win
  // archive's backfill), between two of its transactions and holding nothing
  // of the store: once the log has grown past `wake_log_pages` since it was
  // last started again, brings a pass at once and returns when a pass that
  // began after this call has ended; returns at once while the log is
  // shorter. Such a writer commits faster than a busy machine copies its log
  // into a large file, so without these pauses no pass finds a moment
  // without its commits: the log would only ever be emptied at the bound,
  // inside the store's hold, where a bet then waits for the copy in progress
  // and a whole copy and sync after it. While the writer waits, a pass
  // copies the log with at most a few bets committing beside it, and starts
  // it again under a hold that copies those few. Returns without waiting for
  // a pass once the checkpointer stops.
  void let_log_catch_up();

  // How many times a commit of the store found the log at its bound and
  // emptied it; any thread.
  std::int64_t emptied_at_bound() const { return emptied_at_bound_.load(); }

 private:
  Checkpointer(std::shared_ptr<Database> db, std::filesystem::path path, sqlite3* conn, Options options,
               Observer observer);
  void run_timer();
  // Told by SQLite after each commit of the store's connection, on the
  // committing thread and inside the store's hold, with the frames the log
  // holds: wakes the timer past wake_log_pages, empties the log at
  // bound_log_pages.
  static int on_store_commit(void* self, sqlite3* store, const char* schema, int log_frames);
  void wake();
  // A PASSIVE copy, outside the store's hold; conn_mu_ held. Empty when
  // the copy was refused.
  Result<std::optional<Pass>> copy_log();
  // Writes back to disk, outside the store's hold, what the store's commits
  // added to the log since a copy last synced it: a copy under the hold
  // syncs the log before it copies, and then finds only the commits of the
  // last moment to write back, where it would otherwise write all those
  // made during the pass's own copies.
  void write_back_log() const;
  // Copies the rest of the log and starts it again: false when another
  // process still reads it. The store's hold and conn_mu_ held.
  Result<bool> restart_log();

  const std::shared_ptr<Database> db_;
  const std::filesystem::path path_;  // named in errors
  const Options options_;
  const Observer observer_;
  // One pass at a time on conn_; taken after the store's mutex (the store's
  // commits empty the log under it), never held while waiting for that.
  std::mutex conn_mu_;
  sqlite3* conn_;       // guarded by conn_mu_
  // A commit of the store waits for conn_mu_ to empty the log at its bound.
  std::atomic<bool> commit_at_bound_{false};
  std::atomic<std::int64_t> emptied_at_bound_{0};
  // The store's commits so far, counted by its hook.
  std::atomic<std::int64_t> store_commits_{0};
  // The frames the last pass left copied.
  std::atomic<std::int64_t> copied_frames_{0};
  // The frames in the log at the store's last commit, or 0 once it has been
  // started again since.
  std::atomic<std::int64_t> log_frames_{0};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  std::condition_variable pass_ended_;  // told when the timer's pass ends or the timer stops
  bool stopping_ = false;  // guarded by stop_mu_
  bool woken_ = false;     // a commit asked for a pass; guarded by stop_mu_
  // The timer's passes begun and ended so far; guarded by stop_mu_.
  std::uint64_t passes_begun_ = 0;
  std::uint64_t passes_ended_ = 0;
  bool failing_ = false;   // the timer's last pass failed; the timer's thread only
  std::thread timer_;      // last: starts once everything above is set
};

}  // namespace zelk
