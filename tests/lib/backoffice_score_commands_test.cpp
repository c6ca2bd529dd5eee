/*
 * Tests the back-office commands adjust_game_score and bind_player_agent against a real store and
 * a chat-client simulator process. SetUp registers the WxApiClient and a RoundFlowShares with the
 * app, points the client at the simulator, marks it connected and logs a bot in, so later group
 * notices have a sender. The helpers wrap the two commands, read the stored score records, and
 * collect what the simulator recorded as sent. They wait for the shared send queue to go idle
 * first, so queued notices are counted. The tests check balances, records, the fixture's change
 * count and notice texts, across zero, non-finite, wrongly typed, failing-store and hung-client
 * cases.
 */
#include "lib/backoffice_score_commands.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "handler/rounds/round_flow.h"
#include "lib/task_command_fixture.h"
#include "support/net/kesp_process.h"
#include "wxapi/wx_api_client.h"
#include "db/players.h"
#include "db/score_records.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

class BackofficeScoreCommands : public testing::TaskCommandTest {
 protected:
  // The base SetUp must run first, since app_ and the command runner it prepares are used by the
  // registrations below.
  void SetUp() override {
    TaskCommandTest::SetUp();
    app_.manage(wx_);
    app_.manage(std::make_shared<RoundFlowShares>());
    wx_->set_base_url(kesp_.base_url());
    wx_->set_connected(true);
    // Logging in on the simulator gives it the bot identity that sends are then recorded under.
    run([&]() -> awaitable<void> {
      const json account = {{"uid", "bot1"}, {"nick", "Bot"}};
      (void)co_await sim("/_sim/login", account);
    });
  }

  // Every simulator control path is relative to the simulator's base URL, and a request without a
  // body is passed as nullopt.
  awaitable<json> sim(std::string path, std::optional<json> body) {
    std::string url = kesp_.base_url() + path;
    co_return co_await control(std::move(url), std::move(body));
  }

  // What the bot sent, in order, once the groups' queued notices are out.
  json sent() {
    json out;
    run([&]() -> awaitable<void> {
      // Notices go out through this queue after the command has answered, so reading the record
      // before it drains would miss them.
      co_await app_.state<RoundFlowShares>()->sends->until_idle();
      const json answer = co_await sim("/_sim/sent", std::nullopt);
      // An answer without a "sent" key counts as nothing sent.
      out = answer.value("sent", json::array());
    });
    return out;
  }

  // delta is taken as json rather than a number, so tests can pass a string or a non-finite value
  // through the argument checks.
  testing::CommandAnswer adjust(const std::string& room, const std::string& player, const std::string& name,
                                json delta) {
    return run_command("adjust_game_score",
                       json{{"roomWxid", room}, {"playerWxid", player}, {"playerName", name}, {"delta", delta}});
  }

  std::vector<ScoreRecord> records(const std::string& room) {
    // No filters and a limit of 10; the tests here write at most two records per room.
    return store::list_score_records(db(), room, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 10).value();
  }

  // The room is fixed to R:g1; only the player and agent vary.
  testing::CommandAnswer bind(const std::string& player, const std::string& agent_id, const std::string& agent_name) {
    return run_command("bind_player_agent", json{{"roomWxid", "R:g1"},
                                                 {"playerWxid", player},
                                                 {"agentId", agent_id},
                                                 {"agentName", agent_name}});
  }

  // The chat-client simulator; its base URL serves both the client and the /_sim control paths.
  testing::KespProcess kesp_;
  std::shared_ptr<WxApiClient> wx_ = std::make_shared<WxApiClient>();
};

