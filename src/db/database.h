#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "db/hand_over_mutex.h"
#include "db/store_faults.h"
#include "util/error.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zelk {

class SecretBox;
enum class WinArchiveTiming;  // db/migrations.h

// What an area keeps in memory beside the connection from one hold to the
// next (what it learnt from the store, working storage): made by the area on
// first use (Locked::memo) and guarded by the store's mutex like the
// connection itself.
class ConnectionMemo {
 public:
  virtual ~ConnectionMemo() = default;
  // Called after every rollback, since what it undid may be what the memo
  // was learnt from.
  virtual void forget() {}
};

// Proof that the caller holds the store's mutex, and the door to the
// connection while it does. Internal steps that several operations share take
// a `Locked&`, so they run inside their caller's hold and can never take the
// mutex again.
//
// Statements are cached by their SQL text for the life of the connection.
// Every statement handed out during one hold is reset when the hold ends, so
// an unfinished query never keeps a read transaction open past its operation.
class Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked();

  SQLite::Database& conn() const;

  // The cached statement for `sql`, reset and with its bindings cleared.
  // Do not ask for the same text again while a query on it is still being
  // stepped: use `fresh` for such nesting.
  SQLite::Statement& prepare(const std::string& sql);
  // As above, for a text of static storage (a string literal or a constant
  // of ours): found by its address first, without copying or hashing the
  // text. The text is still compared, so any pointer is safe.
  SQLite::Statement& prepare(const char* sql);
  // A statement of its own, not cached.
  SQLite::Statement fresh(const std::string& sql) const;
  // Runs one or more statements that take no parameters.
  void exec(const std::string& sql) const;
  // Names of a table's columns in their stored order. `table` must be a
  // fixed name of ours: it is put into the PRAGMA verbatim.
  std::vector<std::string> table_columns(std::string_view table) const;

  // The key that seals secrets stored in the settings.
  const SecretBox& secrets() const;

  // The memo of type M (a ConnectionMemo with a default constructor) kept
  // with the connection; made on first use, it lives as long as the store.
  template <class M>
  M& memo() const;

 private:
  friend class Database;
  struct Impl;
  explicit Locked(Impl& impl) : impl_(impl) {}
  // The memo kept under `key`, or null when none was made yet.
  ConnectionMemo* find_memo(const void* key) const;
  ConnectionMemo& keep_memo(const void* key, std::unique_ptr<ConnectionMemo> memo) const;
  Impl& impl_;
};

namespace detail {
// One address per memo type: the key it is kept under.
template <class M>
inline constexpr char kMemoKey = 0;
}  // namespace detail

template <class M>
M& Locked::memo() const {
  static_assert(std::is_base_of_v<ConnectionMemo, M>);
  const void* key = &detail::kMemoKey<M>;
  if (ConnectionMemo* kept = find_memo(key)) return static_cast<M&>(*kept);
  return static_cast<M&>(keep_memo(key, std::make_unique<M>()));
}

// The error of a step that expected a row and found none, of kind
// kNotFound; it reads alike wherever a row is missing.
inline constexpr const char* kNoRows = "Query returned no rows";
inline Error no_rows() { return Error(kNoRows, ErrorKind::kNotFound); }

// The error of a library exception thrown inside the store: the Error that a
// thrown Result carried, else the exception's text unchanged, of the kind
// store_error_kind gives for SQLite's own failures (kOther for any other
// library's).
Error store_error(const std::exception& e);
// The kind of a failure with SQLite result code `sqlite_code` (primary or
// extended): kDiskFull for SQLITE_FULL (the disk, or the store's page limit),
// kStoreBusy for SQLITE_BUSY and SQLITE_LOCKED, else kStoreFault.
ErrorKind store_error_kind(int sqlite_code);

// The one convention of the internal steps: a step that takes a `Locked&`
// and returns a Result never throws. It runs its statements through
// `guarded`, which turns a library exception into the returned error; `body`
// returns a T (or a Result<T>), or nothing for Result<void>. Helpers that
// return plain values may throw: the operation's with_lock or transaction
// turns that into its error.
template <class T = void, class F>
Result<T> guarded(F&& body) {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const std::exception& e) {
    return store_error(e);
  }
}

