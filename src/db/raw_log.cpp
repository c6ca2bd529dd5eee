#include "db/raw_log.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/settings.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// What the inserts keep between holds, so that a logged message need not
// count the whole log: the span of the log's ids when it is known to have no
// gaps. Only this file deletes log rows and keeps the span; every rollback
// forgets it, since what it undoes may be what the span was learnt from.
struct RawLogIds final : ConnectionMemo {
  // Set when the log's rows are exactly the ids low..high, none missing
  // (no rows at all when high < low).
  bool ids_known = false;
  std::int64_t low = 1, high = 0;

  void forget() override {
    ids_known = false;
    low = 1;
    high = 0;
  }
};

constexpr std::int64_t kMaxListLimit = 1000;

// The id, then the columns of kRawLogColumns.
const std::string kSelectLog = "SELECT id, " + column_names(kRawLogColumns) + " FROM raw_message_logs ";
const std::string kNewestFirst = " ORDER BY create_time DESC, id DESC LIMIT ";

const std::string kGetLog = kSelectLog + "WHERE id=?1";
const std::string kListAll = kSelectLog + kNewestFirst + "?1";
const std::string kListGroups = kSelectLog + "WHERE is_group=1" + kNewestFirst + "?1";
const std::string kListRoom = kSelectLog + "WHERE room_wxid=?1" + kNewestFirst + "?2";
const std::string kListRoomGroups = kSelectLog + "WHERE room_wxid=?1 AND is_group=1" + kNewestFirst + "?2";

// The parameter of the stored raw JSON in raw_log_insert_sql().
constexpr int kRawJsonParameter = static_cast<int>(kRawLogColumns.index_of(&RawMessageLog::raw_json)) + 1;

RawMessageLog read_log(SQLite::Statement& q) {
  RawMessageLog log;
  log.id = q.getColumn(0).getInt64();
  read_row(q, 1, log, kRawLogColumns);
  return log;
}

std::int64_t count_of(Locked& l, const std::string& sql) {
  auto& q = l.prepare(sql);
  q.executeStep();
  return q.getColumn(0).getInt64();
}

// `now` minus `days` whole days, saturating: a retention too long for the
// clock keeps everything instead of overflowing.
std::int64_t retention_cutoff(std::int64_t now, std::int64_t days) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (days > std::numeric_limits<std::int64_t>::max() / kDaySecs) return kMin;
  const std::int64_t span = days * kDaySecs;
  return now < kMin + span ? kMin : now - span;
}

std::int64_t prune_by_age(Locked& l, std::int64_t cutoff) {
  // The oldest time comes from the time index; the deletion runs only when it
  // has something to delete.
  auto& oldest = l.prepare("SELECT MIN(create_time) FROM raw_message_logs");
  if (!oldest.executeStep() || oldest.getColumn(0).isNull() || oldest.getColumn(0).getInt64() >= cutoff) return 0;
  auto& del = l.prepare("DELETE FROM raw_message_logs WHERE create_time < ?1");
  del.bind(1, cutoff);
  // The rows of old times need not be those of low ids.
  l.memo<RawLogIds>().ids_known = false;
  return del.exec();
}

std::int64_t prune_by_count(Locked& l, std::int64_t max_count) {
  RawLogIds& memo = l.memo<RawLogIds>();
  // Distinct ids between the lowest and the highest cannot be more than their
  // span, so two lookups on the primary key settle the common case of a log
  // below its limit without counting it.
  auto& span = l.prepare("SELECT (SELECT MIN(id) FROM raw_message_logs), (SELECT MAX(id) FROM raw_message_logs)");
  if (!span.executeStep() || span.getColumn(0).isNull()) {
    memo.ids_known = true;
    memo.low = 1;
    memo.high = 0;
    return 0;
  }
  const std::int64_t lo = span.getColumn(0).getInt64();
  const std::int64_t hi = span.getColumn(1).getInt64();
  span.reset();
  const auto width = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // Ids as this file last left them, and the ends still where it left them:
  // no row is missing, and the count is the span.
  const bool gapless = memo.ids_known && memo.low == lo && memo.high == hi;
  if (!gapless) {
    memo.ids_known = false;
    if (width < static_cast<std::uint64_t>(max_count)) return 0;
  }
  // As many distinct ids as the span is wide leave no id of it unused.
  const std::int64_t rows =
      gapless ? static_cast<std::int64_t>(width + 1) : count_of(l, "SELECT COUNT(*) FROM raw_message_logs");
  if (!gapless && static_cast<std::uint64_t>(rows) == width + 1) {
    memo.ids_known = true;
    memo.low = lo;
    memo.high = hi;
  }
  if (rows <= max_count) return 0;
  // The rows beyond the newest `max_count` in (create_time, id) order are
  // exactly the `rows - max_count` first in the ascending order, so only
  // those are looked up instead of the whole kept set.
  const std::int64_t over = rows - max_count;
  auto& del = l.prepare(
      "DELETE FROM raw_message_logs WHERE id IN "
      "(SELECT id FROM raw_message_logs ORDER BY create_time ASC, id ASC LIMIT ?1) RETURNING id");
  del.bind(1, over);
  std::int64_t deleted = 0;
  std::int64_t top_deleted = std::numeric_limits<std::int64_t>::min();
  while (del.executeStep()) {
    ++deleted;
    top_deleted = std::max(top_deleted, del.getColumn(0).getInt64());
  }
  // `over` distinct ids, none above lo + over - 1, are the lowest `over`:
  // the rest still run without a gap.
  if (memo.ids_known && deleted == over && top_deleted == lo + over - 1) {
    memo.low = lo + over;
  } else {
    memo.ids_known = false;
  }
  return deleted;
}

