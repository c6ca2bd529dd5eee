#include "db/database.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "db/migrations.h"
#include "db/schema.h"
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

  SQLite::Database conn;
  SecretBox secrets;
  std::unordered_map<std::string, Cached> cache;
  std::vector<Cached*> used;  // each at most once, however often it was handed out
};

Locked::~Locked() { impl_.reset_used(); }

SQLite::Database& Locked::conn() const { return impl_.conn; }

SQLite::Statement& Locked::prepare(const std::string& sql) {
  auto& slot = impl_.cache[sql];
  if (!slot.statement) slot.statement = std::make_unique<SQLite::Statement>(impl_.conn, sql);
  slot.statement->reset();
  slot.statement->clearBindings();
  if (!slot.used) {
    slot.used = true;
    impl_.used.push_back(&slot);
  }
  return *slot.statement;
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

Database::Database(std::unique_ptr<Locked::Impl> impl) : impl_(std::move(impl)) {}

Database::~Database() = default;

Error store_error(const std::exception& e) {
  if (auto* wrapped = dynamic_cast<const ErrorException*>(&e)) return wrapped->error();
  return Error(e.what());
}

void Database::begin(Locked& locked) { locked.exec("BEGIN DEFERRED"); }

Result<void> Database::commit(Locked& locked) {
  locked.impl_.reset_used();
  return guarded([&] { locked.exec("COMMIT"); });
}

Error Database::rollback(Locked& locked, Error why) {
  locked.impl_.reset_used();
  try {
    if (sqlite3_get_autocommit(locked.conn().getHandle()) == 0) {
      locked.exec("ROLLBACK");
    }
  } catch (const std::exception&) {
    // SQLite may already have rolled back on its own (a full disk, an I/O
    // error); the failure that led here is the one worth reporting.
  }
  return why;
}

Result<std::shared_ptr<Database>> Database::open(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error(ec.message());
  }

  auto secrets = SecretBox::open(path.parent_path() / kSecretKeyFile);
  if (!secrets) return std::move(secrets).error();

  std::unique_ptr<Locked::Impl> impl;
  try {
    impl = std::make_unique<Locked::Impl>(path, std::move(*secrets));
    impl->conn.exec("PRAGMA journal_mode=WAL");
    impl->conn.exec("PRAGMA synchronous=NORMAL");
  } catch (const std::exception& e) {
    return Error(fmt::format("open db {}", path.string()), Error(e.what()));
  }

  std::shared_ptr<Database> db(new Database(std::move(impl)));
  auto schema = db->with_lock([](Locked& locked) -> Result<void> {
    locked.exec(kSchemaBatch);
    return {};
  });
  if (!schema) return std::move(schema).error();
  if (auto migrated = run_migrations(*db); !migrated) return std::move(migrated).error();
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
