#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "util/error.h"

struct sqlite3;

namespace zelk {

class Database;

// Copies the store's write-ahead log back into the database from a second
// connection of its own, on a timer, so that no commit of the store's
// writer ever runs a checkpoint (and its syncs) inside the store's hold:
// while it lives, the store's own automatic checkpoints are off. A PASSIVE
// checkpoint waits for nobody; the log is reused from its start by the first
// write after a checkpoint has copied all of it, which keeps it bounded.
class Checkpointer {
 public:
  // How often the program checkpoints: a second of writes at the intake's
  // busiest is a few megabytes of log.
  static constexpr std::chrono::milliseconds kInterval{1000};

  // Opens the second connection to the database at `path` (the one `db`
  // has open) and starts the timer.
  [[nodiscard]] static Result<std::unique_ptr<Checkpointer>> start(std::shared_ptr<Database> db,
                                                                   const std::filesystem::path& path,
                                                                   std::chrono::milliseconds interval = kInterval);

  // Stops the timer, checkpoints once more and gives the store its
  // automatic checkpoints back.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  struct Pass {
    std::int64_t log_frames = 0;           // frames in the log when the pass ended
    std::int64_t checkpointed_frames = 0;  // of those, copied into the database
  };
  // One PASSIVE checkpoint now (the timer runs the same).
  [[nodiscard]] Result<Pass> checkpoint_now();

 private:
  Checkpointer(std::shared_ptr<Database> db, sqlite3* conn, std::chrono::milliseconds interval);
  void run_timer();

  std::shared_ptr<Database> db_;
  std::mutex conn_mu_;  // one pass at a time on conn_
  sqlite3* conn_;       // guarded by conn_mu_
  const std::chrono::milliseconds interval_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;  // guarded by stop_mu_
  std::thread timer_;      // last: starts once everything above is set
};

}  // namespace zelk