TEST_F(BackofficeScoreCommands, AMoveIsStoredAsTheSuperAdminsAndToldToTheGroup) {
  // 100.4 is stored exactly (the balance later reads 50.4), but the notice shows whole numbers:
  // "已上100" and balance 100, then balance 50 after the -50.
  auto up = adjust("R:g1", "u1", "Ann", 100.4);
  ASSERT_TRUE(up.ok) << up.error;
  // A successful command answers null rather than the new balance.
  EXPECT_EQ(up.value, nullptr);
  auto down = adjust("R:g1", "u1", "Ann", -50);
  ASSERT_TRUE(down.ok) << down.error;

  EXPECT_DOUBLE_EQ(store::player_score(db(), "R:g1", "u1").value(), 50.4);
  const auto moves = records("R:g1");
  ASSERT_EQ(moves.size(), 2u);
  for (const auto& r : moves) {
    // Every back-office move is recorded under the same super-admin operator and source, whatever
    // the caller.
    EXPECT_EQ(r.operator_wxid, "super_admin");
    EXPECT_EQ(r.operator_name, "超级管理员");
    EXPECT_EQ(r.source, "后台");
    EXPECT_EQ(r.target_name, "Ann");
  }
  // One change per move.
  EXPECT_EQ(changes(), 2u);

  const json messages = sent();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["kind"], "at_text");
  // The notice goes to the group id without the "R:" prefix, mentioning the player's id.
  EXPECT_EQ(messages[0]["target"], "g1");
  EXPECT_EQ(messages[0]["atUid"], "u1");
  EXPECT_EQ(messages[0]["text"], "@Ann 已上100 分，余额 100");
  EXPECT_EQ(messages[1]["text"], "@Ann 已下50 分，余额 50");
}

TEST_F(BackofficeScoreCommands, ADiceRoomsMoveIsToldToItsGroupNamingABlankNamedPlayerByHisId) {
  // The room id is trimmed, and a name that is blank after trimming falls back to the player id.
  ASSERT_TRUE(adjust(" R:g1#dice ", "u2", "  ", 30).ok);
  EXPECT_EQ(store::player_score(db(), "R:g1#dice", "u2").value(), 30);
  // The "#dice" room keeps its own balance, so the plain room's player stays at 0.
  EXPECT_EQ(store::player_score(db(), "R:g1", "u2").value(), 0);
  const auto moves = records("R:g1#dice");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].target_name, "u2");
  const json messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["target"], "g1");
  EXPECT_EQ(messages[0]["text"], "@u2 已上30 分，余额 30");
}

