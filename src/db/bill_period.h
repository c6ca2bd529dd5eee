#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace zelk {

class Database;

// Opens the room's (trimmed) bill period at `at` (unix seconds) rather than
// at the time of the call, so that a caller who computed the closed bill up
// to `at` (exclusive) starts the next one exactly there and no round settled
// meanwhile falls between the two. `update_time` becomes `at` too. A room
// without a configuration row stays without one; that is no failure. One
// statement under one hold.
[[nodiscard]] Result<void> set_bill_start_time_at(Database& db, std::string_view room_wxid, std::int64_t at);

}  // namespace zelk
