// The chat client hangs across one draw for two minutes, or across three
// draws for ten, in three rooms: the stand-in holds every send, and each of
// the program's sends ends in the chat client's own time-out
// (WxApiClient::kTimeout), as it does in the field. Once it answers again it
// either forgets the sends whose sender gave up, or carries them all out
// late. The lottery site stand-in draws on a manual clock, the intake places
// the players' bets, the round flow queues its texts per group. Once the
// client answers again and a player's answer has gone through, every room
// gets every result and bill of those rounds, in order, once, and the
// current round's texts once (they need not wait behind a result whose
// first try got no answer), and nothing of the rounds that passed: the try that
// got no answer is repeated only when the client lost it, and a client that
// carried it out late shows so by its echo on the event stream.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/game_config.h"
#include "db/score_transfer.h"
#include "db/settings.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_tick.h"
#include "handler/sends/group_replies.h"
#include "handler/sends/group_send_queue.h"
#include "handler/sends/send_paths.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "runtime/notifier.h"
#include "support/net/lottery_sim_process.h"
#include "handler/rounds/round_texts.h"
#include "game/round_rules.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;

// The site's cadence in this suite: noon is a draw, the first round locks
// 200 s after it; two minutes from then take in one draw, ten minutes three
// and end before the fourth round's countdown.
constexpr std::int64_t kDrawEvery = 240;
constexpr std::int64_t kNoonDraw = kNoon / kDrawEvery;
const std::vector<std::string> kGroups = {"g1", "g2", "g3"};

std::int64_t draw_time(std::int64_t issue) { return issue * kDrawEvery; }

// One message of the bot in short: "draw {issue}", "bill" (its image),
// "trend", "open", "remind", "banner", "bet list", or "reply" for an answer
// to a player.
std::string describe(const json& sent) {
  const std::string text = sent.value("text", "");
  if (sent.value("kind", "") == "at_text" || text.starts_with("@")) return "reply";
  if (sent.value("kind", "") == "image") {
    const std::string name = sent.value("imageName", "");
    if (name.starts_with("roundbill")) return "bill";
    if (name.starts_with("trend")) return "trend";
    return "image " + name;
  }
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  const std::string first = text.substr(0, text.find('\n'));
  if (has("秒封盘——")) return "remind";
  if (text.starts_with("🔴")) return "banner";
  if (has("下注清单")) return "bet list";
  if (text == kBettingOpens) return "open";
  // "第{issue}期": three bytes each for 第 and 期.
  if (first.starts_with("第") && first.ends_with("期")) return "draw " + first.substr(3, first.size() - 6);
  return "other: " + first;
}

// How the client hangs in one case.
struct Hang {
  const char* name;
  std::int64_t secs;   // from the first round's lock
  std::int64_t draws;  // drawn meanwhile
  bool late;           // the sends whose sender gave up are carried out at the end
};

class HungClientE2eTest : public testing::RoundFlowE2eFixture, public ::testing::WithParamInterface<Hang> {
 protected:
  static void SetUpTestSuite() { start_site(std::chrono::seconds(kDrawEvery)); }

  // The chat client's requests end in its own time-out (the fixture's
  // default). The pauses before a send is tried again wait for the test, so
  // that nothing is in flight when the client is released.
  HungClientE2eTest() {
    resend_time->hold(true);
    resend_time->on_sleep([this](Sleeper::Duration) { resend_paused.notify(); });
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
    for (const std::string& g : kGroups) EXPECT_LE(sends->waiting("R:" + g), GroupSendQueue::kBacklogLimit);
    EXPECT_LE(app.state<GroupReplies>()->waiting(), kGroupSendBacklog);
  }
  // A round's countdown and lock, `draw_at` being its draw time.
  awaitable<void> count_down(std::int64_t draw_at) {
    constexpr std::int64_t lead = kDefaultLockLeadSecs;
    for (const std::int64_t before : {lead + 30, lead + 20, lead + 10, lead}) co_await turn_at(draw_at - before);
  }
  awaitable<void> bet_in_every_room(const std::string& player, const std::string& text) {
    for (const std::string& g : kGroups) {
      co_await deliver(group_text(g, player, player, text));
      co_await until_handled(++delivered_);
    }
  }
  // Whether the room's first result of the hang ended in the client's own
  // time-out and waits to be tried again.
  bool timed_out(const std::string& group, std::int64_t issue) const {
    const std::string start =
        fmt::format("[R:{}] 第{}期结算账单未能发出，稍后重发：Marlo 发图超时（20 秒无应答）", group, issue);
    const auto logs = rec.logs();
    return std::any_of(logs.begin(), logs.end(),
                       [&](const auto& line) { return line.first == "warn" && line.second.starts_with(start); });
  }

