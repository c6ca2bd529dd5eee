#pragma once

#include <vector>

#include "db/monitor_rooms.h"

namespace zelk {

class Database;

// Which monitored rooms the round flow runs, in the store's order (enabled
// first, then the newest logged message, then the latest update).

// The rooms whose monitor switch is on, in order.
std::vector<MonitorRoom> keep_enabled_rooms(std::vector<MonitorRoom> rooms);

// The rooms that are their own primary room (byte for byte), in order: a
// room another enabled game names as its linked room hears that game and
// must not run one of its own as well.
std::vector<MonitorRoom> keep_primary_rooms(Database& db, std::vector<MonitorRoom> rooms);

// The monitored rooms of the round flow: switched on and primary. A room
// list that cannot be read gives none.
std::vector<MonitorRoom> round_flow_rooms(Database& db);

}  // namespace zelk
