/*
 * Keeps the monitor list of group chats in monitor_rooms, with each read joined to the raw message
 * log to count a room's messages and find its newest one. Every call takes the store's mutex once.
 * Reads go through read_room, whose column positions follow the shared select text. Saves from the
 * page go through upsert_room and sightings in chats through ensure_room; both stamp update_time
 * with the time taken at the call.
 */
#include "db/monitor_rooms.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// The room's own columns followed by its two counts, in the field order of
// MonitorRoom. The log joins on its (room_wxid, create_time) index; a room
// without log rows keeps its place with the counts 0.
constexpr const char* kRoomWithCounts =
    "SELECT r.id, r.room_wxid, r.room_name, r.room_avatar, r.enabled, r.remark, r.create_time, r.update_time, "
    "COUNT(m.id) AS message_count, COALESCE(MAX(m.create_time), 0) AS last_message_time "
    "FROM monitor_rooms r LEFT JOIN raw_message_logs m ON m.room_wxid = r.room_wxid ";

// GROUP BY r.id turns the joined log rows back into one row per room, so COUNT and MAX are per
// room.
const std::string kListRooms = std::string(kRoomWithCounts) +
                               "GROUP BY r.id ORDER BY r.enabled DESC, last_message_time DESC, r.update_time DESC";

// The WHERE has to sit between the join and the GROUP BY, which is why the shared text ends in a
// space and no clause.
const std::string kRoomByWxid = std::string(kRoomWithCounts) + "WHERE r.room_wxid=?1 GROUP BY r.id";

// Reads by position, so a column added to or moved in kRoomWithCounts must be matched here or the
// fields take the wrong values.
MonitorRoom read_room(SQLite::Statement& q) {
  MonitorRoom room;
  room.id = q.getColumn(0).getInt64();
  room.room_wxid = q.getColumn(1).getString();
  room.room_name = q.getColumn(2).getString();
  room.room_avatar = q.getColumn(3).getString();
  room.enabled = q.getColumn(4).getInt64() != 0;
  room.remark = q.getColumn(5).getString();
  room.create_time = q.getColumn(6).getInt64();
  room.update_time = q.getColumn(7).getInt64();
  room.message_count = q.getColumn(8).getInt64();
  room.last_message_time = q.getColumn(9).getInt64();
  return room;
}

}  // namespace

