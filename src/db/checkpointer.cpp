#include "db/checkpointer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>

#include "db/database.h"

namespace zelk {

namespace {

// SQLite's own default, given back when the checkpointer stops.
constexpr int kDefaultAutoCheckpointPages = 1000;
// Only the first read of the file may wait for a lock another process holds;
// a pass never waits (one runs inside the store's hold).
constexpr int kOpenBusyTimeoutMs = 5000;

// Takes the hook away and gives the store its automatic checkpoints back.
// The hook runs inside the store's hold, so none runs once this returns.
Result<void> give_back_store_checkpoints(Database& db) {
  return db.with_lock([](Locked& l) -> Result<void> {
    sqlite3_wal_hook(l.conn().getHandle(), nullptr, nullptr);
    l.exec(fmt::format("PRAGMA wal_autocheckpoint={}", kDefaultAutoCheckpointPages));
    return {};
  });
}

}  // namespace

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(std::shared_ptr<Database> db,
                                                          const std::filesystem::path& path, Options options,
                                                          Observer observer) {
  const auto failed = [&path](Error why) {
    return Error(fmt::format("打开检查点连接失败: {}", path.string()), std::move(why));
  };
  sqlite3* conn = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    Error why(conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(opened));
    sqlite3_close_v2(conn);
    return failed(std::move(why));
  }
  sqlite3_busy_timeout(conn, kOpenBusyTimeoutMs);
  // The connection reads the file's header only when asked something: until
  // then it does not know the database keeps a write-ahead log.
  if (const int read = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      read != SQLITE_OK) {
    Error why(sqlite3_errmsg(conn));
    sqlite3_close_v2(conn);
    return failed(std::move(why));
  }
  sqlite3_busy_timeout(conn, 0);
  // The checkpoints' syncs as the store's own: the log before it is copied,
  // the database after.
  (void)sqlite3_exec(conn, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);  // FULL only syncs more
  std::unique_ptr<Checkpointer> made(new Checkpointer(db, path, conn, options, std::move(observer)));
  // The hook takes the place of the store's automatic checkpoints (the
  // destructor gives them back).
  auto hooked = db->with_lock([&made](Locked& l) -> Result<void> {
    l.exec(fmt::format("PRAGMA journal_size_limit={}", kLogSizeLimitBytes));
    sqlite3_wal_hook(l.conn().getHandle(), &Checkpointer::on_store_commit, made.get());
    return {};
  });
  if (!hooked) return std::move(hooked).error().context(fmt::format("设置数据库日志检查点失败: {}", path.string()));
  return made;
}

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(std::shared_ptr<Database> db,
                                                          const std::filesystem::path& path) {
  return start(std::move(db), path, Options{}, Observer{});
}