// The only store: one SQLite connection behind one mutex. Every public
// operation holds the mutex for the whole of its statements and never calls
// another public operation while holding it. Money moves run their checks and
// writes in one transaction under one hold.
// The operations are declared by their areas, beside their records, as
// functions of namespace `store` that take the Database first
// (store::place_bet in db/bets.h, store::settle_round in db/rounds.h, ...):
// a caller includes the header of each area it uses.
//
// Shared by reference count; lives until the process ends.
class Database {
 public:
  // Opens (creating folders and file as needed) and brings the file to the
  // current layout. The key that seals stored secrets lives beside the file.
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);
  // The same, except that the win archive's backfill is left to the caller,
  // who runs a WinArchiveBackfill (db/migrations.h) once it is open: on the
  // first start of a file with a long unarchived history it takes minutes,
  // and the program works meanwhile. Until it ends, the reads of the win
  // archive answer kWinArchivePendingText.
  enum class WinArchiveLater { kYes };
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path, WinArchiveLater);

  // Whether every settled round has its win-archive rows. Thread-safe.
  bool win_archive_complete() const { return win_archive_complete_.load(); }
  // Called by the backfill once its last chunk is committed.
  void set_win_archive_complete() { win_archive_complete_ = true; }

  // For a caller that runs a long job as many short holds (the win
  // archive's backfill), between two of them: returns once every caller that
  // was waiting for the store when it was called has had its hold, so that
  // bets and the page's reads are answered while the job goes on. The calling
  // thread must hold nothing of the store (no operation, no batch); one such
  // caller at a time.
  void yield_to_waiters() { mutex_.yield_to_waiters(); }
  // How many callers wait for the store's hold now; for tests.
  std::size_t callers_waiting() const { return mutex_.waiting(); }
  static constexpr const char* kWinArchivePendingText = "中奖记录整理中，请稍后再试";

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The file the store was opened on, as given to open().
  const std::filesystem::path& file() const { return file_; }

  // The operator's words for `why`, a failure of this store itself
  // (is_store_fault), when it begins a stretch of failures of its kind
  // (StoreFaultStretch): what happened to which file, then the failure with
  // its causes ("磁盘已满，数据库 /…/vond_assistant.db 无法写入: database or
  // disk is full"). Nothing for a failure that goes on a stretch already
  // reported, and nothing for any other failure: its caller reports that as
  // it always does. Thread-safe; takes no hold of the store.
  std::optional<std::string> fault_report(const Error& why);
  std::optional<std::string> fault_report(const Error& why, std::chrono::steady_clock::time_point now);

  // Runs `body(Locked&)` under the mutex; `body` returns a Result. A library
  // exception thrown inside becomes the returned Error (its text unchanged).
  template <class F>
  auto with_lock(F&& body) -> decltype(body(std::declval<Locked&>()));

  // As with_lock, inside one transaction: committed when `body` succeeds,
  // rolled back when it fails or throws. Inside a transaction already open
  // on the connection (a batch, or one a caller opened around several
  // operations), `body` runs in a savepoint of its own instead: released into
  // that transaction when it succeeds, rolled back alone when it fails, so one
  // refused operation never undoes the others.
  template <class F>
  auto transaction(F&& body) -> decltype(body(std::declval<Locked&>()));

  // Runs `body()` under one hold inside one transaction, and with it every
  // public operation that `body` calls on this thread: they run inside that
  // hold instead of taking the mutex again, each transaction of theirs as a
  // savepoint, so an operation that fails is undone alone while the others
  // stay. Committed when `body` returns; rolled back, answering the failure,
  // when `body` throws, when the commit fails, or when SQLite itself gave the
  // transaction up (a full disk, say): every operation after that fails
  // rather than storing on its own. Nothing stored inside counts before the
  // answer, so whatever tells others of it waits for the answer. `body` must
  // not wait (no co_await, nothing that waits for another thread's use of
  // the store): the hold belongs to this thread. A batch inside a batch of
  // the same thread joins it.
  template <class F>
  Result<void> batch(F&& body);

 private:
  // What a transaction() opened: a transaction of its own, or a savepoint
  // in the transaction already open on the connection.
  enum class Scope { kTransaction, kSavepoint };

  Database(std::unique_ptr<Locked::Impl> impl, std::filesystem::path file);
  // Opens the file and lays the schema; open_migrated then brings it to the
  // current layout (db/database_open.cpp, which alone reaches the migrations).
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_file(const std::filesystem::path& path);
  [[nodiscard]] static Result<std::shared_ptr<Database>> open_migrated(const std::filesystem::path& path,
                                                                       WinArchiveTiming win_archive);
  // Inside an open transaction these open, release and undo a savepoint;
  // `begin` throws once a batch's transaction is gone.
  Scope begin(Locked& locked);
  Error rollback(Locked& locked, Scope scope, Error why);
  [[nodiscard]] Result<void> commit(Locked& locked, Scope scope);

  // Whether this thread runs a batch, and so holds the mutex already.
  bool in_batch_here() const { return batch_thread_.load() == std::this_thread::get_id(); }
  // What an operation inside a batch answers instead of running once the
  // batch's transaction is gone; nothing outside a batch or while it is open.
  std::optional<Error> batch_lost(Locked& locked);
  void enter_batch();
  void leave_batch();
  // Leaves the batch, then commits it, or rolls it back when it was lost.
  [[nodiscard]] Result<void> end_batch(Locked& locked, Scope scope);

  const std::filesystem::path file_;
  StoreFaultStretch fault_stretch_;     // thread-safe on its own
  // Guards everything in impl_; every public operation takes it through
  // with_lock, transaction or batch.
  HandOverMutex mutex_;
  std::unique_ptr<Locked::Impl> impl_;  // the connection and its statements
  // The thread that runs a batch (none when no batch runs): written under
  // the mutex, read by any thread to learn whether the mutex is its own.
  std::atomic<std::thread::id> batch_thread_{};
  bool in_batch_ = false;                // guarded by mutex_
  std::atomic<bool> win_archive_complete_{true};
  std::optional<Error> batch_failure_;  // why the batch's transaction is gone; guarded by mutex_
};

