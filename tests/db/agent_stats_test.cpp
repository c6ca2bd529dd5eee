#include "db/agent_stats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/bet_fixture.h"
#include "db/database.h"
#include "db/roles.h"
#include "db/score_transfer.h"

namespace zelk {
namespace {

using testing::BetDbTest;

constexpr const char* kRoom = "10001@chatroom";
constexpr const char* kOtherRoom = "20002@chatroom";
constexpr const char* kAgent = "wx_agent";

class AgentStatsTest : public BetDbTest {
 protected:
  // A player row under `agent` with the given stake total and win/loss total;
  // the remaining figures are fixed so that their columns can be told apart.
  void member(const std::string& room, const std::string& player, const std::string& agent, double total_bet = 0,
              double total_win = 0, double score = 0) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh(
          "INSERT INTO game_players(room_wxid, player_wxid, player_name, agent_id, score, total_bet, total_win, "
          "rounds, total_up, total_down, bet_banned, is_admin, is_super_admin, is_chief_admin, update_time) "
          "VALUES(?1, ?2, 'n_' || ?2, ?3, ?4, ?5, ?6, 3, 40, 10, 1, 1, 0, 1, 0)");
      q.bind(1, room);
      q.bind(2, player);
      q.bind(3, agent);
      q.bind(4, score);
      q.bind(5, total_bet);
      q.bind(6, total_win);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // A working score record at a chosen time.
  void record(const std::string& op, const std::string& target, double delta, std::int64_t time,
              const std::string& room = kRoom) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh(
          "INSERT INTO game_score_records(room_wxid, operator_wxid, target_wxid, delta, create_time) "
          "VALUES(?1, ?2, ?3, ?4, ?5)");
      q.bind(1, room);
      q.bind(2, op);
      q.bind(3, target);
      q.bind(4, delta);
      q.bind(5, time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  std::vector<AgentMemberStat> members(std::optional<std::int64_t> since = std::nullopt,
                                       std::optional<std::int64_t> until = std::nullopt) {
    auto listed = store::agent_member_stats(db(), kRoom, kAgent, since, until);
    EXPECT_TRUE(listed) << listed.error().full();
    return listed ? *listed : std::vector<AgentMemberStat>();
  }

  std::vector<AgentTreeMemberStat> tree(const std::string& agent = kAgent) {
    auto listed = store::agent_tree_member_stats(db(), kRoom, agent);
    EXPECT_TRUE(listed) << listed.error().full();
    return listed ? *listed : std::vector<AgentTreeMemberStat>();
  }

  // "player@depth/branch" per line, in the order given.
  static std::vector<std::string> shape(const std::vector<AgentTreeMemberStat>& lines) {
    std::vector<std::string> out;
    for (const auto& s : lines) out.push_back(s.player_wxid + "@" + std::to_string(s.depth) + "/" + s.branch_wxid);
    return out;
  }
};

// The real path: the agent is a room admin who moves points to his bound
// member in the chat; a super admin's move to the same member is not his.
TEST_F(AgentStatsTest, CountsOnlyTheAgentsOwnMovesToHisMembers) {
  ASSERT_TRUE(store::set_player_admin(db(), kRoom, kAgent, true));
  ASSERT_TRUE(store::set_player_super_admin(db(), kRoom, "wx_boss", true));
  grant(kRoom, kAgent, 1000);
  grant(kRoom, "wx_boss", 1000);
  ASSERT_TRUE(store::bind_player_agent(db(), kRoom, "m1", kAgent, "代理"));
  ASSERT_TRUE(store::bind_player_agent(db(), kRoom, "m2", kAgent, "代理"));
  ASSERT_TRUE(store::adjust_score_in_chat(db(), kRoom, kAgent, "代理", "m1", "小明", 100));
  ASSERT_TRUE(store::adjust_score_in_chat(db(), kRoom, kAgent, "代理", "m1", "小明", -30));
  ASSERT_TRUE(store::adjust_score_in_chat(db(), kRoom, "wx_boss", "老板", "m1", "小明", 50));
  ASSERT_TRUE(store::adjust_score_in_chat(db(), kRoom, "wx_boss", "老板", "m2", "", 5));

  auto lines = members();
  ASSERT_EQ(lines.size(), 2u);
  const AgentMemberStat& m1 = lines[0];
  EXPECT_EQ(m1.player_wxid, "m1");
  EXPECT_DOUBLE_EQ(m1.up_by_agent, 100);
  EXPECT_DOUBLE_EQ(m1.down_by_agent, 30);
  EXPECT_EQ(m1.op_count, 2);
  EXPECT_GT(m1.last_time, 0);
  EXPECT_DOUBLE_EQ(m1.score, 120);
  EXPECT_DOUBLE_EQ(m1.total_up, 150);
  EXPECT_DOUBLE_EQ(m1.total_down, 30);
  // m2 got points only from the super admin: listed, with zeros.
  EXPECT_EQ(lines[1].player_wxid, "m2");
  EXPECT_EQ(lines[1].op_count, 0);
  EXPECT_EQ(lines[1].last_time, 0);
  EXPECT_DOUBLE_EQ(lines[1].up_by_agent, 0);
}

TEST_F(AgentStatsTest, MemberListHoldsOnlyTheRoomsDirectMembersInOrder) {
  member(kRoom, "quiet_rich", kAgent, 0, 0, 900);
  member(kRoom, "quiet_poor", kAgent, 0, 0, 10);
  member(kRoom, "moved_early", kAgent, 0, 0, 5);
  member(kRoom, "moved_late", kAgent, 0, 0, 1);
  member(kRoom, "sub", "moved_late");      // a member's member is no direct member
  member(kRoom, kAgent, "wx_boss");        // the agent's own row is none either
  member(kOtherRoom, "elsewhere", kAgent);  // another room's player is never listed
  record(kAgent, "moved_early", 10, 100);
  record(kAgent, "moved_late", 10, 200);
  record(kAgent, "moved_late", 10, 200, kOtherRoom);

  std::vector<std::string> order;
  for (const auto& m : members()) order.push_back(m.player_wxid);
  EXPECT_EQ(order, (std::vector<std::string>{"moved_late", "moved_early", "quiet_rich", "quiet_poor"}));

  const AgentMemberStat late = members()[0];
  EXPECT_EQ(late.op_count, 1);  // the other room's record is not his
  EXPECT_EQ(late.player_name, "n_moved_late");
  EXPECT_EQ(late.rounds, 3);
  EXPECT_DOUBLE_EQ(late.total_up, 40);
  EXPECT_DOUBLE_EQ(late.total_down, 10);
  EXPECT_TRUE(late.bet_banned);
  EXPECT_TRUE(late.is_admin);

  // Padded ids name the same room and agent.
  auto padded = store::agent_member_stats(db(), "  10001@chatroom ", "\t wx_agent\u3000", std::nullopt, std::nullopt);
  ASSERT_TRUE(padded) << padded.error().full();
  EXPECT_EQ(padded->size(), 4u);
}

TEST_F(AgentStatsTest, WindowIncludesItsStartAndExcludesItsEnd) {
  member(kRoom, "m", kAgent);
  record(kAgent, "m", 100, 100);
  record(kAgent, "m", -30, 200);
  record(kAgent, "m", 7, 300);

  struct Case {
    std::optional<std::int64_t> since, until;
    double up, down;
    std::int64_t count, last;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 107, 30, 3, 300},
      {0, std::nullopt, 107, 30, 3, 300},
      {-5, 250, 100, 30, 2, 200},
      {100, 200, 100, 0, 1, 100},  // at the start: in; at the end: out
      {101, 300, 0, 30, 1, 200},
      {200, 200, 0, 0, 0, 0},  // end equal to start: empty
      {300, 100, 0, 0, 0, 0},  // end before start: empty, not inverted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "since " << c.since.value_or(-999) << " until " << c.until.value_or(-999));
    auto lines = members(c.since, c.until);
    ASSERT_EQ(lines.size(), 1u);  // the member is listed in every window
    EXPECT_DOUBLE_EQ(lines[0].up_by_agent, c.up);
    EXPECT_DOUBLE_EQ(lines[0].down_by_agent, c.down);
    EXPECT_EQ(lines[0].op_count, c.count);
    EXPECT_EQ(lines[0].last_time, c.last);
  }
}

TEST_F(AgentStatsTest, DownlineGroupsByBranchAndLeavesOutThoseWithoutStake) {
  member(kRoom, "a1", kAgent, 50, 5);
  member(kRoom, "a2", "a1", 10, 30);
  member(kRoom, "a3", "a1", 10, 20);
  member(kRoom, "a4", "a3", 10, -1);
  member(kRoom, "b1", kAgent, 0);  // no stake: left out, his members still shown
  member(kRoom, "b2", "b1", 1e-10);  // below the stake threshold
  member(kRoom, "b3", "b1", 1, 0);
  member(kOtherRoom, "c1", kAgent, 100);
  member(kOtherRoom, "c2", "a1", 100);

  auto lines = tree();
  EXPECT_EQ(shape(lines), (std::vector<std::string>{"a1@0/a1", "a2@1/a1", "a3@1/a1", "a4@2/a1", "b3@1/b1"}));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].branch_name, "n_b1");
  EXPECT_EQ(lines[3].player_name, "n_a4");
  EXPECT_DOUBLE_EQ(lines[3].total_win, -1);
  EXPECT_TRUE(lines[3].is_chief_admin);
  EXPECT_FALSE(lines[3].is_super_admin);