// Keeps the known span over a row just inserted with `id`.
void note_inserted(RawLogIds& memo, std::int64_t id) {
  if (!memo.ids_known) return;
  if (memo.high < memo.low) {
    memo.low = memo.high = id;
  } else if (memo.high < std::numeric_limits<std::int64_t>::max() && id == memo.high + 1) {
    memo.high = id;
  } else {
    memo.ids_known = false;
  }
}

// The stored form of a raw JSON text when it is longer than that: its first
// `limit` code points.
std::optional<std::string> cut_raw_json(const std::string& json, std::int64_t setting) {
  const auto limit = static_cast<std::size_t>(std::max(setting, kMinRawJsonChars));
  // A text of no more bytes than the limit cannot have more code points.
  if (json.size() <= limit) return std::nullopt;
  return cut_chars(json, limit);
}

}  // namespace

const std::string& raw_log_insert_sql() {
  static const std::string sql = "INSERT INTO raw_message_logs(" + column_names(kRawLogColumns) + ") VALUES(" +
                                 numbered_parameters(kRawLogColumns.size()) + ")";
  return sql;
}

std::int64_t prune_raw_logs(Locked& locked, std::int64_t days, std::int64_t max_count, std::int64_t now) {
  std::int64_t deleted = 0;
  if (days > 0) deleted += prune_by_age(locked, retention_cutoff(now, days));
  if (max_count > 0) deleted += prune_by_count(locked, max_count);
  return deleted;
}

std::int64_t local_day_start(std::int64_t now) {
  constexpr const char* kDate = "%Y-%m-%d";
  // A date without a time parses as its 00:00:00, with the checks for a
  // midnight the zone skips or repeats.
  auto midnight = parse_local(format_local(now, kDate), kDate);
  return midnight ? *midnight : now;
}

namespace store {

Result<std::int64_t> insert_raw_log(Database& db, const RawMessageLog& log) {
  // Settings, pruning and the insert share one hold, so concurrent inserts
  // cannot each prune and then all add a row past the limit, and one
  // transaction, so a message costs one commit.
  return db.transaction([&](Locked& l) -> Result<std::int64_t> {
    const RawLogLimits limits = raw_log_limits_locked(l);
    prune_raw_logs(l, limits.retention_days, limits.max_count, now_ts());

    auto& q = l.prepare(raw_log_insert_sql());
    bind_row(q, 1, log, kRawLogColumns);
    if (auto cut = cut_raw_json(log.raw_json, limits.max_json_chars)) q.bind(kRawJsonParameter, *cut);
    q.exec();
    const std::int64_t id = l.conn().getLastInsertRowid();
    note_inserted(l.memo<RawLogIds>(), id);
    return id;
  });
}

Result<std::optional<RawMessageLog>> get_raw_log(Database& db, std::int64_t id) {
  return db.with_lock([&](Locked& l) -> Result<std::optional<RawMessageLog>> {
    auto& q = l.prepare(kGetLog);
    q.bind(1, id);
    if (!q.executeStep()) return std::optional<RawMessageLog>();
    return std::optional<RawMessageLog>(read_log(q));
  });
}

Result<std::vector<RawMessageLog>> list_raw_logs(Database& db, std::optional<std::string_view> room_wxid,
                                                 bool only_group, std::int64_t limit) {
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxListLimit);
  const std::string room = room_wxid ? trimmed(*room_wxid) : std::string();

  return db.with_lock([&](Locked& l) -> Result<std::vector<RawMessageLog>> {
    SQLite::Statement* q = nullptr;
    if (room.empty()) {
      q = &l.prepare(only_group ? kListGroups : kListAll);
      q->bind(1, clamped);
    } else {
      q = &l.prepare(only_group ? kListRoomGroups : kListRoom);
      q->bind(1, room);
      q->bind(2, clamped);
    }
    std::vector<RawMessageLog> logs;
    while (q->executeStep()) logs.push_back(read_log(*q));
    return logs;
  });
}

Result<std::int64_t> clear_raw_logs(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<std::int64_t> {
    const std::int64_t deleted = l.prepare("DELETE FROM raw_message_logs").exec();
    RawLogIds& memo = l.memo<RawLogIds>();
    memo.ids_known = true;
    memo.low = 1;
    memo.high = 0;
    // Gives the space of the deleted rows back: the write-ahead log file would
    // otherwise stay at its largest size.
    l.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    return deleted;
  });
}

Result<MonitorStats> stats(Database& db) {
  const std::int64_t day_start = local_day_start(now_ts());
  return db.with_lock([&](Locked& l) -> Result<MonitorStats> {
    MonitorStats s;
    s.room_count = count_of(l, "SELECT COUNT(*) FROM monitor_rooms");
    s.enabled_room_count = count_of(l, "SELECT COUNT(*) FROM monitor_rooms WHERE enabled=1");
    s.raw_log_count = count_of(l, "SELECT COUNT(*) FROM raw_message_logs");
    auto& today = l.prepare("SELECT COUNT(*) FROM raw_message_logs WHERE create_time>=?1");
    today.bind(1, day_start);
    today.executeStep();
    s.today_log_count = today.getColumn(0).getInt64();
    return s;
  });
}

}  // namespace store

}  // namespace zelk
