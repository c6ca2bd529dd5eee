#pragma once

#include <vector>

#include "db/monitor_rooms.h"

namespace zelk {

class Database;

// Which monitored rooms the round flow runs, in the store's order (enabled
// first, then the newest logged message, then the latest update).

// The monitored rooms of the round flow: switched on and primary. A room
// list that cannot be read gives none.
std::vector<MonitorRoom> round_flow_rooms(Database& db);

}  // namespace zelk