Checkpointer::Checkpointer(std::shared_ptr<Database> db, std::filesystem::path path, sqlite3* conn, Options options,
                           Observer observer)
    : db_(std::move(db)),
      path_(std::move(path)),
      options_(options),
      observer_(std::move(observer)),
      conn_(conn),
      timer_([this] { run_timer(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard hold(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  pass_ended_.notify_all();
  timer_.join();
  // Best effort: whatever this last pass leaves, the store's own automatic
  // checkpoints, given back below, copy.
  (void)checkpoint_now();
  (void)give_back_store_checkpoints(*db_);
  sqlite3_close_v2(conn_);
}

Result<Checkpointer::Pass> Checkpointer::checkpoint_now() {
  Pass pass;
  std::int64_t commits = 0;  // the store's commits when the last copy began
  bool held_back = false;    // a reader of the log, or a refusal, kept the last copy from going on
  {
    std::lock_guard hold(conn_mu_);
    // A copy takes what was committed when it began, so its figures alone
    // cannot say whether a commit landed meanwhile: the store's commits are
    // counted for that.
    commits = store_commits_.load();
    auto first = copy_log();
    if (!first) return std::move(first).error();
    if (!*first) return Pass{.log_frames = log_frames_.load(), .refused = true};
    pass = **first;
    for (int n = 0; n < kCatchUpPasses; ++n) {
      const std::int64_t now = store_commits_.load();
      if (now == commits && pass.checkpointed_frames == pass.log_frames) break;  // nobody behind
      // A commit waits at the bound for this pass: it empties the log itself
      // once let in, so further copies would only keep it waiting.
      if (commit_at_bound_.load()) break;
      commits = now;
      auto next = copy_log();
      if (!next) return std::move(next).error();
      // Refused, or held back by a reader of the log: the next pass copies
      // what this one could not.
      if (!*next) {
        pass.caught_up = false;  // commits landed during the copy before
        held_back = true;
        break;
      }
      const bool stuck =
          (*next)->checkpointed_frames == pass.checkpointed_frames && (*next)->log_frames == pass.log_frames;
      pass = **next;
      if (stuck) {
        held_back = true;
        break;
      }
    }
    if (store_commits_.load() != commits) pass.caught_up = false;
    copied_frames_.store(pass.checkpointed_frames);
  }
  // Behind by a few commits with a long log, and not for a reader's sake:
  // each copy outside the hold ends with syncs during which the store
  // commits again, so without a hold it may never catch up before the
  // bound, whose commit would wait for a whole pass. The rest is copied and
  // the log started again under the hold instead.
  const auto few_left_of_a_long_log = [&](std::int64_t left) {
    return pass.log_frames >= options_.wake_log_pages && left <= options_.finish_behind_pages;
  };
  const bool finish_held =
      !pass.caught_up && !held_back && few_left_of_a_long_log(pass.log_frames - pass.checkpointed_frames);
  if (!finish_held && (!pass.caught_up || pass.log_frames <= options_.restart_log_pages)) return pass;
  // Wholly copied and long: the store's next transaction would start it
  // again by itself, but one that began during the copy cannot, and the
  // next one only if no pass runs just then. Started again here, under the
  // store's hold: while nothing was committed since the copy, there is
  // nothing left to copy and nothing to sync, and the hold lasts as long as
  // resetting the log's header in shared memory; with commits since, only
  // when they are few and the log is long, as for a pass that ended behind.
  // Otherwise the next pass tries again. conn_mu_ is taken after the
  // store's mutex, as the store's commits take it.
  bool copied_held = finish_held;
  if (finish_held || store_commits_.load() != commits) write_back_log();
  auto started = db_->with_lock([&](Locked&) -> Result<bool> {
    std::lock_guard hold(conn_mu_);
    if (!finish_held && store_commits_.load() != commits) {
      // The log has only grown since the copy if it holds more than the
      // copy saw; otherwise the store started it again meanwhile.
      const std::int64_t log_now = log_frames_.load();
      if (log_now < pass.log_frames || !few_left_of_a_long_log(log_now - pass.log_frames)) return false;
      copied_held = true;
    }
    return restart_log();
  });
  if (!started) return std::move(started).error();
  if (*started) {
    pass.log_frames = 0;
    pass.checkpointed_frames = 0;
    pass.started_again = true;
    pass.finished_held = copied_held;
    copied_frames_.store(0);
    log_frames_.store(0);
  }
  return pass;
}

int Checkpointer::on_store_commit(void* self, sqlite3* /*store*/, const char* /*schema*/, int log_frames) {
  auto& checkpointer = *static_cast<Checkpointer*>(self);
  checkpointer.store_commits_.fetch_add(1);
  checkpointer.log_frames_.store(log_frames);
  if (log_frames >= checkpointer.options_.bound_log_pages) {
    // Outside any transaction of the store, inside its hold: no commit can
    // land during the copy. A failure is the timer's passes' to report (the
    // commit itself has succeeded, and says so).
    checkpointer.commit_at_bound_.store(true);
    std::lock_guard hold(checkpointer.conn_mu_);
    checkpointer.commit_at_bound_.store(false);
    if (auto emptied = checkpointer.restart_log(); emptied && *emptied) {
      checkpointer.emptied_at_bound_.fetch_add(1);
      checkpointer.log_frames_.store(0);
    }
  } else {
    // Only what the passes have not copied yet brings one at once: a pass
    // run just as the store begins its next transaction, after one that
    // caught up, would keep the store from starting the log again.
    const std::int64_t copied = checkpointer.copied_frames_.load();
    const std::int64_t uncopied = log_frames >= copied ? log_frames - copied : log_frames;
    if (uncopied > checkpointer.options_.wake_log_pages) checkpointer.wake();
  }
  return SQLITE_OK;
}

void Checkpointer::let_log_catch_up() {
  if (log_frames_.load() < options_.wake_log_pages) return;
  std::unique_lock hold(stop_mu_);
  // The pass in progress, if any, began while this writer still committed:
  // the next one is waited for.
  const std::uint64_t next = passes_begun_ + 1;
  woken_ = true;
  stop_cv_.notify_all();
  pass_ended_.wait(hold, [&] { return stopping_ || passes_ended_ >= next; });
}

void Checkpointer::wake() {
  {
    std::lock_guard hold(stop_mu_);
    if (woken_) return;
    woken_ = true;
  }
  stop_cv_.notify_all();
}

Result<std::optional<Checkpointer::Pass>> Checkpointer::copy_log() {
  int log = 0, done = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
  // BUSY: another checkpoint runs, or a commit rewrites the log's index just
  // then; SQLite gives no figures (-1) and copied nothing.
  if (rc == SQLITE_BUSY) return std::nullopt;
  if (rc != SQLITE_OK) {
    return Error(fmt::format("数据库日志检查点失败: {}-wal", path_.string()), Error(sqlite3_errmsg(conn_)));
  }
  return Pass{.log_frames = log, .checkpointed_frames = done, .caught_up = log == done};
}

void Checkpointer::write_back_log() const {
  // Best effort: a log that cannot be opened here is synced under the hold
  // all the same.
  const int fd = ::open((path_.string() + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  ::close(fd);
}

Result<bool> Checkpointer::restart_log() {
  // RESTART, not TRUNCATE: it copies the rest and sees that nobody reads
  // the log any more, so that the store's next commit writes it from its
  // start, over the blocks the file already has. Cutting the file to
  // nothing would cost the hold a truncation and the store a file grown
  // anew; the store's journal_size_limit cuts back a file an excursion
  // left large.
  const int rc = sqlite3_wal_checkpoint_v2(conn_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  // BUSY: another process reads the file; it is not waited for inside the
  // store's hold, and the next commit at the bound tries again.
  if (rc == SQLITE_BUSY) return false;
  return Error(fmt::format("清空数据库日志失败: {}-wal", path_.string()), Error(sqlite3_errmsg(conn_)));
}

void Checkpointer::run_timer() {
  std::unique_lock hold(stop_mu_);
  auto due = std::chrono::steady_clock::now() + options_.interval;
  for (;;) {
    stop_cv_.wait_until(hold, due, [this] { return stopping_ || woken_; });
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!woken_ || now >= due) {
      // Behind by more than an interval (a long pass, a thread that seldom
      // ran): the next pass runs at once, and the pace starts again from
      // now instead of running the missed ones back to back.
      due = std::max(due + options_.interval, now);
    }
    // Commits from here on may ask again: what they wrote may be past what
    // this pass copies.
    woken_ = false;
    ++passes_begun_;
    hold.unlock();
    // A failed pass is retried by the next one; the store goes on meanwhile.
    auto pass = checkpoint_now();
    if (pass) {
      failing_ = false;
      if (observer_.passed) observer_.passed(*pass);
    } else {
      if (!failing_ && observer_.failed) observer_.failed(pass.error());
      failing_ = true;
    }
    hold.lock();
    ++passes_ended_;
    pass_ended_.notify_all();
  }
}

}  // namespace zelk
