#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

class Database;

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

// What `store::ensure_room` found: the stored room, and whether the
// sighting told anything new (a new room, or a changed non-empty name or
// avatar), so the caller knows to refresh the page.
struct RoomSighting {
  MonitorRoom room;
  bool changed = false;
};

namespace store {

// ---- Monitored rooms ----

// Every room of the monitor list with its counts from the raw message log:
// enabled rooms first, then the newest logged message first, then the most
// recently updated first.
[[nodiscard]] Result<std::vector<MonitorRoom>> list_rooms(Database& db);

// Saves a room sent by the page; the texts are stored trimmed, the counts
// ignored. With `id` below 1 the room is inserted, or, when its
// `room_wxid` is already listed, its name, avatar and remark are replaced
// while its switch and creation time stay; the answer carries the stored
// id, the trimmed texts, the given switch and both times now. With `id` 1
// or more the row of that id takes every text and the switch (no row: no
// change, no error); the answer is `room` with `update_time` now. A
// `room_wxid` that another row holds fails with SQLite's unique-constraint
// error.
[[nodiscard]] Result<MonitorRoom> upsert_room(Database& db, const MonitorRoom& room);

// Registers a group seen in a chat message: a new group is stored switched
// off with an empty remark; a known one takes the given name and avatar
// where these are not empty. The switch and the remark are never touched;
// `update_time` is renewed on every call. The answer is the stored room with
// its counts, `changed` when the room is new or a non-empty name or avatar
// differed from the stored one.
[[nodiscard]] Result<RoomSighting> ensure_room(Database& db, std::string_view room_wxid, std::string_view room_name,
                                               std::string_view room_avatar);

// Removes the room of that id from the list (no row: no error). Its logged
// messages, game configuration and players stay.
[[nodiscard]] Result<void> delete_room(Database& db, std::int64_t id);

}  // namespace store

}  // namespace zelk
