#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row_columns.h"
#include "util/error.h"

namespace zelk {

class Database;
class Locked;

// One chat message or event as the message intake took it in, kept so the
// operator can see what arrived. Rows are only inserted and pruned, never
// updated.
//
// A plain value owned by its caller; fields in the stored column order.
struct RawMessageLog {
  std::int64_t id = 0;          // assigned by SQLite; ignored on insert
  std::int64_t event_type = 0;  // the intake's own numbering of event kinds
  std::int64_t msg_type = 0;    // as the chat service gives it
  bool is_group = false;        // any non-zero stored value reads as set
  std::string room_wxid;        // ties the row to a monitored room
  std::string room_name;        // at the time of the message
  std::string room_avatar;
  std::string sender_wxid;
  std::string sender_name;
  std::string raw_content;
  std::string text_content;
  std::string raw_json;          // stored cut to the length limit, so maybe not valid JSON
  std::int64_t create_time = 0;  // unix seconds, set by the caller

  friend bool operator==(const RawMessageLog&, const RawMessageLog&) = default;
};

// The columns of raw_message_logs after its id, as the table stores them (see
// db/row_columns.h): the store's insert and reads, the page's record and the
// benchmarks all go through this list.
inline constexpr auto kRawLogColumns = row_columns(
    column("event_type", &RawMessageLog::event_type), column("msg_type", &RawMessageLog::msg_type),
    column("is_group", &RawMessageLog::is_group), column("room_wxid", &RawMessageLog::room_wxid),
    column("room_name", &RawMessageLog::room_name), column("room_avatar", &RawMessageLog::room_avatar),
    column("sender_wxid", &RawMessageLog::sender_wxid), column("sender_name", &RawMessageLog::sender_name),
    column("raw_content", &RawMessageLog::raw_content), column("text_content", &RawMessageLog::text_content),
    column("raw_json", &RawMessageLog::raw_json), column("create_time", &RawMessageLog::create_time));

// The insert of one row: every column but the id, numbered in stored order
// from ?1 (bind with bind_row(q, 1, row, kRawLogColumns)).
const std::string& raw_log_insert_sql();

// The four counts of the overview page, all taken under one hold.
struct MonitorStats {
  std::int64_t room_count = 0;
  std::int64_t enabled_room_count = 0;
  std::int64_t raw_log_count = 0;
  std::int64_t today_log_count = 0;  // logged at or after the start of the local day

  friend bool operator==(const MonitorStats&, const MonitorStats&) = default;
};

// A stored raw_json is never cut below this many code points, whatever the
// setting says.
inline constexpr std::int64_t kMinRawJsonChars = 1000;

// Bounds the log before an insert, on a connection the caller holds: deletes
// the rows logged before `now` minus `days` days (a row exactly at the
// cut-off stays), then all but the `max_count` newest rows (by create_time,
// a higher id being newer among equal times). A limit of 0 or less switches
// its step off. Answers the number of rows deleted.
//
// The two deletions are separate statements: when the second fails (thrown,
// as in every step under `Locked`) the first one's rows stay deleted. Each
// step first checks through the indexes whether anything is over its limit,
// so an insert below the limits writes nothing but its own row.
std::int64_t prune_raw_logs(Locked& locked, std::int64_t days, std::int64_t max_count, std::int64_t now);

// The local midnight that began the day of `now`, in unix seconds; `now`
// itself when that midnight does not exist or exists twice in the local zone.
std::int64_t local_day_start(std::int64_t now);

namespace store {

// ---- Raw message log ----
//
// The log stays within the limits of the settings raw_log_retention_days
// and raw_log_max_count: each insert first prunes (see prune_raw_logs), so
// a lowered limit takes effect at the next insert.

// Stores `log` (its `id` ignored, texts unchanged) and answers the new id.
// The settings, the pruning and the insert run under one hold; a failure of
// the first two stores nothing. `raw_json` keeps its first
// raw_log_max_json_chars code points, never fewer than kMinRawJsonChars.
[[nodiscard]] Result<std::int64_t> insert_raw_log(Database& db, const RawMessageLog& log);
// None when no row has that id.
[[nodiscard]] Result<std::optional<RawMessageLog>> get_raw_log(Database& db, std::int64_t id);
// Newest first (create_time, then id). A room id that is not blank (it is
// trimmed) keeps that room's rows; `only_group` keeps group messages;
// `limit` is clamped to 1..1000.
[[nodiscard]] Result<std::vector<RawMessageLog>> list_raw_logs(Database& db, std::optional<std::string_view> room_wxid,
                                                               bool only_group, std::int64_t limit);
// Deletes every row and shrinks the write-ahead log file; answers the
// number of rows deleted. A failing shrink is returned though the rows are
// gone.
[[nodiscard]] Result<std::int64_t> clear_raw_logs(Database& db);
// The overview's counts from one moment of the store; "today" starts at
// local midnight (see local_day_start).
[[nodiscard]] Result<MonitorStats> stats(Database& db);

}  // namespace store

}  // namespace zelk
