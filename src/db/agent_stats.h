#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// One direct member of an agent (a player whose `agent_id` in the room is the
// agent), with the points the agent himself moved to and from him within a
// time window. The figures from `score` on are the member's row in the room.
struct AgentMemberStat {
  std::string player_wxid;
  std::string player_name;     // his name in this room
  double up_by_agent = 0;      // sum of the agent's positive moves to him in the window
  double down_by_agent = 0;    // sum of the sizes of the agent's negative moves
  std::int64_t op_count = 0;   // number of those moves
  std::int64_t last_time = 0;  // newest of those moves, 0 when none
  double score = 0;
  double total_bet = 0;
  double total_win = 0;
  std::int64_t rounds = 0;
  double total_up = 0;
  double total_down = 0;
  bool bet_banned = false;
  bool is_admin = false;

  friend bool operator==(const AgentMemberStat&, const AgentMemberStat&) = default;
};

// One player of an agent's downline (members, their members, and so on down
// to kAgentTreeMaxDepth), labelled with the direct member through whom he is
// reached. The figures from `score` on are the player's row in the room.
struct AgentTreeMemberStat {
  std::string player_wxid;
  std::string player_name;
  std::string branch_wxid;  // the direct member heading his branch (himself at depth 0)
  std::string branch_name;  // that member's name, his id when he has no row
  std::int64_t depth = 0;   // 0 for a direct member
  double score = 0;
  double total_bet = 0;
  double total_win = 0;
  std::int64_t rounds = 0;
  double total_up = 0;
  double total_down = 0;
  bool bet_banned = false;
  bool is_admin = false;
  bool is_super_admin = false;
  bool is_chief_admin = false;

  friend bool operator==(const AgentTreeMemberStat&, const AgentTreeMemberStat&) = default;
};

// The deepest level of the downline walk. It also ends the walk when agent
// links form a cycle.
inline constexpr std::int64_t kAgentTreeMaxDepth = 8;

// The page's forms: the fields in declaration order, flags as booleans.
void to_json(nlohmann::ordered_json& j, const AgentMemberStat& s);
void to_json(nlohmann::ordered_json& j, const AgentTreeMemberStat& s);

}  // namespace zelk
