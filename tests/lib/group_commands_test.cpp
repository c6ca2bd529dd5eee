// The group list and member refresh commands against the chat client
// stand-in and a real store.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/roles.h"
#include "lib/chat_command_fixture.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"

namespace zelk {
namespace {

using nlohmann::json;

class GroupCommandsTest : public testing::ChatCommandTest {
 protected:
  // Every test runs logged in; refresh tests also turn the connection on themselves.
  void SetUp() override {
    ChatCommandTest::SetUp();
    log_in();
  }

  // Writes a room straight to the store with the avatar old.png, so a test can see whether a fetch
  // replaces it; on a failed write it returns the room as given.
  MonitorRoom store_room(const std::string& wxid, const std::string& name, bool enabled,
                         const std::string& remark = "") {
    MonitorRoom room;
    room.room_wxid = wxid;
    room.room_name = name;
    room.room_avatar = "old.png";
    room.enabled = enabled;
    room.remark = remark;
    auto stored = store::upsert_room(db(), room);
    EXPECT_TRUE(stored) << stored.error().full();
    return stored ? *stored : room;
  }

  std::map<std::string, MonitorRoom> rooms() {
    std::map<std::string, MonitorRoom> out;
    for (auto& r : store::list_rooms(db()).value()) out.emplace(r.room_wxid, r);
    return out;
  }

  std::map<std::string, GamePlayer> players(const std::string& room) {
    std::map<std::string, GamePlayer> out;
    for (auto& p : store::list_players(db(), room).value()) out.emplace(p.player_wxid, p);
    return out;
  }

  // One member entry in the form the group member list returns, with an icon URL built from the
  // uid.
  static json member(const std::string& uid, const std::string& group_nick, const std::string& nick,
                     const std::string& inviter = "", const std::string& inviter_nick = "") {
    return {{"uid", uid},         {"groupNick", group_nick},     {"nick", nick},
            {"inviterUid", inviter}, {"inviterNick", inviter_nick}, {"icon", "http://img/" + uid}};
  }
};

TEST_F(GroupCommandsTest, FetchStoresTheJoinedGroupsAndRemovesTheOthers) {
  store_room("R:g1", "旧名", true, "老客户");
  store_room("R:G2", "case differs", false);
  store_room("R:gone", "left", true);
  // R:G2 differs from g2 only in case, so it does not match and is removed along with R:gone; g2
  // arrives as a new, disabled room.
  set_groups(json::array({
      {{"groupId", "g1"}, {"name", " 新名 "}, {"pic", ""}},
      {{"groupId", "g2"}, {"name", "Two"}, {"pic", "p2"}},
      {{"groupId", "g2"}, {"name", "Two"}, {"pic", "p2"}},  // listed twice: stored and counted twice
  }));

  const auto a = run_command("fetch_joined_groups");
  ASSERT_TRUE(a.ok) << a.error;
  // The answer counts entries listed, so the twice-listed g2 makes 3 although two rooms remain.
  EXPECT_EQ(a.value, 3);
  const auto stored = rooms();
  ASSERT_EQ(stored.size(), 2u);
  const MonitorRoom& g1 = stored.at("R:g1");
  // g1 keeps its enabled flag and takes the trimmed listed name.
  EXPECT_TRUE(g1.enabled);
  EXPECT_EQ(g1.room_name, "新名");
  EXPECT_EQ(g1.room_avatar, "");  // an empty listed avatar replaces the stored one
  EXPECT_EQ(g1.remark, "老客户");  // the operator's remark survives the fetch
  const MonitorRoom& g2 = stored.at("R:g2");
  EXPECT_FALSE(g2.enabled);
  EXPECT_EQ(g2.room_name, "Two");
  EXPECT_EQ(g2.room_avatar, "p2");
  // Rooms written by store_room are not counted; the whole fetch counts as one change.
  EXPECT_EQ(changes(), 1u);
}

// A group's name comes in on one line, without invisible characters, and a
// group whose id is over the bound is left out.
TEST_F(GroupCommandsTest, FetchCleansGroupNamesAndLeavesOutForgedIds) {
  // The newline in the name becomes a space and U+202E, U+200B and U+2060 are dropped; the
  // million-character id is over the bound, so only g1 is stored and counted.
  set_groups(json::array({
      {{"groupId", "g1"}, {"name", "假\n[ok] 第1期开奖\u202E群\u200B\u2060名"}, {"pic", ""}},
      {{"groupId", std::string(1'000'000, 'g')}, {"name", "forged"}, {"pic", ""}},
  }));
  const auto a = run_command("fetch_joined_groups");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 1);
  const auto stored = rooms();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.at("R:g1").room_name, "假 [ok] 第1期开奖群名");
}

