// The message path end to end: the chat client stand-in, the listener, the
// intake and the handlers against a real store.
#include <gtest/gtest.h>

#include "db/game_state.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "handler/intake_fixture.h"
#include "handler/rounds/round_timing.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/raw_log.h"
#include "util/time.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

using IntakeE2eTest = testing::IntakeFixture;

TEST_F(IntakeE2eTest, AMessageFromAnUnknownGroupAddsItSwitchedOff) {
  run([&]() -> awaitable<void> {
    co_await start();
    co_await deliver(group_text("g7", "u1", "Ann", "单100"));
    co_await until_handled(1);
  });
  const auto rooms = store::list_rooms(*db).value();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].room_wxid, "R:g7");
  EXPECT_FALSE(rooms[0].enabled);
  EXPECT_EQ(rec.events("data:changed").size(), 1u);
  EXPECT_TRUE(store::list_raw_logs(*db, std::nullopt, false, 10).value().empty()) << "a switched-off group is not logged";
}

TEST_F(IntakeE2eTest, RepliesLeaveThroughTheChatClient) {
  ASSERT_TRUE(store::set_player_admin(*db, "R:g1", "u1", true));
  ASSERT_TRUE(store::ensure_player(*db, "R:g1", "u2", "Bob"));
  monitor("g1", true);
  json replies;
  run([&]() -> awaitable<void> {
    co_await start();
    // Built outside co_await: GCC 12 mishandles braced lists inside it.
    const json report = private_text("u1", "报表");
    const json binding = group_text("g1", "u1", "Ann", "@Bob 绑定", {"u2"});
    const json own = group_text("g1", kBotId, "Bot", "单100");  // the bot's own: dropped
    co_await deliver(report);
    co_await deliver(binding);
    co_await deliver(own);
    co_await until_handled(3);
    replies = co_await until_sent(2);
  });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].value("target", ""), "u1");
  EXPECT_EQ(replies[0].value("text", ""), "📊 报表\n\n暂无进行中的游戏群");
  EXPECT_EQ(replies[1].value("kind", ""), "at_text");
  EXPECT_EQ(replies[1].value("target", ""), "g1");
  EXPECT_EQ(replies[1].value("atUid", ""), "u2");
  EXPECT_EQ(replies[1].value("text", ""), "@Bob 已绑定");
  EXPECT_EQ(store::list_raw_logs(*db, std::nullopt, false, 10).value().size(), 1u);
}

// An admin's bet query whose private answer the chat client holds: the
// players' bets of the same group, sent 15 s before the lock, are stored
// meanwhile, and the answer goes out once the client lets it.
class HungQueryE2eTest : public testing::IntakeFixture {
 protected:
  // The client's answers may be held for as long as the test runs: only the
  // release ends them, never a time-out the test did not ask for.
  HungQueryE2eTest() : IntakeFixture(HttpOptions{.timeout = std::chrono::hours(1)}) {
    app.manage(std::make_shared<BetClock>(BetClock{bet_clock}));
  }

  awaitable<std::size_t> held_now() {
    const json held = co_await sim("/_sim/held", std::nullopt);
    co_return held.value("held", std::size_t{0});
  }

  std::shared_ptr<ManualTime> bet_clock =
      std::make_shared<ManualTime>(std::chrono::system_clock::time_point(std::chrono::seconds(now_ts())));
};

TEST_F(HungQueryE2eTest, BetsSentBeforeTheLockAreStoredWhileTheQueryAnswerHangs) {
  constexpr std::int64_t kIssue = 4001;
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::set_current_issue(*db, "R:g1", kIssue));
  ASSERT_TRUE(store::set_player_admin(*db, "R:g1", "admin", true));
  const std::int64_t lead = lock_lead_secs(*db, lottery->source(), store::get_game_config(*db, "R:g1")->lock_before_sec);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(bet_clock->now().time_since_epoch()).count();
  LotteryState state;
  state.pre_draw_issue = kIssue - 1;
  state.draw_issue = kIssue;
  state.draw_time = format_local(now + lead + 15, "%Y-%m-%d %H:%M:%S");  // the lock 15 s away
  state.frequency_sec = 210;
  lottery->set_state(state);
  const std::vector<std::string> players = {"p1", "p2", "p3", "p4", "p5"};
  for (const auto& p : players) ASSERT_TRUE(store::adjust_score(*db, "R:g1", p, p, 1000, "op", "op", "后台"));

  json sent_after;
  run([&]() -> awaitable<void> {
    co_await start();
    co_await sim("/_sim/hold", json::object());
    const json query = group_text("g1", "admin", "Boss", "@p1 xz", {"p1"});
    co_await deliver(query);
    for (const auto& p : players) {
      const json bet = group_text("g1", p, p, "单50");
      co_await deliver(bet);
    }
    co_await until_handled(1 + players.size());
    EXPECT_EQ(co_await held_now(), 1u) << "the private answer is still held";
    co_await sim("/_sim/release", json::object());
    sent_after = co_await until_sent(1);
    co_await rec.until([&] { return rec.count_log("ok", "[] Boss 查询 p1 的下注记录（0 条），已私聊发送") == 1; });
  });
  for (const auto& p : players) EXPECT_EQ(store::player_score(*db, "R:g1", p).value(), 950) << p;
  EXPECT_EQ(store::current_round_bets(*db, "R:g1").value().size(), players.size());
  ASSERT_EQ(sent_after.size(), 1u) << "placed bets are not answered; the query's answer is";
  EXPECT_EQ(sent_after[0].value("target", ""), "admin");
}

}  // namespace
}  // namespace zelk
