#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include <nlohmann/json_fwd.hpp>

#include "db/records.h"

namespace zelk {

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

}  // namespace zelk