namespace store {

Result<std::vector<MonitorRoom>> list_rooms(Database& db) {
  return db.with_lock([&](Locked& l) -> Result<std::vector<MonitorRoom>> {
    auto& q = l.prepare(kListRooms);
    std::vector<MonitorRoom> rooms;
    while (q.executeStep()) rooms.push_back(read_room(q));
    return rooms;
  });
}

Result<MonitorRoom> upsert_room(Database& db, const MonitorRoom& room) {
  // Taken once, before the hold, so the stored times and the times in the answer agree.
  const std::int64_t now = now_ts();
  const std::string wxid = trimmed(room.room_wxid);
  const std::string name = trimmed(room.room_name);
  const std::string avatar = trimmed(room.room_avatar);
  const std::string remark = trimmed(room.remark);

  return db.with_lock([&](Locked& l) -> Result<MonitorRoom> {
    // There is no check that the row exists. An unknown id changes nothing and still answers with
    // room, whose create_time and counts come back as the caller sent them.
    if (room.id >= 1) {
      auto& update = l.prepare(
          "UPDATE monitor_rooms SET room_wxid=?1, room_name=?2, room_avatar=?3, enabled=?4, remark=?5, "
          "update_time=?6 WHERE id=?7");
      update.bind(1, wxid);
      update.bind(2, name);
      update.bind(3, avatar);
      update.bind(4, room.enabled ? 1 : 0);
      update.bind(5, remark);
      update.bind(6, now);
      update.bind(7, room.id);
      update.exec();
      MonitorRoom saved = room;
      saved.update_time = now;
      return saved;
    }

    // A group brought in again (by the operator's fetch of joined groups)
    // keeps the switch the operator gave it.
    auto& insert = l.prepare(
        "INSERT INTO monitor_rooms(room_wxid, room_name, room_avatar, enabled, remark, create_time, update_time) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6) "
        "ON CONFLICT(room_wxid) DO UPDATE SET room_name=excluded.room_name, room_avatar=excluded.room_avatar, "
        "remark=excluded.remark, update_time=excluded.update_time");
    insert.bind(1, wxid);
    insert.bind(2, name);
    insert.bind(3, avatar);
    insert.bind(4, room.enabled ? 1 : 0);
    insert.bind(5, remark);
    // ?6 appears twice in the VALUES, so this one binding sets both create_time and update_time.
    insert.bind(6, now);
    insert.exec();

    // Looking up by room_wxid finds the row both when it was just inserted and when the conflict
    // clause updated an existing row, whose id is kept.
    auto& id = l.prepare("SELECT id FROM monitor_rooms WHERE room_wxid=?1");
    id.bind(1, wxid);
    if (!id.executeStep()) return no_rows();

    MonitorRoom saved;
    saved.id = id.getColumn(0).getInt64();
    saved.room_wxid = wxid;
    saved.room_name = name;
    saved.room_avatar = avatar;
    saved.enabled = room.enabled;
    saved.remark = remark;
    // The answer is built from the inputs rather than read back, so its counts stay 0.
    saved.create_time = now;
    saved.update_time = now;
    return saved;
  });
}

Result<RoomSighting> ensure_room(Database& db, std::string_view room_wxid, std::string_view room_name,
                                 std::string_view room_avatar) {
  const std::string wxid = trimmed(room_wxid);
  const std::string name = trimmed(room_name);
  const std::string avatar = trimmed(room_avatar);
  const std::int64_t now = now_ts();

  return db.with_lock([&](Locked& l) -> Result<RoomSighting> {
    // Starts true so that a room with no stored row counts as new.
    bool changed = true;
    {
      auto& known = l.prepare("SELECT room_name, room_avatar FROM monitor_rooms WHERE room_wxid=?1");
      known.bind(1, wxid);
      if (known.executeStep()) {
        // An empty text means the message did not carry it, not that it was
        // cleared.
        const bool new_name = !name.empty() && name != known.getColumn(0).getString();
        const bool new_avatar = !avatar.empty() && avatar != known.getColumn(1).getString();
        changed = new_name || new_avatar;
      }
    }

    // A new group gets enabled 0 and an empty remark. For a known group, the CASE keeps a stored
    // text when the incoming one is empty, matching the test above. With stored name A, an empty
    // incoming name keeps A and leaves changed false, while an incoming B stores B and sets it.
    auto& upsert = l.prepare(
        "INSERT INTO monitor_rooms(room_wxid, room_name, room_avatar, enabled, remark, create_time, update_time) "
        "VALUES(?1, ?2, ?3, 0, '', ?4, ?4) "
        "ON CONFLICT(room_wxid) DO UPDATE SET "
        "room_name=CASE WHEN excluded.room_name<>'' THEN excluded.room_name ELSE monitor_rooms.room_name END, "
        "room_avatar=CASE WHEN excluded.room_avatar<>'' THEN excluded.room_avatar ELSE monitor_rooms.room_avatar END, "
        "update_time=excluded.update_time");
    upsert.bind(1, wxid);
    upsert.bind(2, name);
    upsert.bind(3, avatar);
    upsert.bind(4, now);
    upsert.exec();

    // Read back through the joined query, so the answer carries the counts and the stored texts,
    // which can differ from the inputs where those were empty.
    auto& back = l.prepare(kRoomByWxid);
    back.bind(1, wxid);
    if (!back.executeStep()) return no_rows();
    return RoomSighting{read_room(back), changed};
  });
}

Result<void> delete_room(Database& db, std::int64_t id) {
  return db.with_lock([&](Locked& l) -> Result<void> {
    auto& del = l.prepare("DELETE FROM monitor_rooms WHERE id=?1");
    del.bind(1, id);
    del.exec();
    return {};
  });
}

}  // namespace store

}  // namespace zelk