// Path of the database file: under APPDATA (when set and not blank) in
// "vond_assistant/data", else in "data" beside the executable, else in the
// working folder. Creates nothing.
std::filesystem::path db_file_path();

template <class F>
auto Database::with_lock(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::unique_lock hold(mutex_, std::defer_lock);
  if (!in_batch_here()) hold.lock();
  Locked locked(*impl_);
  if (auto lost = batch_lost(locked)) return std::move(*lost);
  try {
    return body(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
}

template <class F>
auto Database::transaction(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::unique_lock hold(mutex_, std::defer_lock);
  if (!in_batch_here()) hold.lock();
  Locked locked(*impl_);
  Scope scope;
  try {
    scope = begin(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
  try {
    auto result = body(locked);
    if (!result) return rollback(locked, scope, std::move(result).error());
    if (auto done = commit(locked, scope); !done) return rollback(locked, scope, std::move(done).error());
    return result;
  } catch (const std::exception& e) {
    return rollback(locked, scope, store_error(e));
  }
}

template <class F>
Result<void> Database::batch(F&& body) {
  if (in_batch_here()) {
    body();
    return {};
  }
  std::lock_guard hold(mutex_);
  Locked locked(*impl_);
  Scope scope;
  try {
    scope = begin(locked);
  } catch (const std::exception& e) {
    return store_error(e);
  }
  enter_batch();
  try {
    body();
  } catch (const std::exception& e) {
    leave_batch();
    return rollback(locked, scope, store_error(e));
  }
  return end_batch(locked, scope);
}

}  // namespace zelk