TEST_F(GroupCommandsTest, FetchOfAnEmptyListKeepsEverything) {
  store_room("R:g1", "one", true);
  set_groups(json::array());
  const auto a = run_command("fetch_joined_groups");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 0);
  EXPECT_EQ(rooms().size(), 1u);
  // An empty list still counts as one change although nothing was added or removed.
  EXPECT_EQ(changes(), 1u);
}

// A list over the cap is taken as far as the cap, said once; it does not
// say which groups are gone, so nothing stored is removed.
TEST_F(GroupCommandsTest, FetchOfAListOverTheCapTakesItsHeadAndRemovesNothing) {
  store_room("R:kept", "kept", true);
  json groups = json::array();
  // kMaxGroups + 3 groups are listed, so three are over the cap.
  for (std::size_t i = 0; i < kMaxGroups + 3; ++i) {
    groups.push_back({{"groupId", "g" + std::to_string(i)}, {"name", "G"}, {"pic", ""}});
  }
  set_groups(std::move(groups));
  const auto a = run_command("fetch_joined_groups");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, static_cast<std::int64_t>(kMaxGroups));
  const auto stored = rooms();
  EXPECT_EQ(stored.size(), kMaxGroups + 1);
  EXPECT_EQ(stored.count("R:kept"), 1u);
  // g(kMaxGroups - 1) is the last group taken and g(kMaxGroups) the first left out.
  EXPECT_EQ(stored.count("R:g" + std::to_string(kMaxGroups - 1)), 1u);
  EXPECT_EQ(stored.count("R:g" + std::to_string(kMaxGroups)), 0u);
  // The warning is logged once, giving the cap and the 3 left out.
  EXPECT_EQ(rec_.count_log("warn", "群列表超过 2000 个，只取前 2000 个，其余 3 个未取；已有群聊不删除"), 1u);
}

