/*
 * Tests the score-book commands: the working list and archive of point moves, clearing, the
 * super-admin summary, a player's bet history, the win archive, lifetime statistics and agent
 * statistics. The fixture writes moves straight into game_score_records with chosen times, and
 * builds settled or open bets through store calls with a game configured without rake. Every
 * command gets the room through room(). Clearing removes moves only from the working list; the
 * archive and the summaries are then checked to show which of the two each command reads.
 */
#include "lib/score_book_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "db/game_state.h"
#include "db/roles.h"
#include "db/rounds.h"
#include "db/score_transfer.h"
#include "lib/command_fixture.h"
#include "util/time.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/settlement.h"

namespace zelk {
namespace {

using nlohmann::json;

// Every row written and every command sent uses this room.
constexpr const char* kRoom = "R:g1";

class ScoreBookCommands : public testing::CommandTest {
 protected:
  // Point moves as the store writes them (the archive copies each one), at
  // chosen times.
  void moves(int count, std::int64_t time, const std::string& op, const std::string& target, double delta) {
    // One prepared statement is reused for every row, so reset() must run before rebinding; ?2 and
    // ?3 fill both the wxid and name columns, so each name equals its wxid, and both balances are
    // 0.
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(
          "INSERT INTO game_score_records(room_wxid, operator_wxid, operator_name, target_wxid, target_name, delta, "
          "balance_after, operator_balance_after, source, create_time) VALUES(?1, ?2, ?2, ?3, ?3, ?4, 0, 0, '后台', ?5)");
      for (int i = 0; i < count; ++i) {
        q.reset();
        q.bind(1, kRoom);
        q.bind(2, op);
        q.bind(3, target);
        q.bind(4, delta);
        q.bind(5, time);
        q.exec();
      }
      return {};
    });
    // On a failed insert the error's full text is shown and this helper stops.
    ASSERT_TRUE(done) << done.error().full();
  }

  // The three moves most cases look at.
  void three_moves() {
    // Times 100, 200 and 300: super_admin gives u1 50 and later takes 20, while a1 gives u2 30.
    // The summary counts only super_admin's moves, so total_up is 50, total_down 20 and diff 30;
    // a1's 30 is left out.
    moves(1, 100, "super_admin", "u1", 50);
    moves(1, 200, "a1", "u2", 30);
    moves(1, 300, "super_admin", "u1", -20);
  }

  // Keeps the answer's order, so comparisons check that rows come newest first.
  std::vector<std::int64_t> times(const nlohmann::ordered_json& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r["create_time"].get<std::int64_t>());
    return out;
  }

  // Sets roomWxid over any value already in args.
  json room(json args = json::object()) {
    args["roomWxid"] = kRoom;
    return args;
  }

  // A settled lottery round in which `player` staked 100 on 单 and won.
  void settled_bet(const std::string& player, const std::string& name, std::int64_t issue) {
    ASSERT_TRUE(store::set_current_issue(db(), kRoom, issue));
    auto placed = store::place_bet(db(), kRoom, player, name, "单", 100, issue, "", "", "");
    ASSERT_TRUE(placed) << placed.error().full();
    // Settling issue 105 with these draw values makes the 100 on 单 a win; later tests read a delta
    // of 100 from it.
    auto settled = store::settle_round(db(), kRoom, issue, 3, "3,5,9", "2024-05-01 12:00:00", false);
    ASSERT_TRUE(settled) << settled.error().full();
  }

  void open_game() {
    GameConfig config;
    config.room_wxid = kRoom;
    config.enabled = true;
    // No rake, so a win of 100 on a stake of 100 shows as a delta of exactly 100.
    config.rake_rate = 0;
    ASSERT_TRUE(store::save_game_config(db(), config));
  }
};

TEST_F(ScoreBookCommands, BothMoveListsFilterByPeriodAndPeople) {
  three_moves();
  struct Case {
    json args;
    std::vector<std::int64_t> times;
  };
  // The cases show sinceTs is inclusive and untilTs exclusive; a negative since, null until, blank
  // or null wxids apply no filter; wxids are trimmed; since after until gives nothing; and a limit
  // of 0 yields the single newest row.
  const std::vector<Case> cases = {
      {json::object(), {300, 200, 100}},
      {{{"sinceTs", 200}}, {300, 200}},
      {{{"untilTs", 300}}, {200, 100}},
      {{{"sinceTs", -5}}, {300, 200, 100}},
      {{{"sinceTs", 0}, {"untilTs", nullptr}}, {300, 200, 100}},
      {{{"sinceTs", 300}, {"untilTs", 100}}, {}},
      {{{"targetWxid", " u1 "}}, {300, 100}},
      {{{"operatorWxid", "super_admin"}, {"sinceTs", 150}}, {300}},
      {{{"targetWxid", "  "}, {"operatorWxid", nullptr}}, {300, 200, 100}},
      {{{"limit", 0}}, {300}},
      {{{"limit", 2}}, {300, 200}},
  };
  // Both lists must apply the filters identically.
  for (const char* command : {"list_game_score_records", "list_score_archive"}) {
    for (const auto& c : cases) EXPECT_EQ(times(ok(command, room(c.args))), c.times) << command << " " << c.args;
  }
  const auto newest = ok("list_game_score_records", room({{"limit", 1}}))[0];
  // Compares the dump so key order and number types count: the delta and balances are floats, the
  // id and time integers.
  EXPECT_EQ(newest.dump(),
            nlohmann::ordered_json({{"id", 3},
                          {"room_wxid", kRoom},
                          {"operator_wxid", "super_admin"},
                          {"operator_name", "super_admin"},
                          {"target_wxid", "u1"},
                          {"target_name", "u1"},
                          {"delta", -20.0},
                          {"balance_after", 0.0},
                          {"operator_balance_after", 0.0},
                          {"source", "后台"},
                          {"create_time", 300}})
                .dump());
  // Listing never tells the page.
  EXPECT_EQ(changes(), 0u);
}

TEST_F(ScoreBookCommands, LimitsDefaultPerListAndAreClampedByTheStore) {
  // With 501 moves, the working list gives 100 by default and at most 500 even when 1000 is asked,
  // while the archive gives 500 by default and still honours 501.
  moves(501, 100, "super_admin", "u1", 1);
  EXPECT_EQ(ok("list_game_score_records", room()).size(), 100u);
  EXPECT_EQ(ok("list_game_score_records", room({{"limit", 1000}})).size(), 500u);
  EXPECT_EQ(ok("list_score_archive", room()).size(), 500u);
  EXPECT_EQ(ok("list_score_archive", room({{"limit", 501}})).size(), 501u);
}

TEST_F(ScoreBookCommands, ClearingTakesThePeriodFromTheWorkingListOnly) {
  three_moves();
  EXPECT_EQ(ok("super_admin_score_summary", room()).dump(), R"({"total_up":50.0,"total_down":20.0,"diff":30.0})");

  // Only the move at 300 is on or after 250, so the answer is 1.
  EXPECT_EQ(ok("clear_game_score_records", room({{"sinceTs", 250}})), 1);
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(times(ok("list_game_score_records", room())), (std::vector<std::int64_t>{200, 100}));
  // The archive keeps all three moves after the clear.
  EXPECT_EQ(times(ok("list_score_archive", room())), (std::vector<std::int64_t>{300, 200, 100}));
  // The summary follows the working list: the cleared -20 no longer counts, so total_down is 0 and
  // diff 50; a since after until gives all zeros.
  EXPECT_EQ(ok("super_admin_score_summary", room()).dump(), R"({"total_up":50.0,"total_down":0.0,"diff":50.0})");
  EXPECT_EQ(ok("super_admin_score_summary", room({{"sinceTs", 300}, {"untilTs", 100}})).dump(),
            R"({"total_up":0.0,"total_down":0.0,"diff":0.0})");

  // An empty period deletes nothing and still tells the page.
  EXPECT_EQ(ok("clear_game_score_records", room({{"sinceTs", 900}})), 0);
  // The empty clear counts as a change too, making two.
  EXPECT_EQ(changes(), 2u);
}

TEST_F(ScoreBookCommands, BadArgumentsNameTheFirstFaultyKey) {
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"list_game_score_records", json::object(),
       "invalid args `roomWxid` for command `list_game_score_records`: command list_game_score_records missing "
       "required key roomWxid"},
      {"list_game_score_records", {{"roomWxid", kRoom}, {"targetWxid", 5}, {"limit", 1.5}},
       "invalid args `targetWxid` for command `list_game_score_records`: invalid type: integer `5`, expected a "
       "string"},
      {"list_score_archive", {{"roomWxid", kRoom}, {"limit", 1.5}},
       "invalid args `limit` for command `list_score_archive`: invalid type: floating point `1.5`, expected i64"},
      {"list_player_bet_records", {{"roomWxid", kRoom}},
       "invalid args `playerWxid` for command `list_player_bet_records`: command list_player_bet_records missing "
       "required key playerWxid"},
      {"agent_tree_member_stats", {{"roomWxid", kRoom}, {"agentWxid", "a1"}, {"untilTs", "9"}},
       "invalid args `untilTs` for command `agent_tree_member_stats`: invalid type: string \"9\", expected i64"},
      {"clear_game_score_records", {{"roomWxid", nullptr}},
       "invalid args `roomWxid` for command `clear_game_score_records`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const auto a = call(c.command, c.args);
    // A bad argument is still handled and answered, only not ok, and the exact error text is
    // compared.
    EXPECT_TRUE(a.handled && a.answered && !a.ok) << c.command;
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_EQ(changes(), 0u);
}

TEST_F(ScoreBookCommands, APlayersHistoryArchiveAndLifetime) {
  open_game();
  // The adjustment of 1000 by super_admin is what lifetime statistics later report as archive_up.
  ASSERT_TRUE(store::adjust_score(db(), kRoom, "u1", "Ann", 1000, "super_admin", "后台", "后台"));
  settled_bet("u1", "Ann", 105);
  ASSERT_TRUE(store::set_current_issue(db(), kRoom, 106));
  auto open = store::place_bet(db(), kRoom, "u1", "Ann", "双", 50, 106, "", "", "");
  ASSERT_TRUE(open) << open.error().full();

  const auto history = ok("list_player_bet_records", room({{"playerWxid", "u1"}}));
  ASSERT_EQ(history.size(), 2u);
  // The open bet on 106 comes first and is pending; the settled win on 105 follows with its delta.
  EXPECT_EQ(history[0]["issue"], 106);
  EXPECT_EQ(history[0]["pending"], true);
  EXPECT_EQ(history[1]["issue"], 105);
  EXPECT_EQ(history[1]["pending"], false);
  EXPECT_EQ(history[1]["delta"], 100.0);
  // A blank playerWxid gives an empty bet history, while the win archive below treats a blank one
  // as every player and still finds the one win.
  EXPECT_EQ(ok("list_player_bet_records", room({{"playerWxid", "   "}})), json::array());

  const auto wins = ok("list_win_archive", room({{"playerWxid", "u1"}}));
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ(wins[0]["round_no"], 105);
  EXPECT_EQ(wins[0]["won"], true);
  EXPECT_EQ(ok("list_win_archive", room({{"playerWxid", "nobody"}})), json::array());
  EXPECT_EQ(ok("list_win_archive", room({{"playerWxid", " "}})).size(), 1u);

  const auto lifetime = ok("player_lifetime_stats", room());
  ASSERT_EQ(lifetime.size(), 1u);
  EXPECT_EQ(lifetime[0]["player_wxid"], "u1");
  EXPECT_EQ(lifetime[0]["lifetime_rounds"], 1);
  EXPECT_EQ(lifetime[0]["archive_up"], 1000.0);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(ScoreBookCommands, AgentStatisticsCountTheAgentsOwnMovesInThePeriod) {
  open_game();
  ASSERT_TRUE(store::bind_player_agent(db(), kRoom, "u2", "a1", "Agent"));
  ASSERT_TRUE(store::adjust_score(db(), kRoom, "u2", "Bob", 300, "a1", "Agent", "群管理员"));
  ASSERT_TRUE(store::adjust_score(db(), kRoom, "u2", "Bob", 10, "a9", "Other", "群管理员"));
  settled_bet("u2", "Bob", 105);
  // 100 seconds past now, later than every move written here, so a period starting then holds none
  // of them.
  const std::int64_t later = now_ts() + 100;

  const auto members = ok("agent_member_stats", room({{"agentWxid", " a1 "}}));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["player_wxid"], "u2");
  // Only a1's own move counts: 300 up and one operation, while a9's 10 is left out.
  EXPECT_EQ(members[0]["up_by_agent"], 300.0);
  EXPECT_EQ(members[0]["op_count"], 1);
  const auto outside = ok("agent_member_stats", room({{"agentWxid", "a1"}, {"sinceTs", later}}));
  ASSERT_EQ(outside.size(), 1u);
  // Outside the period the member is still listed, with zero operations and a last time of 0.
  EXPECT_EQ(outside[0]["op_count"], 0);
  EXPECT_EQ(outside[0]["last_time"], 0);

  const auto tree = ok("agent_tree_member_stats", room({{"agentWxid", "a1"}}));
  ASSERT_EQ(tree.size(), 1u);
  // u2 is its own branch at depth 0 under a1.
  EXPECT_EQ(tree[0]["branch_wxid"], "u2");
  EXPECT_EQ(tree[0]["depth"], 0);
  // The tree answer stays the same with a period that holds no moves and with since after until.
  EXPECT_EQ(ok("agent_tree_member_stats", room({{"agentWxid", "a1"}, {"sinceTs", later}, {"untilTs", 1}})), tree);
}

}  // namespace
}  // namespace zelk
