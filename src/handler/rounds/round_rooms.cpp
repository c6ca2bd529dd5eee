#include "handler/rounds/round_rooms.h"

#include <algorithm>
#include <string>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"

namespace zelk {

namespace {

// The rooms whose monitor switch is on, in order.
std::vector<MonitorRoom> keep_enabled_rooms(std::vector<MonitorRoom> rooms) {
  std::erase_if(rooms, [](const MonitorRoom& room) { return !room.enabled; });
  return rooms;
}

// The rooms that are their own primary room (byte for byte), in order: a
// room another enabled game names as its linked room hears that game and
// must not run one of its own as well.
std::vector<MonitorRoom> keep_primary_rooms(Database& db, std::vector<MonitorRoom> rooms) {
  std::erase_if(rooms,
                [&db](const MonitorRoom& room) { return store::resolve_primary_room(db, room.room_wxid) != room.room_wxid; });
  return rooms;
}

}  // namespace

std::vector<MonitorRoom> round_flow_rooms(Database& db) {
  auto listed = store::list_rooms(db);
  // No room list, no round this time: the next tick asks again.
  if (!listed) return {};
  return keep_primary_rooms(db, keep_enabled_rooms(std::move(*listed)));
}

}  // namespace zelk
