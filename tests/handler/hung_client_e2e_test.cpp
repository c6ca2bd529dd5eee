// The chat client hangs across two rounds and then answers again: the
// stand-in holds every send, the lottery site stand-in draws on a manual
// clock, the intake answers the players' bets, the round flow queues its
// texts per group. Once released, nothing of the rounds that ended goes out
// but their results, and the current round's texts follow them.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "handler/sends/group_replies.h"
#include "handler/sends/group_send_queue.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_tick.h"
#include "handler/sends/send_paths.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "support/net/lottery_sim_process.h"
#include "db/game_config.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;

// One message of the bot in short: "{what}", or "@{name}" for a mention.
std::string describe(const json& sent) {
  const std::string text = sent.value("text", "");
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  if (sent.value("kind", "") == "at_text") return text.substr(0, text.find(' '));
  if (sent.value("kind", "") == "image") return "image";
  if (has("秒封盘——")) return "remind " + text.substr(text.find("还有") + 6, 2);
  if (text.starts_with("🔴")) return "banner";
  if (has("下注清单")) return "bet list";
  if (has("结算账单")) return "bill";
  if (text == "🟢 开始下注🟢") return "open";
  if (text.starts_with("第") && has("官方直播开奖网址")) return "draw";
  return "other: " + text.substr(0, text.find('\n'));
}

class HungClientE2eTest : public testing::RoundFlowE2eFixture {
 protected:
  // The client holds sends for as long as the test runs, which on a busy
  // machine can exceed the program's own 20 s: a held send must stay held
  // until the release, not end in a time-out the test did not ask for.
  HungClientE2eTest() : RoundFlowE2eFixture(HttpOptions{.timeout = std::chrono::hours(1)}) {
    deps.tick = make_round_tick(RoundFlow{.ctx = ctx(),
                                          .sleeper = flow_time,
                                          .clock = flow_time,
                                          .sound = [](std::string_view) {},
                                          .reminders = std::make_shared<ReminderRegister>(),
                                          .sends = sends});
  }

  // Every clock at `unix_secs`, then one turn of the lottery loop; the
  // backlogs stay within their bounds.
  awaitable<void> turn_at(std::int64_t unix_secs) {
    co_await clock_at(unix_secs);
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
    within_bounds();
  }
  void within_bounds() const {
    EXPECT_LE(sends->waiting("R:g1"), GroupSendQueue::kBacklogLimit);
    EXPECT_LE(app.state<GroupReplies>()->waiting(), kGroupSendBacklog);
  }
  // A round's countdown and lock, `draw_at` being its draw time.
  awaitable<void> count_down(std::int64_t draw_at) {
    for (const std::int64_t before : {70, 60, 50, 40}) co_await turn_at(draw_at - before);
  }
  awaitable<void> bet(const std::string& sender, const std::string& text) {
    co_await deliver(group_text("g1", sender, sender, text));
    co_await until_handled(++delivered_);
  }
  awaitable<std::size_t> held_now() {
    const json held = co_await sim("/_sim/held", std::nullopt);
    co_return held.value("held", std::size_t{0});
  }

  std::shared_ptr<GroupSendQueue> sends = std::make_shared<GroupSendQueue>();
  std::size_t delivered_ = 0;
};

TEST_F(HungClientE2eTest, AfterTwoHungRoundsOnlyResultsAndTheCurrentRoundGoOut) {
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(db->save_game_config(config));
  ASSERT_TRUE(db->adjust_score("R:g1", "Ann", "Ann", 1000, "op", "后台", "后台"));
  const std::int64_t first = kNoonIssue + 1;  // the issue open after the start
  const std::int64_t draw_at = kNoon + kInterval;
  std::size_t released_at = 0;

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await start();
    co_await turn_at(kNoon + 10);
    co_await sends->until_idle();
    co_await bet("Ann", "单100");

    co_await sim("/_sim/hold", json::object());
    // Round one: its countdown and lock, answers to bets after the lock
    // (more than can be in flight at once), its draw.
    co_await count_down(draw_at);
    for (std::size_t n = 0; n < kGroupSendPermits + 4; ++n) co_await bet("Bob", "双100");
    co_await turn_at(draw_at + 1);
    // Round two, without bets, and its draw.
    co_await count_down(draw_at + kInterval);
    co_await turn_at(draw_at + kInterval + 1);
    // Round three is current: its first reminder and an answer in it.
    co_await turn_at(draw_at + 2 * kInterval - 70);
    co_await bet("Cat", "单70");
    EXPECT_EQ(db->get_game_config("R:g1")->current_issue, first + 2);
    EXPECT_EQ(co_await held_now(), 1 + kGroupSendPermits) << "one text of the group and the replies in flight";

    const json before = co_await sent();
    released_at = before.size();
    co_await sim("/_sim/release", json::object());
    co_await sends->until_idle();
    // The reply of the current round, which waited for a permit.
    for (;;) {
      const json all = co_await sent();
      if (std::any_of(all.begin(), all.end(), [](const json& e) { return describe(e) == "@Cat"; })) break;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  });

  std::vector<std::string> late;     // what the program sent after the release
  std::vector<std::string> in_hand;  // what the client held, now carried out
  {
    json all;
    run([&]() -> awaitable<void> { all = co_await sent(); });
    for (std::size_t i = released_at; i < all.size(); ++i) {
      (all[i].value("held", false) ? in_hand : late).push_back(describe(all[i]));
    }
  }
  std::vector<std::string> mentions;
  std::erase_if(late, [&](const std::string& s) {
    if (!s.starts_with("@")) return false;
    mentions.push_back(s);
    return true;
  });
  EXPECT_EQ(late, (std::vector<std::string>{"bill", "draw", "image", "draw", "image", "open", "remind 30"}));
  EXPECT_EQ(mentions, std::vector<std::string>{"@Cat"});
  EXPECT_EQ(in_hand.size(), 1 + kGroupSendPermits);
  EXPECT_EQ(std::count(in_hand.begin(), in_hand.end(), "remind 30"), 1);
  EXPECT_TRUE(rec.has_log("warn", fmt::format("[R:g1] 10 条消息已过时，不再发送：第{}期封盘提醒、第{}期封盘提醒、"
                                              "第{}期停止下注、第{}期下注清单、第{}期开始下注等",
                                              first, first, first, first, first + 1)));
  EXPECT_TRUE(rec.has_log("warn", fmt::format("4 条回复已过时，不再发送：第{0}期下注回复、第{0}期下注回复、"
                                              "第{0}期下注回复、第{0}期下注回复",
                                              first)));
}

}  // namespace
}  // namespace zelk
