#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/error.h"

namespace zelk {

class Database;
class Locked;
struct PlayerLifetimeStat;  // db/players.h

// Player ids of one room, in no particular order.
using PlayerIdSet = std::unordered_set<std::string>;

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

namespace store {

// Flag setters: each creates a missing row (as ensure_player with no name)
// and writes its one flag, in one transaction. No other flag changes.
[[nodiscard]] Result<void> set_player_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on);
[[nodiscard]] Result<void> set_player_super_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                                  bool on);
[[nodiscard]] Result<void> set_player_chief_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                                  bool on);
[[nodiscard]] Result<void> set_player_draw_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                                 bool on);
[[nodiscard]] Result<void> set_player_bet_banned(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                                 bool on);
[[nodiscard]] Result<void> set_player_shill(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on);

// Role level 0..3 (see role_level); 0 without a row.
[[nodiscard]] Result<int> player_roles(Database& db, std::string_view room_wxid, std::string_view player_wxid);
// False without a row.
[[nodiscard]] Result<bool> is_bet_banned(Database& db, std::string_view room_wxid, std::string_view player_wxid);
[[nodiscard]] Result<bool> is_draw_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid);
// Admin, super admin or chief admin in any room of either kind; a blank id
// is false without touching the store.
[[nodiscard]] Result<bool> is_admin_anywhere(Database& db, std::string_view player_wxid);
[[nodiscard]] Result<PlayerIdSet> shill_players(Database& db, std::string_view room_wxid);
// The room's players with their lifetime totals and their archive figures
// over all rooms of the room's kind, highest lifetime win first (ties by
// player id).
[[nodiscard]] Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(Database& db, std::string_view room_wxid);

// Makes `agent_id` the player's superior in the room, creating a missing
// row. A blank agent id does nothing at all, so an existing link stays.
[[nodiscard]] Result<void> link_player_agent(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                             std::string_view agent_id, std::string_view agent_name);
// As link_player_agent, but a blank agent id removes the link.
[[nodiscard]] Result<void> bind_player_agent(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                             std::string_view agent_id, std::string_view agent_name);
// Appends `source_room` to the player's home rooms unless listed (see
// add_home_room_locked).
[[nodiscard]] Result<void> add_home_room(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                         std::string_view source_room);

}  // namespace store

}  // namespace zelk
