// Logging one incoming message once the raw message log is full, against raw
// SQLite autocommitting one row of the same thirteen columns. At the limit
// every store insert also reads the settings and prunes the oldest row, so
// this is the intake's steady-state cost per message.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "db/database.h"
#include "db/raw_log.h"
#include "db/settings.h"
#include "util/time.h"

namespace zelk::bench {
namespace {

constexpr const char* kRoom = "bench@chatroom";
constexpr std::int64_t kDefaultMaxCount = 5000;
// About the size of one group text message's event as the chat client sends it.
constexpr std::size_t kRawJsonBytes = 600;

[[noreturn]] void fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.full().c_str());
  std::abort();
}

std::shared_ptr<Database> open_store(const ScratchDir& dir) {
  auto db = Database::open(dir.path() / "vond_assistant.db");
  if (!db) fail(db.error());
  return *db;
}

RawMessageLog message(std::int64_t i, std::int64_t create_time) {
  RawMessageLog log;
  log.event_type = 1;
  log.msg_type = 1;
  log.is_group = true;
  log.room_wxid = kRoom;
  log.room_name = "测试群";
  log.room_avatar = "https://example.invalid/avatar.png";
  log.sender_wxid = fmt::format("p{}", i % 1000);
  log.sender_name = "阿强";
  log.raw_content = "单100";
  log.text_content = "单100";
  log.raw_json = std::string(kRawJsonBytes, 'x');
  log.create_time = create_time;
  return log;
}

// Messages one second apart from a day ago on: well inside the retention,
// so only the count limit prunes. (Rows sharing one second cost the pruning a
// sort of that second's rows; a steady stream has few such ties.)
std::int64_t message_time(std::int64_t i) {
  static const std::int64_t start = now_ts() - kDaySecs;
  return start + i;
}

// Binds `log` to an insert of the twelve columns after the id, in their
// stored order, as the store's own insert does.
void bind_log(SQLite::Statement& q, const RawMessageLog& log) {
  q.reset();
  bind_row(q, 1, log, kRawLogColumns);
}

// Fills the log up to its count limit in one transaction. Answers the limit.
std::int64_t fill_to_limit(Database& db) {
  auto limit = store::setting_i64(db, "raw_log_max_count", kDefaultMaxCount);
  if (!limit) fail(limit.error());
  auto filled = db.transaction([&](Locked& l) -> Result<void> {
    auto& q = l.prepare(raw_log_insert_sql());
    for (std::int64_t i = 0; i < *limit; ++i) {
      const RawMessageLog log = message(i, message_time(i));
      bind_log(q, log);
      q.exec();
    }
    return {};
  });
  if (!filled) fail(filled.error());
  return *limit;
}

std::int64_t log_rows(Database& db) {
  auto n = db.with_lock([](Locked& l) -> Result<std::int64_t> {
    auto& q = l.prepare("SELECT COUNT(*) FROM raw_message_logs");
    q.executeStep();
    return q.getColumn(0).getInt64();
  });
  if (!n) fail(n.error());
  return *n;
}

void BM_RawInsertAutocommit(benchmark::State& state) {
  ScratchDir dir;
  SQLite::Database raw((dir.path() / "raw.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  raw.exec("PRAGMA journal_mode=WAL");
  raw.exec("PRAGMA synchronous=NORMAL");
  raw.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER NOT NULL, b INTEGER NOT NULL, "
      "c INTEGER NOT NULL, d TEXT NOT NULL, e TEXT NOT NULL, f TEXT NOT NULL, g TEXT NOT NULL, h TEXT NOT NULL, "
      "i TEXT NOT NULL, j TEXT NOT NULL, k TEXT NOT NULL, ts INTEGER NOT NULL)");
  SQLite::Statement q(raw,
                      "INSERT INTO t(a, b, c, d, e, f, g, h, i, j, k, ts) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  std::int64_t i = 0;
  for (auto _ : state) {
    const RawMessageLog log = message(i, message_time(i));
    ++i;
    bind_log(q, log);
    q.exec();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertAutocommit);

// What the stored layout itself costs at the limit: the same table with its
// two indexes in raw SQLite, and per message one transaction that deletes the
// oldest row and inserts the new one, which is the least any insert keeping
// the newest rows can do.
void BM_RawLogLayoutFloorAtLimit(benchmark::State& state) {
  ScratchDir dir;
  SQLite::Database raw((dir.path() / "floor.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  raw.exec("PRAGMA journal_mode=WAL");
  raw.exec("PRAGMA synchronous=NORMAL");
  raw.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, a INTEGER NOT NULL, b INTEGER NOT NULL, "
      "c INTEGER NOT NULL, d TEXT NOT NULL, e TEXT NOT NULL, f TEXT NOT NULL, g TEXT NOT NULL, h TEXT NOT NULL, "
      "i TEXT NOT NULL, j TEXT NOT NULL, k TEXT NOT NULL, ts INTEGER NOT NULL)");
  raw.exec("CREATE INDEX t_ts ON t(ts)");
  raw.exec("CREATE INDEX t_room_ts ON t(d, ts DESC)");
  SQLite::Statement ins(raw,
                        "INSERT INTO t(a, b, c, d, e, f, g, h, i, j, k, ts) "
                        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  SQLite::Statement del(raw, "DELETE FROM t WHERE id=(SELECT id FROM t ORDER BY ts, id LIMIT 1)");
  SQLite::Statement begin(raw, "BEGIN");
  SQLite::Statement commit(raw, "COMMIT");
  auto insert = [&](std::int64_t i) {
    const RawMessageLog log = message(i, message_time(i));
    bind_log(ins, log);
    ins.exec();
  };
  std::int64_t i = 0;
  raw.exec("BEGIN");
  for (; i < kDefaultMaxCount; ++i) insert(i);
  raw.exec("COMMIT");
  for (auto _ : state) {
    begin.reset();
    begin.exec();
    del.reset();
    del.exec();
    insert(i++);
    commit.reset();
    commit.exec();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawLogLayoutFloorAtLimit);

void BM_InsertRawLogAtLimit(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  const std::int64_t limit = fill_to_limit(*db);
  std::int64_t i = limit;
  for (auto _ : state) {
    auto id = store::insert_raw_log(*db, message(i, message_time(i)));
    ++i;
    if (!id) state.SkipWithError(id.error().full().c_str());
  }
  state.SetItemsProcessed(state.iterations());
  // Pruning runs before the insert, so the log holds the limit plus the row
  // just written; anything more means the limit did not hold.
  const std::int64_t rows = log_rows(*db);
  state.counters["rows_after"] = static_cast<double>(rows);
  std::error_code ec;
  const auto wal = std::filesystem::file_size(dir.path() / "vond_assistant.db-wal", ec);
  state.counters["wal_mb"] = ec ? 0.0 : static_cast<double>(wal) / (1024.0 * 1024.0);
  if (rows > limit + 1) state.SkipWithError("the log grew past its count limit");
}
BENCHMARK(BM_InsertRawLogAtLimit);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv, {{"BM_InsertRawLogAtLimit", "BM_RawInsertAutocommit"},
                                      {"BM_RawLogLayoutFloorAtLimit", "BM_RawInsertAutocommit"},
                                      {"BM_InsertRawLogAtLimit", "BM_RawLogLayoutFloorAtLimit"}});
}