TEST_F(BackofficeScoreCommands, NoNoticeForAZeroMoveOrWhileDisconnected) {
  // A zero move is still stored and recorded, two records and two changes in all, but neither it
  // nor the move made while disconnected sends a notice.
  ASSERT_TRUE(adjust("R:g1", "u1", "Ann", 0).ok);
  wx_->set_connected(false);
  ASSERT_TRUE(adjust("R:g1", "u1", "Ann", 20).ok);
  EXPECT_EQ(store::player_score(db(), "R:g1", "u1").value(), 20);
  EXPECT_EQ(records("R:g1").size(), 2u);
  EXPECT_EQ(changes(), 2u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BackofficeScoreCommands, ARefusedMentionIsSentOnceWithoutIt) {
  run([&]() -> awaitable<void> {
    // The simulator answers every /api/send with 500, which refuses the at-mention send.
    const json refuse = {{"path", "/api/send"}, {"status", 500}};
    (void)co_await sim("/_sim/fault", refuse);
  });
  ASSERT_TRUE(adjust("R:g1", "u1", "Ann", 10).ok);
  const json messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  // The retry goes out as plain text with the same wording, and only it appears in the record.
  EXPECT_EQ(messages[0]["kind"], "text");
  EXPECT_EQ(messages[0]["text"], "@Ann 已上10 分，余额 10");
}

TEST_F(BackofficeScoreCommands, AHungClientDoesNotHoldUpThePageTheNoticeFollowsWhenItAnswers) {
  // From here, the simulator holds sends unanswered until it is told to release them.
  run([&]() -> awaitable<void> { (void)co_await sim("/_sim/hold", json::object()); });
  // The command answers and the balance and change are in place while the notice is still held.
  ASSERT_TRUE(adjust("R:g1", "u1", "Ann", 10).ok);
  EXPECT_EQ(store::player_score(db(), "R:g1", "u1").value(), 10);
  EXPECT_EQ(changes(), 1u);
  run([&]() -> awaitable<void> {
    // Polls until the simulator reports the notice's request as held, posting between polls so the
    // sending coroutine can reach it.
    for (;;) {
      const json held = co_await sim("/_sim/held", std::nullopt);
      if (held.value("held", 0) >= 1) break;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    const json released = co_await sim("/_sim/release", json::object());
    EXPECT_EQ(released.value("released", 0), 1);
  });
  const json messages = sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["text"], "@Ann 已上10 分，余额 10");
  // The simulator marks the released request as held, proving the notice went out after the
  // release rather than being dropped.
  EXPECT_EQ(messages[0]["held"], true);
}

TEST_F(BackofficeScoreCommands, AnAmountThatIsNoFiniteNumberStoresNothing) {
  // Positive and negative infinity and NaN each fail with the same message.
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    const auto a = adjust("R:g1", "u1", "Ann", bad);
    EXPECT_FALSE(a.ok) << bad;
    EXPECT_EQ(a.error, "上下分金额无效");
  }
  // A refused amount creates no player row, no record and no change.
  EXPECT_FALSE(store::get_player(db(), "R:g1", "u1").value().has_value());
  EXPECT_TRUE(records("R:g1").empty());
  EXPECT_EQ(changes(), 0u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(BackofficeScoreCommands, ArgumentsAreCheckedBeforeAnyStep) {
  // A string "10" is rejected at decoding, not converted, and the message names the argument, the
  // command and the expected f64.
  const auto text_delta = adjust("R:g1", "u1", "Ann", "10");
  EXPECT_EQ(text_delta.error,
            "invalid args `delta` for command `adjust_game_score`: invalid type: string \"10\", expected f64");
  const auto no_agent =
      run_command("bind_player_agent", json{{"roomWxid", "R:g1"}, {"playerWxid", "u1"}, {"agentName", "A"}});
  EXPECT_EQ(no_agent.error,
            "invalid args `agentId` for command `bind_player_agent`: command bind_player_agent missing required key "
            "agentId");
  // Neither failed decode reached the store: no player row and no change.
  EXPECT_FALSE(store::get_player(db(), "R:g1", "u1").value().has_value());
  EXPECT_EQ(changes(), 0u);
}

TEST_F(BackofficeScoreCommands, BindingCreatesThePlayerAndABlankAgentUnbinds) {
  // Ids and names are trimmed, and binding creates the player if there is none.
  const auto bound = bind(" u3 ", " a1 ", " Agent ");
  ASSERT_TRUE(bound.ok) << bound.error;
  EXPECT_EQ(bound.value, nullptr);
  auto player = store::get_player(db(), "R:g1", "u3").value();
  ASSERT_TRUE(player);
  EXPECT_EQ(player->agent_id, "a1");
  EXPECT_EQ(player->agent_name, "Agent");

  // An agent id that is blank after trimming unbinds, while the given name is still stored
  // trimmed, here "Kept".
  ASSERT_TRUE(bind("u3", "   ", " Kept ").ok);
  player = store::get_player(db(), "R:g1", "u3").value();
  EXPECT_EQ(player->agent_id, "");
  EXPECT_EQ(player->agent_name, "Kept");
  EXPECT_EQ(changes(), 2u);
}

TEST_F(BackofficeScoreCommands, AFailingStoreAnswersItsMessageAndSendsNothing) {
  // Dropping the players table makes every store step below fail.
  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    l.exec("DROP TABLE game_players");
    return {};
  }));
  const auto moved = adjust("R:g1", "u1", "Ann", 10);
  EXPECT_FALSE(moved.ok);
  // The store's own error text, naming the table, is what the command answers.
  EXPECT_NE(moved.error.find("game_players"), std::string::npos) << moved.error;
  const auto bound = bind("u1", "a", "A");
  EXPECT_FALSE(bound.ok);
  EXPECT_NE(bound.error.find("game_players"), std::string::npos) << bound.error;
  EXPECT_EQ(changes(), 0u);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace zelk
