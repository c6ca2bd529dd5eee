#include "db/agent_stats.h"

#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/time_window.h"
#include "util/text.h"

namespace zelk {

namespace {

// A player's row figures (MemberRowFigures), in its order, from the row `p`.
constexpr const char* kFigureColumns =
    "p.score, p.total_bet, p.total_win, p.rounds, p.total_up, p.total_down, p.bet_banned, p.is_admin";

// Every direct member once, with the agent's own moves to him in the window
// folded in. The window sits in the join, not in WHERE, so a member without
// such moves still gets his line (with zeros). The join matches the (room,
// target, time) index of the records.
const std::string kMemberStats =
    "SELECT p.player_wxid, p.player_name, "
    "COALESCE(SUM(CASE WHEN r.delta>0 THEN r.delta ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN r.delta<0 THEN -r.delta ELSE 0 END), 0), "
    "COUNT(r.id), COALESCE(MAX(r.create_time), 0), " +
    std::string(kFigureColumns) +
    " FROM game_players p "
    "LEFT JOIN game_score_records r ON r.room_wxid = p.room_wxid AND r.target_wxid = p.player_wxid "
    "AND r.operator_wxid = ?2 AND r.create_time >= ?3 AND r.create_time < ?4 "
    "WHERE p.room_wxid = ?1 AND p.agent_id = ?2 "
    "GROUP BY p.player_wxid "
    "ORDER BY COALESCE(MAX(r.create_time), 0) DESC, p.score DESC, p.player_wxid";

// The downline walk. A player has one superior per room, so the path down to
// him at a given depth is unique and each level holds at most every player
// of the room once: the depth bound (?3) keeps the walk finite and small
// even when the links form a cycle. A player reached more than once (only
// possible through a cycle) gets one line, at the shallowest depth he was
// reached, with the branch of that path: MIN() makes SQLite take the other
// bare columns of the group from that row.
const std::string kTreeStats =
    "WITH RECURSIVE tree(wxid, branch, depth) AS ("
    "SELECT player_wxid, player_wxid, 0 FROM game_players WHERE room_wxid = ?1 AND agent_id = ?2 "
    "UNION ALL "
    "SELECT c.player_wxid, t.branch, t.depth + 1 FROM tree t "
    "JOIN game_players c ON c.room_wxid = ?1 AND c.agent_id = t.wxid WHERE t.depth < ?3) "
    "SELECT p.player_wxid, p.player_name, t.branch AS branch_wxid, COALESCE(b.player_name, t.branch), "
    "MIN(t.depth) AS min_depth, " +
    std::string(kFigureColumns) +
    ", p.is_super_admin, p.is_chief_admin "
    "FROM tree t "
    "JOIN game_players p ON p.room_wxid = ?1 AND p.player_wxid = t.wxid "
    "LEFT JOIN game_players b ON b.room_wxid = ?1 AND b.player_wxid = t.branch "
    "GROUP BY p.player_wxid "
    // Players without stake in the current totals are left out; their own
    // members still appear under the branch.
    "HAVING p.total_bet > 0.000000001 "
    "ORDER BY branch_wxid, min_depth, p.total_win DESC, p.player_wxid";

bool flag(const SQLite::Column& c) { return c.getInt64() != 0; }

// The row's figures from the eight columns from `first` on, in the order of
// MemberRowFigures.
void read_figures(SQLite::Statement& q, int first, MemberRowFigures& f) {
  f.score = q.getColumn(first).getDouble();
  f.total_bet = q.getColumn(first + 1).getDouble();
  f.total_win = q.getColumn(first + 2).getDouble();
  f.rounds = q.getColumn(first + 3).getInt64();
  f.total_up = q.getColumn(first + 4).getDouble();
  f.total_down = q.getColumn(first + 5).getDouble();
  f.bet_banned = flag(q.getColumn(first + 6));
  f.is_admin = flag(q.getColumn(first + 7));
}

// Appends the row's figures to a listing's page form.
void add_figures(nlohmann::ordered_json& j, const MemberRowFigures& f) {
  j["score"] = f.score;
  j["total_bet"] = f.total_bet;
  j["total_win"] = f.total_win;
  j["rounds"] = f.rounds;
  j["total_up"] = f.total_up;
  j["total_down"] = f.total_down;
  j["bet_banned"] = f.bet_banned;
  j["is_admin"] = f.is_admin;
}

AgentMemberStat read_member(SQLite::Statement& q) {
  AgentMemberStat s;
  s.player_wxid = q.getColumn(0).getString();
  s.player_name = q.getColumn(1).getString();
  s.up_by_agent = q.getColumn(2).getDouble();
  s.down_by_agent = q.getColumn(3).getDouble();
  s.op_count = q.getColumn(4).getInt64();
  s.last_time = q.getColumn(5).getInt64();
  read_figures(q, 6, s);
  return s;
}

AgentTreeMemberStat read_tree_member(SQLite::Statement& q) {
  AgentTreeMemberStat s;
  s.player_wxid = q.getColumn(0).getString();
  s.player_name = q.getColumn(1).getString();
  s.branch_wxid = q.getColumn(2).getString();
  s.branch_name = q.getColumn(3).getString();
  s.depth = q.getColumn(4).getInt64();
  read_figures(q, 5, s);
  s.is_super_admin = flag(q.getColumn(13));
  s.is_chief_admin = flag(q.getColumn(14));
  return s;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const AgentMemberStat& s) {
  j = nlohmann::ordered_json{
      {"player_wxid", s.player_wxid},
      {"player_name", one_line_name(s.player_name)},
      {"up_by_agent", s.up_by_agent},
      {"down_by_agent", s.down_by_agent},
      {"op_count", s.op_count},
      {"last_time", s.last_time},
  };
  add_figures(j, s);
}

void to_json(nlohmann::ordered_json& j, const AgentTreeMemberStat& s) {
  j = nlohmann::ordered_json{
      {"player_wxid", s.player_wxid},
      {"player_name", one_line_name(s.player_name)},
      {"branch_wxid", s.branch_wxid},
      {"branch_name", one_line_name(s.branch_name)},
      {"depth", s.depth},
  };
  add_figures(j, s);
  j["is_super_admin"] = s.is_super_admin;
  j["is_chief_admin"] = s.is_chief_admin;
}

namespace store {

Result<std::vector<AgentMemberStat>> agent_member_stats(Database& db, std::string_view room_wxid,
                                                        std::string_view agent_wxid,
                                                        std::optional<std::int64_t> since_ts,
                                                        std::optional<std::int64_t> until_ts) {
  const std::string room = trimmed(room_wxid);
  const std::string agent = trimmed(agent_wxid);
  const TimeWindow window = time_window(since_ts, until_ts);
  return db.with_lock([&](Locked& l) -> Result<std::vector<AgentMemberStat>> {
    auto& q = l.prepare(kMemberStats);
    q.bind(1, room);
    q.bind(2, agent);
    q.bind(3, window.lower);
    q.bind(4, window.upper);
    std::vector<AgentMemberStat> members;
    while (q.executeStep()) members.push_back(read_member(q));
    return members;
  });
}

Result<std::vector<AgentTreeMemberStat>> agent_tree_member_stats(Database& db, std::string_view room_wxid,
                                                                 std::string_view agent_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string agent = trimmed(agent_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::vector<AgentTreeMemberStat>> {
    auto& q = l.prepare(kTreeStats);
    q.bind(1, room);
    q.bind(2, agent);
    q.bind(3, kAgentTreeMaxDepth);
    std::vector<AgentTreeMemberStat> players;
    while (q.executeStep()) players.push_back(read_tree_member(q));
    return players;
  });
}

}  // namespace store

}  // namespace zelk
