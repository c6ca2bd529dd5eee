#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

class Locked;

// Appends `source_room` to the home rooms of the player's row in `room_wxid`
// (comma-separated, no spaces, first arrival first) unless a piece of the
// list already equals it exactly. An empty source room, or a player without
// a row in the room, changes nothing; `update_time` is not touched. Runs
// inside the caller's hold; the caller passes the ids already trimmed.
[[nodiscard]] Result<void> add_home_room_locked(Locked& locked, std::string_view room_wxid,
                                                std::string_view player_wxid, std::string_view source_room);


// The home-room list `list` with `source_room` appended by the rule of
// add_home_room_locked; none when the list stays as it is.
std::optional<std::string> home_rooms_with(std::string_view list, std::string_view source_room);

}  // namespace zelk
