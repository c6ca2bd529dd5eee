#pragma once

#include <cstdint>
#include <string>

namespace zelk {

// One group chat on the monitor list. While `enabled` is off (and the setting
// that limits monitoring to enabled rooms is on) the group's messages are
// neither logged nor acted on.
//
// The two counts are not stored: every read computes them from the raw
// message log, and operations that store a record ignore them.
struct MonitorRoom {
  std::int64_t id = 0;  // below 1 until the row has been stored
  std::string room_wxid;
  std::string room_name;
  std::string room_avatar;
  bool enabled = false;
  std::string remark;  // the operator's note
  std::int64_t create_time = 0;
  std::int64_t update_time = 0;  // last save from the page or sighting in a chat
  std::int64_t message_count = 0;
  std::int64_t last_message_time = 0;  // newest logged message, 0 when none

  friend bool operator==(const MonitorRoom&, const MonitorRoom&) = default;
};

// What `Database::ensure_room` found: the stored room, and whether the
// sighting told anything new (a new room, or a changed non-empty name or
// avatar), so the caller knows to refresh the page.
struct RoomSighting {
  MonitorRoom room;
  bool changed = false;
};

}  // namespace zelk
