#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zelk {

class Database;

// A player's figures in the room, from his row, as both agent listings show
// them after their own fields.
struct MemberRowFigures {
  double score = 0;
  double total_bet = 0;
  double total_win = 0;
  std::int64_t rounds = 0;
  double total_up = 0;
  double total_down = 0;
  bool bet_banned = false;
  bool is_admin = false;

  friend bool operator==(const MemberRowFigures&, const MemberRowFigures&) = default;
};

// One direct member of an agent (a player whose `agent_id` in the room is the
// agent), with the points the agent himself moved to and from him within a
// time window, and his row's figures.
struct AgentMemberStat : MemberRowFigures {
  std::string player_wxid;
  std::string player_name;     // his name in this room
  double up_by_agent = 0;      // sum of the agent's positive moves to him in the window
  double down_by_agent = 0;    // sum of the sizes of the agent's negative moves
  std::int64_t op_count = 0;   // number of those moves
  std::int64_t last_time = 0;  // newest of those moves, 0 when none

  friend bool operator==(const AgentMemberStat&, const AgentMemberStat&) = default;
};

// One player of an agent's downline (members, their members, and so on down
// to kAgentTreeMaxDepth), labelled with the direct member through whom he is
// reached, with his row's figures.
struct AgentTreeMemberStat : MemberRowFigures {
  std::string player_wxid;
  std::string player_name;
  std::string branch_wxid;  // the direct member heading his branch (himself at depth 0)
  std::string branch_name;  // that member's name, his id when he has no row
  std::int64_t depth = 0;   // 0 for a direct member
  bool is_super_admin = false;
  bool is_chief_admin = false;

  friend bool operator==(const AgentTreeMemberStat&, const AgentTreeMemberStat&) = default;
};

// The deepest level of the downline walk. It also ends the walk when agent
// links form a cycle.
inline constexpr std::int64_t kAgentTreeMaxDepth = 8;

// The page's forms: each listing's own fields, then the row's figures (then
// the tree's two more flags), flags as booleans.
void to_json(nlohmann::ordered_json& j, const AgentMemberStat& s);
void to_json(nlohmann::ordered_json& j, const AgentTreeMemberStat& s);

namespace store {

// ---- Agent statistics ----
//
// Read-only views of an agent's members (players whose agent_id in the
// room is the agent) for the operator's page. Room and agent ids are
// trimmed; each runs one query under one hold.

// The agent's direct members, each with the points the agent himself (not
// another admin) moved to and from him within the window (see
// time_window); a member without such moves is listed with zeros. Newest
// move first, members without one after, each group by balance, highest
// first. The agent is his own member only when his agent_id names him.
[[nodiscard]] Result<std::vector<AgentMemberStat>> agent_member_stats(Database& db, std::string_view room_wxid,
                                                                      std::string_view agent_wxid,
                                                                      std::optional<std::int64_t> since_ts,
                                                                      std::optional<std::int64_t> until_ts);
// The agent's downline down to kAgentTreeMaxDepth levels below his direct
// members, one line per player, grouped by the direct member through whom
// he is reached: by branch id, then depth, then win/loss total, highest
// first. Players without stake in the current totals are left out. Agent
// links that form a cycle end at the depth bound; a player reached more
// than once shows his shallowest depth.
[[nodiscard]] Result<std::vector<AgentTreeMemberStat>> agent_tree_member_stats(Database& db, std::string_view room_wxid,
                                                                               std::string_view agent_wxid);

}  // namespace store

}  // namespace zelk