  EXPECT_TRUE(tree("nobody").empty());
}

TEST_F(AgentStatsTest, DownlineStopsAtItsDeepestLevel) {
  std::string above = kAgent;
  for (int level = 0; level < 10; ++level) {
    const std::string player = "L" + std::to_string(level);
    member(kRoom, player, above, 1);
    above = player;
  }
  auto lines = tree();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kAgentTreeMaxDepth + 1));
  EXPECT_EQ(lines.back().player_wxid, "L8");
  EXPECT_EQ(lines.back().depth, kAgentTreeMaxDepth);
  EXPECT_EQ(lines.back().branch_wxid, "L0");
}

// Links that loop back must neither hang the walk nor repeat a player: each
// shows once, at the depth where he was first reached.
TEST_F(AgentStatsTest, DownlineWithCyclesListsEachPlayerOnce) {
  member(kRoom, kAgent, "x2", 1);  // the agent under his own member's member
  member(kRoom, "x1", kAgent, 1);
  member(kRoom, "x2", "x1", 1);
  member(kRoom, "self", "self", 1);  // bound to himself
  member(kRoom, "y1", "self", 1);

  EXPECT_EQ(shape(tree()), (std::vector<std::string>{"x1@0/x1", "x2@1/x1", "wx_agent@2/x1"}));
  EXPECT_EQ(shape(tree("self")), (std::vector<std::string>{"self@0/self", "y1@0/y1"}));

  auto direct = store::agent_member_stats(db(), kRoom, "self", std::nullopt, std::nullopt);
  ASSERT_TRUE(direct) << direct.error().full();
  EXPECT_EQ(direct->size(), 2u);  // bound to himself, he is his own member
}

TEST_F(AgentStatsTest, PageFormsKeepTheFieldOrder) {
  auto keys = [](const nlohmann::ordered_json& j) {
    std::vector<std::string> out;
    for (const auto& item : j.items()) out.push_back(item.key());
    return out;
  };
  EXPECT_EQ(keys(nlohmann::ordered_json(AgentMemberStat{})),
            (std::vector<std::string>{"player_wxid", "player_name", "up_by_agent", "down_by_agent", "op_count",
                                      "last_time", "score", "total_bet", "total_win", "rounds", "total_up",
                                      "total_down", "bet_banned", "is_admin"}));
  EXPECT_EQ(keys(nlohmann::ordered_json(AgentTreeMemberStat{})),
            (std::vector<std::string>{"player_wxid", "player_name", "branch_wxid", "branch_name", "depth", "score",
                                      "total_bet", "total_win", "rounds", "total_up", "total_down", "bet_banned",
                                      "is_admin", "is_super_admin", "is_chief_admin"}));
  EXPECT_EQ(nlohmann::ordered_json(AgentMemberStat{}).at("bet_banned"), false);
}

}  // namespace
}  // namespace zelk
