#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"
#include "util/error.h"

namespace zelk {

class Database;

// One player's row in one game room. The balance and the fields marked shared
// are the same on all of the player's rows in rooms of one game kind (dice
// rooms, or all other rooms); roles, agent link and home rooms belong to this
// room alone.
//
// Reads that do not select `is_shill` and `home_room` (one player's read, the
// ensure operations) leave them false and empty whatever the row holds; the
// room's list carries them.
struct GamePlayer {
  std::int64_t id = 0;
  std::string room_wxid;  // a dice room's id ends with "#dice"
  std::string player_wxid;
  std::string player_name;    // the last non-empty name given
  std::string player_avatar;  // the last non-empty avatar address given
  double score = 0;           // balance in points (shared)
  double total_bet = 0;       // stakes of settled bets since the last clear (shared)
  double total_win = 0;       // their net win or loss (shared)
  std::int64_t rounds = 0;    // number of those settled bets (shared)
  bool is_admin = false;
  bool is_draw_admin = false;
  bool is_super_admin = false;
  double total_up = 0;    // credited by score transfers since the last clear (shared)
  double total_down = 0;  // debited by score transfers since the last clear (shared)
  bool bet_banned = false;
  bool is_chief_admin = false;
  bool is_shill = false;  // left out of bills and live bet summaries
  std::string agent_id;   // the superior's user id; empty when unbound
  std::string agent_name;
  std::string home_room;  // ids of the rooms he played this game from, comma-separated
  std::int64_t update_time = 0;

  friend bool operator==(const GamePlayer&, const GamePlayer&) = default;
};

// One line of a room's lifetime statistics. The lifetime totals never get
// cleared; the archive figures count the player's rows (as target of a score
// change, and as bettor) in every room of this room's game kind.
struct PlayerLifetimeStat {
  std::string player_wxid;
  std::string player_name;  // his name in this room
  double score = 0;         // his balance in this room
  double lifetime_win = 0;
  double lifetime_bet = 0;
  std::int64_t lifetime_rounds = 0;
  double archive_up = 0;    // sum of the positive score changes
  double archive_down = 0;  // sum of the sizes of the negative ones
  double archive_net = 0;   // archive_up - archive_down
  std::int64_t archive_count = 0;
  std::int64_t win_rows = 0;  // settled-bet archive rows
  double win_sum = 0;         // sum of their deltas
  std::int64_t last_adjust_time = 0;  // newest score change, 0 when none

  friend bool operator==(const PlayerLifetimeStat&, const PlayerLifetimeStat&) = default;
};

// Role level of a player in a room: the highest rank flag set decides.
inline constexpr int kRolePlayer = 0;      // "玩家"
inline constexpr int kRoleAdmin = 1;       // "群管理员"
inline constexpr int kRoleSuperAdmin = 2;  // "群超级管理员"
inline constexpr int kRoleChiefAdmin = 3;  // "群总管"

constexpr int role_level(bool is_admin, bool is_super_admin, bool is_chief_admin) {
  if (is_chief_admin) return kRoleChiefAdmin;
  if (is_super_admin) return kRoleSuperAdmin;
  if (is_admin) return kRoleAdmin;
  return kRolePlayer;
}

// The page's forms: the fields in declaration order, flags as booleans.
void to_json(nlohmann::ordered_json& j, const GamePlayer& p);
void to_json(nlohmann::ordered_json& j, const PlayerLifetimeStat& s);

namespace store {

// ---- Players, shared totals, roles, agents, home rooms ----
//
// Every text is trimmed before use; empty ids are stored like any other.
// A player's balance and totals are shared by all his rows of one game
// kind (see db/shared_stats.h): a row created here starts with the figures
// of his other rows of that kind. Roles, bans, shill mark, agent link and
// home rooms belong to one room's row.

// Creates the player's row, or takes over a non-empty name, and renews
// `update_time`; the answer leaves `is_shill` false and `home_room` empty.
[[nodiscard]] Result<GamePlayer> ensure_player(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                               std::string_view player_name);
// As ensure_player; a non-empty avatar replaces the stored one too.
[[nodiscard]] Result<GamePlayer> ensure_player_with_avatar(Database& db, std::string_view room_wxid,
                                                           std::string_view player_wxid,
                                                           std::string_view player_name,
                                                           std::string_view player_avatar);
// None when the room has no such player; `is_shill` false, `home_room` empty.
[[nodiscard]] Result<std::optional<GamePlayer>> get_player(Database& db, std::string_view room_wxid,
                                                           std::string_view player_wxid);
// The room's players with every field: admins first, then by falling
// balance, then the most recently changed first.
[[nodiscard]] Result<std::vector<GamePlayer>> list_players(Database& db, std::string_view room_wxid);
// The balance; 0 when the room has no such player.
[[nodiscard]] Result<double> player_score(Database& db, std::string_view room_wxid, std::string_view player_wxid);
// Removes this one row; his other rows, bets, records and archives stay.
[[nodiscard]] Result<void> delete_player(Database& db, std::string_view room_wxid, std::string_view player_wxid);
// Zeroes the balance and period totals on all his rows of the room's kind
// (lifetime totals stay) and removes his score records in every room. A
// blank id does nothing. One transaction.
[[nodiscard]] Result<void> reset_player_stats(Database& db, std::string_view room_wxid, std::string_view player_wxid);

}  // namespace store

}  // namespace zelk
