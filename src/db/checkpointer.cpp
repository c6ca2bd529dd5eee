#include "db/checkpointer.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/database.h"

namespace zelk {

namespace {

// SQLite's own default, given back when the checkpointer stops.
constexpr int kDefaultAutoCheckpointPages = 1000;
constexpr int kBusyTimeoutMs = 5000;

Result<void> set_auto_checkpoint(Database& db, int pages) {
  return db.with_lock([pages](Locked& l) -> Result<void> {
    l.exec(fmt::format("PRAGMA wal_autocheckpoint={}", pages));
    return {};
  });
}

}  // namespace

Result<std::unique_ptr<Checkpointer>> Checkpointer::start(std::shared_ptr<Database> db,
                                                          const std::filesystem::path& path,
                                                          std::chrono::milliseconds interval) {
  sqlite3* conn = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    Error why(conn != nullptr ? sqlite3_errmsg(conn) : sqlite3_errstr(opened));
    sqlite3_close_v2(conn);
    return Error(fmt::format("打开检查点连接失败: {}", path.string()), std::move(why));
  }
  sqlite3_busy_timeout(conn, kBusyTimeoutMs);
  // The connection reads the file's header only when asked something: until
  // then it does not know the database keeps a write-ahead log.
  if (const int read = sqlite3_exec(conn, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      read != SQLITE_OK) {
    Error why(sqlite3_errmsg(conn));
    sqlite3_close_v2(conn);
    return Error(fmt::format("打开检查点连接失败: {}", path.string()), std::move(why));
  }
  if (auto off = set_auto_checkpoint(*db, 0); !off) {
    sqlite3_close_v2(conn);
    return std::move(off).error().context("关闭自动检查点失败");
  }
  return std::unique_ptr<Checkpointer>(new Checkpointer(std::move(db), conn, interval));
}

Checkpointer::Checkpointer(std::shared_ptr<Database> db, sqlite3* conn, std::chrono::milliseconds interval)
    : db_(std::move(db)), conn_(conn), interval_(interval), timer_([this] { run_timer(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard hold(stop_mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  timer_.join();
  (void)checkpoint_now();
  (void)set_auto_checkpoint(*db_, kDefaultAutoCheckpointPages);
  sqlite3_close_v2(conn_);
}

Result<Checkpointer::Pass> Checkpointer::checkpoint_now() {
  std::lock_guard hold(conn_mu_);
  int log = 0, done = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done);
  // BUSY: another checkpoint runs; the next pass copies what this one left.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return Error("检查点失败", Error(sqlite3_errmsg(conn_)));
  return Pass{.log_frames = log, .checkpointed_frames = done};
}

void Checkpointer::run_timer() {
  std::unique_lock hold(stop_mu_);
  while (!stop_cv_.wait_for(hold, interval_, [this] { return stopping_; })) {
    hold.unlock();
    // A failed pass is retried by the next one; the store goes on meanwhile.
    (void)checkpoint_now();
    hold.lock();
  }
}

}  // namespace zelk
