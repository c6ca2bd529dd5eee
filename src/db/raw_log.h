#pragma once

#include <cstdint>
#include <string>

namespace zelk {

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

}  // namespace zelk