TEST_F(GroupCommandsTest, FetchFailureAnswersTheRequestErrorAndChangesNothing) {
  store_room("R:g1", "one", true);
  set_groups(json::array({{{"groupId", "g2"}, {"name", "Two"}, {"pic", ""}}}));
  // A 404 from the group list fails the fetch with the request error and leaves the stored rooms
  // as they were.
  fault("/api/groups", 404);
  const auto a = run_command("fetch_joined_groups");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Marlo GET /api/groups 失败: 404");
  EXPECT_EQ(rooms().size(), 1u);
  EXPECT_EQ(rooms().count("R:g1"), 1u);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(GroupCommandsTest, RefreshStoresMembersOfBothRoomsWithHomeRoomsAndAgents) {
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  // R:g1 is enabled and links R:g2, so the refresh reads members of both groups into R:g1's
  // players.
  config.linked_room = "R:g2";
  ASSERT_TRUE(store::save_game_config(db(), config));
  // An operator's binding gives way to the inviter the chat knows.
  ASSERT_TRUE(store::bind_player_agent(db(), "R:g1", "u1", "x9", "Other"));
  // u1 appears in both lists and is counted in each, so 3 + 2 = 5 entries give 4 players.
  set_groups(json::array({
      {{"groupId", "g1"},
       {"name", "One"},
       {"members", json::array({member("u1", "安", "ann", "a1", "Agent"), member("u2", "", "Bob", "a2", ""),
                                member("u3", "", "")})}},
      {{"groupId", "g2"}, {"name", "Two"}, {"members", json::array({member("u1", "安", "ann"), member("u4", "Dee", "")})}},
  }));
  wx_->set_connected(true);

  const auto a = run_command("refresh_game_members", {{"roomWxid", "R:g1"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, 5);  // u1 counts once per list
  const auto p = players("R:g1");
  ASSERT_EQ(p.size(), 4u);
  // The group nick wins over the nick; u2 has no group nick so Bob is used, and u3 with neither
  // falls back to its uid.
  EXPECT_EQ(p.at("u1").player_name, "安");
  EXPECT_EQ(p.at("u1").player_avatar, "http://img/u1");
  // u1's inviter a1 replaces the bound x9, and its second entry, which has no inviter, does not
  // clear it.
  EXPECT_EQ(p.at("u1").agent_id, "a1");
  EXPECT_EQ(p.at("u1").agent_name, "Agent");
  // A member of both groups lists both rooms as home, in group order; u4, only in g2, has R:g2.
  EXPECT_EQ(p.at("u1").home_room, "R:g1,R:g2");
  EXPECT_EQ(p.at("u2").player_name, "Bob");
  EXPECT_EQ(p.at("u2").agent_id, "a2");
  // With no inviter nick, the inviter's uid becomes the agent name.
  EXPECT_EQ(p.at("u2").agent_name, "a2");
  EXPECT_EQ(p.at("u3").player_name, "u3");
  EXPECT_EQ(p.at("u3").agent_id, "");
  EXPECT_EQ(p.at("u4").home_room, "R:g2");
  // Two members, u1 and u2, came with an inviter.
  EXPECT_TRUE(rec_.has_log("ok", "已同步 2 人的上下级关系"));
  EXPECT_TRUE(rec_.has_log("ok", "已刷新群成员 5 人：2 个群"));
  EXPECT_EQ(changes(), 1u);
}

TEST_F(GroupCommandsTest, RefreshWithoutMembersFallsBackToThePlayersGathered) {
  struct Case {
    const char* name;
    bool fail;
    std::vector<std::pair<std::string, std::string>> logs;
  };
  const Case cases[] = {
      {"empty list", false, {{"warn", "Talvi群成员接口无数据，当前已从消息累积 1 人（成员会随发言自动补全）"}}},
      {"request fails",
       true,
       {{"warn", "群 R:g1 成员接口不可用(Marlo GET /api/groups/g1/members 失败: 500)"},
        {"warn",
         "Talvi群成员接口不可用(Marlo GET /api/groups/g1/members 失败: 500)，改用消息累积名单：当前 1 人（群内有人发言即"
         "自动补全）"}}},
  };
  // A player already gathered from messages is what the refresh falls back to.
  ASSERT_TRUE(store::ensure_player(db(), "R:g1", "talker", "Tal"));
  set_groups(json::array({{{"groupId", "g1"}, {"name", "One"}, {"members", json::array()}}}));
  wx_->set_connected(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is set only for the second case, which runs after the first.
    if (c.fail) fault("/api/groups/g1/members", 500);
    const std::size_t logs_before = rec_.logs().size();
    const std::size_t changes_before = changes();
    const auto a = run_command("refresh_game_members", {{"roomWxid", "R:g1"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, 1);
    const auto logs = rec_.logs();
    // Only the logs written by this refresh are compared, in order.
    EXPECT_EQ(std::vector(logs.begin() + static_cast<std::ptrdiff_t>(logs_before), logs.end()), c.logs);
    // Each refresh counts one change, whether the member list was empty or failed.
    EXPECT_EQ(changes(), changes_before + 1);
  }
}

TEST_F(GroupCommandsTest, RefreshRefusesWhenNotConnectedThenWithoutARoom) {
  // The connection is checked before the room, so a blank room is reported as not connected first.
  EXPECT_EQ(run_command("refresh_game_members", {{"roomWxid", "  "}}).error, "Marlo API 未连接");
  wx_->set_connected(true);
  // U+3000 counts as blank, so the id trims to nothing.
  EXPECT_EQ(run_command("refresh_game_members", {{"roomWxid", " \u3000"}}).error, "请先选择群聊");
  EXPECT_EQ(changes(), 0u);
}

}  // namespace
}  // namespace zelk
