#include "db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "db/schema.h"
#include "util/private_files.h"
#include "util/secrets.h"
#include "util/text.h"

namespace zelk {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kSecretKeyFile = "secret.key";

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// A path SQLite takes as a file of that name (not ":memory:", not a URI).
bool is_plain_file_name(const std::filesystem::path& path) {
  const std::string name = path.string();
  return !name.empty() && name != ":memory:" && !name.starts_with("file:");
}

// Creates the database file 0600 before SQLite does, since SQLite gives its
// -wal and -shm files the mode of the database file; takes group and others
// off a file, or a -wal or -shm, made readable by an older version. A file
// that cannot be made or opened for writing fails here with the system's
// reason, which SQLite's own error ("unable to open database file") lacks.
Result<void> keep_to_owner(const std::filesystem::path& path) {
  int fd = open_private_file(path, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // as SQLite opens it, links and all
  if (fd < 0) return Error(fmt::format("open db {}", path.string()), system_error_text(errno));
  ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    keep_file_private(file);
  }
  return {};
}

// SQLite's own text of a failed open or first write ("unable to open
// database file", "disk I/O error") leaves out the system's reason, which
// the operator needs: it is added when SQLite kept one.
Error with_system_reason(sqlite3* conn, Error why) {
  const int err = conn != nullptr ? sqlite3_system_errno(conn) : 0;
  if (err == 0 || why.cause() != nullptr) return why;
  return Error(fmt::format("{} ({})", why.to_string(), std::generic_category().message(err)));
}

}  // namespace

struct Locked::Impl {
  Impl(const std::filesystem::path& path, SecretBox box)
      : conn(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
             kBusyTimeoutMs),
        secrets(std::move(box)) {}

  void reset_used() {
    for (Cached* c : used) {
      c->used = false;
      try {
        c->statement->reset();
      } catch (const std::exception&) {
        // A reset reports the statement's last failure again; that failure
        // was already returned to whoever ran it.
      }
    }
    used.clear();
  }

  struct Cached {
    std::unique_ptr<SQLite::Statement> statement;
    bool used = false;  // handed out during the current hold
  };

  // The slot of `sql`, made on first use. Slots never move: the map keeps
  // its elements in place.
  std::pair<const std::string, Cached>& slot(const std::string& sql) { return *cache.try_emplace(sql).first; }

  SQLite::Statement& hand_out(Cached& slot, const std::string& sql) {
    if (!slot.statement) slot.statement = std::make_unique<SQLite::Statement>(conn, sql);
    slot.statement->reset();
    slot.statement->clearBindings();
    if (!slot.used) {
      slot.used = true;
      used.push_back(&slot);
    }
    return *slot.statement;
  }

  SQLite::Database conn;
  SecretBox secrets;
  std::unordered_map<std::string, Cached> cache;
  // The slot last found for a text at this address; checked against the text.
  std::unordered_map<const char*, std::pair<const std::string, Cached>*> by_address;
  std::vector<Cached*> used;  // each at most once, however often it was handed out
  // The areas' memos by their keys (Locked::memo): a handful, so a scan is
  // all a lookup needs.
  std::vector<std::pair<const void*, std::unique_ptr<ConnectionMemo>>> memos;

  void forget_memos() {
    for (auto& [key, memo] : memos) memo->forget();
  }
};

Locked::~Locked() { impl_.reset_used(); }

SQLite::Database& Locked::conn() const { return impl_.conn; }

SQLite::Statement& Locked::prepare(const std::string& sql) {
  auto& slot = impl_.slot(sql);
  return impl_.hand_out(slot.second, slot.first);
}

SQLite::Statement& Locked::prepare(const char* sql) {
  auto*& known = impl_.by_address[sql];
  if (known == nullptr || std::strcmp(known->first.c_str(), sql) != 0) known = &impl_.slot(sql);
  return impl_.hand_out(known->second, known->first);
}

SQLite::Statement Locked::fresh(const std::string& sql) const { return SQLite::Statement(impl_.conn, sql); }

void Locked::exec(const std::string& sql) const { impl_.conn.exec(sql); }

std::vector<std::string> Locked::table_columns(std::string_view table) const {
  SQLite::Statement q(impl_.conn, fmt::format("PRAGMA table_info({})", table));
  std::vector<std::string> names;
  while (q.executeStep()) names.push_back(q.getColumn(1).getString());
  return names;
}

const SecretBox& Locked::secrets() const { return impl_.secrets; }

ConnectionMemo* Locked::find_memo(const void* key) const {
  for (auto& [kept, memo] : impl_.memos) {
    if (kept == key) return memo.get();
  }
  return nullptr;
}

ConnectionMemo& Locked::keep_memo(const void* key, std::unique_ptr<ConnectionMemo> memo) const {
  return *impl_.memos.emplace_back(key, std::move(memo)).second;
}

Database::Database(std::unique_ptr<Locked::Impl> impl, std::filesystem::path file)
    : file_(std::move(file)), impl_(std::move(impl)) {}

std::optional<std::string> Database::fault_report(const Error& why) {
  return fault_report(why, std::chrono::steady_clock::now());
}

std::optional<std::string> Database::fault_report(const Error& why, std::chrono::steady_clock::time_point now) {
  if (!is_store_fault(why.kind()) || !fault_stretch_.begins(why.kind(), now)) return std::nullopt;
  const std::string file = file_.string();
  switch (why.kind()) {
    case ErrorKind::kDiskFull:
      return fmt::format("磁盘已满，数据库 {} 无法写入: {}", file, why.full());
    case ErrorKind::kStoreBusy:
      return fmt::format("数据库 {} 被占用: {}", file, why.full());
    default:
      return fmt::format("数据库 {} 出错: {}", file, why.full());
  }
}