  std::shared_ptr<ManualTime> resend_time = std::make_shared<ManualTime>();
  Notifier resend_paused;
  std::shared_ptr<GroupSendQueue> sends = std::make_shared<GroupSendQueue>(resend_time);
  std::size_t delivered_ = 0;
};

TEST_P(HungClientE2eTest, EveryRoomGetsEveryResultOnceInOrder) {
  const Hang hang = GetParam();
  ASSERT_TRUE(store::set_setting(*db, "bill_as_image", "1"));
  for (const std::string& g : kGroups) {
    monitor(g, true);
    GameConfig config;
    config.room_wxid = "R:" + g;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    for (const char* player : {"Ann", "Bob", "Cat"}) {
      ASSERT_TRUE(store::adjust_score(*db, "R:" + g, player, player, 1000, "op", "后台", "后台"));
    }
  }
  const std::int64_t first = kNoonDraw + 1;  // the issue open after the start
  std::size_t hung_from = 0;

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await start();
    co_await turn_at(kNoon + 10);
    co_await bet_in_every_room("Ann", "单100");
    co_await count_down(draw_time(first));
    co_await sends->until_idle();

    hung_from = (co_await sent()).size();
    co_await sim("/_sim/hold", json::object());
    const std::int64_t hung_at = draw_time(first) - kDefaultLockLeadSecs;  // the first round's lock
    // The draws while the client holds every send, a bet in each round.
    for (std::int64_t issue = first; issue < first + hang.draws; ++issue) {
      co_await turn_at(draw_time(issue) + 1);
      if (issue == first + hang.draws - 1) break;
      co_await bet_in_every_room(issue == first ? "Bob" : "Cat", "双100");
      co_await count_down(draw_time(issue + 1));
    }
    co_await turn_at(hung_at + hang.secs);
    EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, first + hang.draws);

    // Each room's first result of the hang ends in the client's time-out and
    // waits for an answer of the client before it is tried again (its
    // bounded wait is held by the test).
    co_await rec.until([&] {
      return std::all_of(kGroups.begin(), kGroups.end(), [&](const std::string& g) { return timed_out(g, first); });
    });
    while (resend_time->sleeps().size() < kGroups.size()) co_await resend_paused.wait();

    const json release = {{"late", hang.late}};
    co_await sim("/_sim/release", release);
    // The answer to a player's question, sent to him in private, shows the
    // client answers again.
    co_await deliver(group_text("g1", "Ann", "Ann", "查"));
    co_await until_handled(++delivered_);
    resend_time->hold(false);
    resend_time->release_held();
    co_await sends->until_idle();
  });

  json all;
  run([&]() -> awaitable<void> { all = co_await sent(); });
  for (const std::string& g : kGroups) {
    // The results in order; the current round's texts of a moment go in
    // their moment, past a result that waits for its repeat.
    std::vector<std::string> results;
    std::vector<std::string> of_the_moment;
    for (std::size_t i = hung_from; i < all.size(); ++i) {
      if (all[i].value("target", "") != g) continue;
      const std::string what = describe(all[i]);
      if (what == "reply") continue;
      (what == "bill" || what.starts_with("draw ") ? results : of_the_moment).push_back(what);
    }
    std::vector<std::string> every_result_once_in_order;
    for (std::int64_t issue = first; issue < first + hang.draws; ++issue) {
      every_result_once_in_order.push_back("bill");
      every_result_once_in_order.push_back(fmt::format("draw {}", issue));
    }
    EXPECT_EQ(results, every_result_once_in_order) << g;
    EXPECT_EQ(of_the_moment, (std::vector<std::string>{"trend", "open"})) << g;
    EXPECT_EQ(rec.count_log("ok", fmt::format("[R:{}] 恢复发送：第{}期结算账单", g, first)), 1u) << g;
  }
  const auto logs = rec.logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const auto& line) { return line.second.find("未能发出") != std::string::npos; }),
            static_cast<std::ptrdiff_t>(kGroups.size()))
      << "one line per room for the whole hang";
}

INSTANTIATE_TEST_SUITE_P(Hangs, HungClientE2eTest,
                         ::testing::Values(Hang{"TwoMinutesOneDrawSendsLost", 120, 1, false},
                                           Hang{"TwoMinutesOneDrawSendsLate", 120, 1, true},
                                           Hang{"TenMinutesThreeDrawsSendsLost", 600, 3, false},
                                           Hang{"TenMinutesThreeDrawsSendsLate", 600, 3, true}),
                         [](const ::testing::TestParamInfo<Hang>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelk
