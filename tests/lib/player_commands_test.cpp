/*
 * Tests the back-office player commands, called through CommandTest's ok and call against a real
 * store: listing, adding, deleting, role switches, resets, clearing the bill, deleting a room's
 * data, refunding current bets, listing rounds and passing on store failures. Fixture helpers seed
 * data directly with store functions or raw SQL, then the tests check the commands' JSON answers,
 * the changes() count and the recorded events. The tests show that plain rooms such as G1 and G2
 * report the same score for a player, while a room with "#dice" in its id keeps its own.
 * RoomDeletionCommand adds the chat side to check the notice that deleting a room with open stakes
 * sends to the group.
 */
#include "lib/player_commands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/game_state.h"
#include "db/rounds.h"
#include "db/score_records.h"
#include "db/score_transfer.h"
#include "db/settings.h"
#include "handler/sends/group_replies.h"
#include "handler/intake/msg_queue.h"
#include "handler/rounds/round_flow.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "lib/chat_command_fixture.h"
#include "lib/command_fixture.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/players.h"
#include "db/settlement.h"

namespace zelk {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The six role columns that each listed row carries; the role test checks that only the switched
// one is true.
constexpr const char* kFlags[] = {"is_admin",   "is_shill",       "bet_banned",
                                  "is_draw_admin", "is_chief_admin", "is_super_admin"};

class PlayerCommands : public testing::CommandTest {
 protected:
  ordered_json players(const std::string& room) { return ok("list_game_players", json{{"roomWxid", room}}); }

  // The player's row as the room's list shows it; null when he has none.
  ordered_json player(const std::string& room, const std::string& id) {
    // Scans the room's whole list, so a player is found only if list_game_players returns his row.
    for (const auto& p : players(room)) {
      if (p["player_wxid"] == id) return p;
    }
    return nullptr;
  }

  void credit(const std::string& room, const std::string& id, double points) {
    // A back-office credit creates the player's row if needed and writes one score record, which
    // the delete test later finds still in place.
    ASSERT_TRUE(store::adjust_score(db(), room, id, "老王", points, kBackOfficeOperator, "后台", "后台"));
  }

  void open_round(const std::string& room, std::int64_t issue) {
    // An enabled config and a current issue together give place_bet an open round to accept bets.
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(db(), config));
    ASSERT_TRUE(store::set_current_issue(db(), room, issue));
  }

  void bet(const std::string& room, const std::string& id, const char* direction, double amount,
           std::int64_t issue, const std::string& msg) {
    auto placed = store::place_bet(db(), room, id, "老王", direction, amount, issue, msg, "", "");
    ASSERT_TRUE(placed) << placed.error().full();
  }

  std::size_t score_records(const std::string& room) {
    // No filters and a limit of 500; EXPECT rather than ASSERT so that 0 can be returned when the
    // listing fails.
    auto records = store::list_score_records(db(), room, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 500);
    EXPECT_TRUE(records);
    return records ? records->size() : 0;
  }

  void sql(const std::string& text) {
    // Runs raw SQL under the store's lock, so tests can set columns that no command exposes.
    ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(text);
      return {};
    }));
  }
};

TEST_F(PlayerCommands, AdminsComeFirstThenBalanceThenTheNewest) {
  credit("G", "rich", 500);
  credit("G", "old", 100);
  credit("G", "new", 100);
  credit("G", "boss", 1);
  ok("set_player_admin", json{{"roomWxid", "G"}, {"playerWxid", "boss"}, {"isAdmin", true}});
  ok("set_player_chief_admin", json{{"roomWxid", "G"}, {"playerWxid", "chief"}, {"isChiefAdmin", true}});
  // This gives old and new equal balances but different update_time values, so the newer one has
  // to come first.
  sql("UPDATE game_players SET update_time = 1000 WHERE player_wxid = 'old';"
      "UPDATE game_players SET update_time = 2000 WHERE player_wxid = 'new';");
  std::vector<std::string> order;
  for (const auto& p : players("G")) order.push_back(p["player_wxid"]);
  // boss sorts first on the admin flag despite a balance of 1, while chief, with only the chief
  // flag and no credit, sorts last.
  EXPECT_EQ(order, (std::vector<std::string>{"boss", "rich", "new", "old", "chief"}));
}

TEST_F(PlayerCommands, AddingMakesSureOfTheRowWithHisSharedFigures) {
  credit("G1", "p", 300);
  ok("set_player_shill", json{{"roomWxid", "G1"}, {"playerWxid", "p"}, {"shill", true}});
  const std::size_t before = changes();

  // Padded ids are trimmed to the existing row, and a blank name leaves the stored name unchanged.
  const auto same = ok("add_game_player", json{{"roomWxid", " G1 "}, {"playerWxid", " p "}, {"playerName", " "}});
  EXPECT_EQ(same["player_name"], "老王");
  EXPECT_EQ(same["is_shill"], false);  // not read by this answer
  EXPECT_EQ(player("G1", "p")["is_shill"], true);

  // Joining G2 shows p's shared score and total_up, with home_room empty.
  const auto joined = ok("add_game_player", json{{"roomWxid", "G2"}, {"playerWxid", "p"}, {"playerName", "王"}});
  EXPECT_EQ(joined["room_wxid"], "G2");
  EXPECT_EQ(joined["player_name"], "王");
  EXPECT_EQ(joined["score"], 300.0);
  EXPECT_EQ(joined["total_up"], 300.0);
  EXPECT_EQ(joined["home_room"], "");
  // The dice room does not share the plain rooms' balance, so the new row starts at 0.
  EXPECT_EQ(ok("add_game_player", json{{"roomWxid", "G1#dice"}, {"playerWxid", "p"}, {"playerName", ""}})["score"],
            0.0);
  // Each add counts as a change, even the one that found an existing row.
  EXPECT_EQ(changes(), before + 3);
}

TEST_F(PlayerCommands, DeletingRemovesOnlyThisRoomsRow) {
  credit("G1", "p", 300);
  ok("add_game_player", json{{"roomWxid", "G2"}, {"playerWxid", "p"}, {"playerName", ""}});
  // Only G1's row goes, and its score record stays; deleting a player who does not exist still
  // answers null.
  EXPECT_EQ(ok("delete_game_player", json{{"roomWxid", "G1"}, {"playerWxid", "p"}}), nullptr);
  EXPECT_EQ(player("G1", "p"), nullptr);
  EXPECT_EQ(player("G2", "p")["score"], 300.0);
  EXPECT_EQ(score_records("G1"), 1u);
  EXPECT_EQ(ok("delete_game_player", json{{"roomWxid", "G1"}, {"playerWxid", "nobody"}}), nullptr);
}

TEST_F(PlayerCommands, EachRoleSwitchSetsOnlyItsOwnFlag) {
  struct Case {
    const char* command;
    const char* arg;
    const char* column;
  };
  const Case cases[] = {
      {"set_player_admin", "isAdmin", "is_admin"},
      {"set_player_shill", "shill", "is_shill"},
      {"set_player_bet_banned", "banned", "bet_banned"},
      {"set_player_draw_admin", "isDrawAdmin", "is_draw_admin"},
      {"set_player_chief_admin", "isChiefAdmin", "is_chief_admin"},
      {"set_player_super_admin", "isSuperAdmin", "is_super_admin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = changes();
    // A player the room has never seen gets a row without a name.
    EXPECT_EQ(ok(c.command, json{{"roomWxid", "R"}, {"playerWxid", c.command}, {c.arg, true}}), nullptr);
    const auto row = player("R", c.command);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["player_name"], "");
    for (const char* flag : kFlags) EXPECT_EQ(row[flag], std::string(flag) == c.column) << flag;
    ok(c.command, json{{"roomWxid", "R"}, {"playerWxid", c.command}, {c.arg, false}});
    EXPECT_EQ(player("R", c.command)[c.column], false);
    // Turning on and then off counts as two changes.
    EXPECT_EQ(changes(), before + 2);
  }
  // The count is read back through a settings row, the one plain text the store hands out.
  sql("INSERT INTO settings(key, value) SELECT 'configs', COUNT(*) FROM game_configs WHERE room_wxid = 'R'");
  // "0" shows that role switches never create a game config row for the room.
  EXPECT_EQ(store::get_setting(db(), "configs").value(), "0");

  ok("set_player_super_admin", json{{"roomWxid", "R"}, {"playerWxid", "x"}, {"isSuperAdmin", true}});
  // Turning admin off leaves the super admin flag as it was.
  ok("set_player_admin", json{{"roomWxid", "R"}, {"playerWxid", "x"}, {"isAdmin", false}});
  EXPECT_EQ(player("R", "x")["is_super_admin"], true);

  // A non-boolean argument is rejected with an error that names both the argument and the command.
  EXPECT_EQ(call("set_player_admin", json{{"roomWxid", "R"}, {"playerWxid", "x"}, {"isAdmin", 1}}).error,
            "invalid args `isAdmin` for command `set_player_admin`: invalid type: integer `1`, expected a boolean");
}

TEST_F(PlayerCommands, ResettingZeroesHimAcrossHisGameKindOnly) {
  credit("G1", "p", 100);
  credit("G1#dice", "p", 70);
  ok("add_game_player", json{{"roomWxid", "G2"}, {"playerWxid", "p"}, {"playerName", ""}});
  credit("G2", "q", 5);

  const std::size_t before = changes();
  // A blank player id changes no balance but still counts as one change.
  EXPECT_EQ(ok("reset_game_player_stats", json{{"roomWxid", "G1"}, {"playerWxid", " "}}), nullptr);
  EXPECT_EQ(changes(), before + 1);
  EXPECT_EQ(player("G1", "p")["score"], 100.0);

  // The reset zeroes score and total_up in both plain rooms and removes the score records of G1
  // and G1#dice, but the dice balance of 70 stays.
  EXPECT_EQ(ok("reset_game_player_stats", json{{"roomWxid", "G1"}, {"playerWxid", "p"}}), nullptr);
  for (const char* room : {"G1", "G2"}) {
    SCOPED_TRACE(room);
    const auto row = player(room, "p");
    EXPECT_EQ(row["score"], 0.0);
    EXPECT_EQ(row["total_up"], 0.0);
  }
  EXPECT_EQ(player("G1#dice", "p")["score"], 70.0);
  EXPECT_EQ(score_records("G1"), 0u);
  EXPECT_EQ(score_records("G1#dice"), 0u);
  EXPECT_EQ(score_records("G2"), 1u);  // q's
}

TEST_F(PlayerCommands, ClearingTheBillKeepsBalancesAndOpenBets) {
  open_round("G1", 100);
  credit("G1", "p", 500);
  ok("add_game_player", json{{"roomWxid", "G2"}, {"playerWxid", "p"}, {"playerName", ""}});
  bet("G1", "p", "单", 50, 100, "m1");
  // Settling issue 100 gives p one round, and the bet then placed on 101 stays open.
  ASSERT_TRUE(store::settle_round(db(), "G1", 100, 3, "3,4,5", "2024-05-01 12:00:00", false));
  ASSERT_TRUE(store::set_current_issue(db(), "G1", 101));
  bet("G1", "p", "双", 100, 101, "m2");
  const double balance = player("G1", "p")["score"];
  ASSERT_EQ(player("G1", "p")["rounds"], 1);
  const std::size_t seen = rec_.events().size();

  // Balances are kept while totals, round counts, rounds and score records are cleared in both
  // rooms; the open bet on 101 survives, and exactly one log event and one data-changed event
  // follow.
  EXPECT_EQ(ok("clear_all_game_stats", json{{"roomWxid", "G1"}}), nullptr);
  for (const char* room : {"G1", "G2"}) {
    SCOPED_TRACE(room);
    const auto row = player(room, "p");
    EXPECT_EQ(row["score"], balance);
    for (const char* total : {"total_bet", "total_win", "total_up", "total_down"}) EXPECT_EQ(row[total], 0.0);
    EXPECT_EQ(row["rounds"], 0);
  }
  EXPECT_TRUE(ok("list_game_rounds", json{{"roomWxid", "G1"}}).empty());
  EXPECT_EQ(score_records("G1"), 0u);
  EXPECT_EQ(ok("list_game_bets", json{{"roomWxid", "G1"}}).size(), 1u);

  const auto events = rec_.events();
  ASSERT_EQ(events.size(), seen + 2);
  EXPECT_EQ(events[seen].name, "bot:log");
  EXPECT_EQ(events[seen].payload, (json{{"level", "ok"}, {"msg", "已一键清空账单（流水/输赢/局数/开奖与上下分记录），余额已保留"}}));
  EXPECT_EQ(events[seen + 1].name, "data:changed");
}

TEST_F(PlayerCommands, DeletingARoomsGameLeavesItsDiceRoom) {
  GameConfig config;
  config.room_wxid = "G1";
  config.odds = 3.0;
  ASSERT_TRUE(store::save_game_config(db(), config));
  credit("G1", "p", 10);
  credit("G1#dice", "p", 20);
  // The room's players and score records go, but G1#dice keeps its balance.
  EXPECT_EQ(ok("delete_game_room_data", json{{"roomWxid", "G1"}}), nullptr);
  EXPECT_TRUE(players("G1").empty());
  EXPECT_EQ(score_records("G1"), 0u);
  EXPECT_EQ(player("G1#dice", "p")["score"], 20.0);
  // The saved odds of 3.0 are gone, so the config now answers with 2.0.
  EXPECT_EQ(ok("get_game_config", json{{"roomWxid", "G1"}})["odds"], 2.0);
}

TEST_F(PlayerCommands, ClearingTheCurrentBetsRefundsThemInEveryRoomOfTheKind) {
  open_round("G1", 100);
  credit("G1", "p", 1000);
  ok("add_game_player", json{{"roomWxid", "G2"}, {"playerWxid", "p"}, {"playerName", ""}});
  bet("G1", "p", "单", 50, 100, "m1");
  bet("G1", "p", "双", 100, 100, "m2");
  // Both bets are taken from the shared balance, so G2 shows 1000 - 150 = 850.
  ASSERT_EQ(player("G2", "p")["score"], 850.0);
  const auto bets = ok("list_game_bets", json{{"roomWxid", "G1"}});
  ASSERT_EQ(bets.size(), 2u);
  EXPECT_EQ(bets[0]["direction"], "单");

  const std::size_t before = changes();
  // The answer is the total refunded, 150, and it restores the balance in both rooms; a second
  // clear answers 0.0 and still counts as a change.
  EXPECT_EQ(ok("clear_current_game_bets", json{{"roomWxid", "G1"}}), 150.0);
  EXPECT_EQ(player("G1", "p")["score"], 1000.0);
  EXPECT_EQ(player("G2", "p")["score"], 1000.0);
  EXPECT_TRUE(ok("list_game_bets", json{{"roomWxid", "G1"}}).empty());
  EXPECT_EQ(ok("clear_current_game_bets", json{{"roomWxid", "G1"}}), 0.0);
  EXPECT_EQ(changes(), before + 2);
  // The round stays open after the refund, so new bets are still taken.
  bet("G1", "p", "单", 50, 100, "m3");  // the round is still open
}

TEST_F(PlayerCommands, RoundsAreListedNewestFirstWithinTheLimits) {
  // Inserts 250 rounds numbered 1 to 250, with create_time rising along with the number.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO game_rounds(room_wxid, round_no, create_time) SELECT 'G', i, 1000 + i FROM n");
  const auto rounds = ok("list_game_rounds", json{{"roomWxid", "G"}});
  // With no limit the list holds 30 rounds, newest first; a null limit acts the same, 0 becomes 1,
  // and 500 is capped at 200.
  ASSERT_EQ(rounds.size(), 30u);
  EXPECT_EQ(rounds[0]["round_no"], 250);
  EXPECT_EQ(ok("list_game_rounds", json{{"roomWxid", "G"}, {"limit", nullptr}}).size(), 30u);
  EXPECT_EQ(ok("list_game_rounds", json{{"roomWxid", "G"}, {"limit", 0}}).size(), 1u);
  EXPECT_EQ(ok("list_game_rounds", json{{"roomWxid", "G"}, {"limit", 500}}).size(), 200u);
}

TEST_F(PlayerCommands, StoreFailuresAnswerTheStoresMessageWithoutEvents) {
  // Missing arguments are reported in the args error format, before any store work.
  EXPECT_EQ(call("list_game_bets").error,
            "invalid args `roomWxid` for command `list_game_bets`: command list_game_bets missing required key "
            "roomWxid");
  // Dropping the table makes the store fail, and the commands must pass its message through
  // unchanged.
  sql("DROP TABLE game_players");
  const std::string why = store::list_players(db(), "G").error().to_string();
  ASSERT_FALSE(why.empty());
  EXPECT_EQ(call("list_game_players", json{{"roomWxid", "G"}}).error, why);
  EXPECT_EQ(call("add_game_player", json{{"roomWxid", "G"}, {"playerWxid", "p"}, {"playerName", "n"}}).error, why);
  EXPECT_FALSE(call("set_player_admin", json{{"roomWxid", "G"}, {"playerWxid", "p"}, {"isAdmin", true}}).ok);
  EXPECT_FALSE(call("clear_all_game_stats", json{{"roomWxid", "G"}}).ok);
  // Failed commands send no events.
  EXPECT_TRUE(rec_.events().empty());
}

// Deleting a room whose round holds stakes: they go back to the players, and
// the group is told which issue's bets went back and how many points.
class RoomDeletionCommand : public testing::ChatCommandTest {
 protected:
  void SetUp() override {
    // The base setup must run before the handler states are managed.
    ChatCommandTest::SetUp();
    // The notice goes the round flow's way.
    ASSERT_NO_FATAL_FAILURE(manage_handler_states());
  }
};

TEST_F(RoomDeletionCommand, TheGroupHearsOfTheStakesGivenBack) {
  // The chat account is logged in and connected so that the notice can actually be sent.
  log_in();
  wx_->set_connected(true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(db(), config));
  ASSERT_TRUE(store::set_current_issue(db(), "R:g1", 100));
  ASSERT_TRUE(store::adjust_score(db(), "R:g1", "p", "老王", 500, kBackOfficeOperator, "后台", "后台"));
  ASSERT_TRUE(store::ensure_player(db(), "R:g2", "p", ""));
  ASSERT_TRUE(store::place_bet(db(), "R:g1", "p", "老王", "单", 100, 100, "m1", "", ""));
  ASSERT_TRUE(store::place_bet(db(), "R:g1", "p", "老王", "双", 50, 100, "m2", "", ""));

  EXPECT_EQ(ok("delete_game_room_data", json{{"roomWxid", "R:g1"}}), nullptr);
  // The 150 refunded lands on the shared balance, visible through R:g2, which the room deletion
  // leaves in place.
  EXPECT_EQ(store::player_score(db(), "R:g2", "p").value(), 500);
  json texts = json::array();
  // The notice is sent later by a task, so the test polls up to 50 times until a text appears.
  for (int look = 0; look < 50 && texts.empty(); ++look) texts = sent();  // each look runs the program's task
  ASSERT_EQ(texts.size(), 1u) << texts.dump();
  // The target is the room id without its "R:" part, and the text names issue 100 and the 150
  // points returned.
  EXPECT_EQ(texts[0]["target"], "g1");
  EXPECT_EQ(texts[0]["text"], "第100期未结算的下注已退回（共150分）");
}

}  // namespace
}  // namespace zelk