Database::~Database() = default;

ErrorKind store_error_kind(int sqlite_code) {
  switch (sqlite_code & 0xff) {  // the primary code of an extended one
    case SQLITE_FULL:
      return ErrorKind::kDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::kStoreBusy;
    default:
      return ErrorKind::kStoreFault;
  }
}

Error store_error(const std::exception& e) {
  if (auto* wrapped = dynamic_cast<const ErrorException*>(&e)) return wrapped->error();
  if (auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e)) {
    return Error(e.what(), store_error_kind(sqlite->getErrorCode()));
  }
  return Error(e.what());
}

namespace {

bool transaction_open(Locked& locked) { return sqlite3_get_autocommit(locked.conn().getHandle()) == 0; }

}  // namespace

// The statements that open and close a transaction() run on every money
// move: they are prepared once, like every other statement. Operations do
// not nest inside one another, so one savepoint name serves them all.
Database::Scope Database::begin(Locked& locked) {
  if (auto lost = batch_lost(locked)) throw ErrorException(std::move(*lost));
  if (transaction_open(locked)) {
    locked.prepare("SAVEPOINT zelk_operation").exec();
    return Scope::kSavepoint;
  }
  locked.prepare("BEGIN DEFERRED").exec();
  return Scope::kTransaction;
}

Result<void> Database::commit(Locked& locked, Scope scope) {
  locked.impl_.reset_used();
  return guarded([&] { locked.prepare(scope == Scope::kSavepoint ? "RELEASE zelk_operation" : "COMMIT").exec(); });
}

Error Database::rollback(Locked& locked, Scope scope, Error why) {
  locked.impl_.reset_used();
  locked.impl_.forget_memos();
  try {
    if (!transaction_open(locked)) {
      // SQLite rolled back on its own (a full disk, an I/O error): inside a
      // batch the others' work went with it.
      if (in_batch_ && !batch_failure_) batch_failure_ = why;
    } else if (scope == Scope::kSavepoint) {
      // Undoes this operation alone; the enclosing transaction goes on.
      locked.exec("ROLLBACK TO zelk_operation; RELEASE zelk_operation");
    } else {
      locked.exec("ROLLBACK");
    }
  } catch (const std::exception&) {
    // The failure that led here is the one worth reporting; inside a batch a
    // savepoint that cannot be undone takes the batch with it.
    if (in_batch_ && !batch_failure_) batch_failure_ = why;
  }
  return why;
}

std::optional<Error> Database::batch_lost(Locked& locked) {
  if (!in_batch_) return std::nullopt;
  if (!batch_failure_ && !transaction_open(locked)) {
    batch_failure_ = Error("事务已被数据库回滚", ErrorKind::kStoreFault);
  }
  return batch_failure_;
}

void Database::enter_batch() {
  in_batch_ = true;
  batch_failure_.reset();
  batch_thread_.store(std::this_thread::get_id());
}

void Database::leave_batch() {
  batch_thread_.store(std::thread::id());
  in_batch_ = false;
}

Result<void> Database::end_batch(Locked& locked, Scope scope) {
  std::optional<Error> lost = batch_lost(locked);
  leave_batch();
  if (lost) return rollback(locked, scope, std::move(*lost));
  if (auto done = commit(locked, scope); !done) return rollback(locked, scope, std::move(done).error());
  return {};
}

Result<std::shared_ptr<Database>> Database::open_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = make_private_folder(path.parent_path()); !made) return std::move(made).error();
  }
  if (is_plain_file_name(path)) {
    if (auto kept = keep_to_owner(path); !kept) return std::move(kept).error();
  }

  auto secrets = SecretBox::open(path.parent_path() / kSecretKeyFile);
  if (!secrets) return std::move(secrets).error();

  std::unique_ptr<Locked::Impl> impl;
  try {
    impl = std::make_unique<Locked::Impl>(path, std::move(*secrets));
    impl->conn.exec("PRAGMA journal_mode=WAL");
    impl->conn.exec("PRAGMA synchronous=NORMAL");
    // Sorts, temporary indexes and statement journals stay in memory instead
    // of a temporary file created and removed around each of them.
    impl->conn.exec("PRAGMA temp_store=MEMORY");
  } catch (const std::exception& e) {
    Error why(e.what());
    if (impl) why = with_system_reason(impl->conn.getHandle(), std::move(why));
    return Error(fmt::format("open db {}", path.string()), std::move(why));
  }

  std::shared_ptr<Database> db(new Database(std::move(impl), path));
  auto schema = db->with_lock([](Locked& locked) -> Result<void> {
    try {
      locked.exec(kSchemaBatch);
    } catch (const std::exception& e) {
      return with_system_reason(locked.conn().getHandle(), Error(e.what()));
    }
    return {};
  });
  if (!schema) return std::move(schema).error().context(fmt::format("open db {}", path.string()));
  return db;
}

std::filesystem::path db_file_path() {
  std::filesystem::path folder;
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && is_valid_utf8(appdata) && !is_blank(appdata)) {
    folder = std::filesystem::path(appdata) / "vond_assistant";
  } else if (auto exe = executable_dir()) {
    folder = *exe;
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
    if (ec) folder = ".";
  }
  return folder / "data" / "vond_assistant.db";
}

}  // namespace zelk
