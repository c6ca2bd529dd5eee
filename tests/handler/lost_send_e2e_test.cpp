// The chat client loses one send: it takes the first text after a draw and
// never answers it nor carries it out, as a client that drops a request
// does; every send after it goes through. In a game of one room (whose
// players say nothing more) and in one of two rooms, the lost text stands
// aside until its repeat: the room's next opening, its reminders, its lock
// and the next draw's bill and result all go out in their turn, and the
// lost bill and its result are told once, before the next round's bill.
// The pauses of the retry (its patience with a slow answer, its wait for a
// repeat) pass at once on a manual clock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/game_config.h"
#include "db/score_transfer.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_tick.h"
#include "handler/sends/group_send_queue.h"
#include "handler/sends/send_retry.h"
#include "handler/sends/send_signals.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "runtime/sleeper.h"
#include "support/net/lottery_sim_process.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;

constexpr std::int64_t kDrawEvery = 240;
constexpr std::int64_t kNoonDraw = kNoon / kDrawEvery;

std::int64_t draw_time(std::int64_t issue) { return issue * kDrawEvery; }

// One message of the bot in short: "bill {issue}", "draw {issue}", "trend",
// "open", "remind", "banner", "bet list", or "reply" for an answer to a
// player.
std::string describe(const json& sent) {
  const std::string text = sent.value("text", "");
  if (sent.value("kind", "") == "at_text" || text.starts_with("@")) return "reply";
  if (sent.value("kind", "") == "image") {
    return sent.value("imageName", "").starts_with("trend") ? "trend" : "image";
  }
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  if (has("秒封盘——")) return "remind";
  if (text.starts_with("🔴")) return "banner";
  if (has("下注清单")) return "bet list";
  if (text == kBettingOpens) return "open";
  // "第{issue}期": three bytes each for 第 and 期.
  const std::string first = text.substr(0, text.find('\n'));
  if (first.starts_with("第")) {
    const std::string issue = first.substr(3, first.find("期") - 3);
    return (has("结算账单") ? "bill " : "draw ") + issue;
  }
  return "other: " + first;
}

class LostSendE2eTest : public testing::RoundFlowE2eFixture, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() { start_site(std::chrono::seconds(kDrawEvery)); }

  LostSendE2eTest() {
    for (int n = 1; n <= GetParam(); ++n) groups.push_back(fmt::format("g{}", n));
    deps.tick = make_round_tick(RoundFlow{.ctx = ctx(),
                                          .sleeper = flow_time,
                                          .clock = flow_time,
                                          .sound = [](std::string_view) {},
                                          .reminders = std::make_shared<ReminderRegister>(),
                                          .sends = sends});
  }

  awaitable<void> turn_at(std::int64_t unix_secs) {
    co_await clock_at(unix_secs);
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
  }
  awaitable<void> bet_in_every_room(const std::string& player, const std::string& text) {
    for (const std::string& g : groups) {
      co_await deliver(group_text(g, player, player, text));
      co_await until_handled(++delivered_);
    }
  }
  // What each room got since `from` messages, replies left out.
  awaitable<std::vector<std::vector<std::string>>> got_since(std::size_t from) {
    const json all = co_await sent();
    std::vector<std::vector<std::string>> out(groups.size());
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto g = std::find(groups.begin(), groups.end(), all[i].value("target", ""));
      const std::string what = describe(all[i]);
      if (g != groups.end() && what != "reply") out[static_cast<std::size_t>(g - groups.begin())].push_back(what);
    }
    co_return out;
  }
  // Returns once every room has got `what` since `from` messages, while
  // the lost text may still wait for the client's time-out.
  awaitable<void> until_every_room_got(std::size_t from, const std::string& what) {
    for (;;) {
      const auto got = co_await got_since(from);
      if (std::all_of(got.begin(), got.end(),
                      [&](const auto& room) { return std::find(room.begin(), room.end(), what) != room.end(); })) {
        co_return;
      }
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  }

  std::vector<std::string> groups;
  // The pauses before a repeat pass at once: the bounded wait is counted,
  // not waited for.
  std::shared_ptr<ManualTime> resend_time = std::make_shared<ManualTime>();
  std::shared_ptr<GroupSendQueue> sends = std::make_shared<GroupSendQueue>(resend_time);
  std::size_t delivered_ = 0;
};

TEST_P(LostSendE2eTest, TheLostTextIsToldOnceAndEveryLaterTextInItsTurn) {
  for (const std::string& g : groups) {
    monitor(g, true);
    GameConfig config;
    config.room_wxid = "R:" + g;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    for (const char* player : {"Ann", "Bob"}) {
      ASSERT_TRUE(store::adjust_score(*db, "R:" + g, player, player, 1000, "op", "后台", "后台"));
    }
  }
  int answers_again = 0;
  sends->signals().on_answers_again([&] { ++answers_again; });
  const std::int64_t first = kNoonDraw + 1;  // the issue open after the start
  std::size_t from = 0;

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await start();
    co_await turn_at(kNoon + 10);
    co_await bet_in_every_room("Ann", "单100");
    for (const std::int64_t before : {70, 60, 50, 40}) co_await turn_at(draw_time(first) - before);
    co_await sends->until_idle();
    from = (co_await sent()).size();

    // The first text after the draw is lost.
    const json lose_one = {{"path", "/api/send"}, {"hang", true}, {"count", 1}};
    co_await sim("/_sim/fault", lose_one);
    co_await turn_at(draw_time(first) + 1);
    co_await until_every_room_got(from, "open");
    co_await bet_in_every_room("Bob", "双100");
    for (const std::int64_t before : {70, 60, 50, 40}) {
      co_await turn_at(draw_time(first + 1) - before);
      co_await until_every_room_got(from, before == 40 ? "bet list" : "remind");
    }
    co_await turn_at(draw_time(first + 1) + 1);
    co_await sends->until_idle();
  });

  // Every result once, in order; every text of a moment once, in its order
  // (it need not wait for a result whose answer is slow).
  const std::vector<std::string> results = {fmt::format("bill {}", first), fmt::format("draw {}", first),
                                            fmt::format("bill {}", first + 1), fmt::format("draw {}", first + 1)};
  const std::vector<std::string> of_the_moment = {"trend",  "open",     "remind", "remind", "remind",
                                                  "banner", "bet list", "trend",  "open"};
  std::vector<std::vector<std::string>> got;
  run([&]() -> awaitable<void> { got = co_await got_since(from); });
  const auto logs = rec.logs();
  std::size_t lost_in = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string& g = groups[i];
    const std::string timed_out =
        fmt::format("[R:{}] 第{}期结算账单未能发出，稍后重发：Marlo 发送超时（20 秒无应答）", g, first);
    const bool lost = std::any_of(logs.begin(), logs.end(), [&](const auto& line) {
      return line.first == "warn" && line.second.starts_with(timed_out);
    });
    lost_in += lost ? 1 : 0;
    std::vector<std::string> room_results;
    std::vector<std::string> room_moment;
    for (const std::string& what : got[i]) {
      (what.starts_with("bill ") || what.starts_with("draw ") ? room_results : room_moment).push_back(what);
    }
    EXPECT_EQ(room_results, results) << g;
    EXPECT_EQ(room_moment, of_the_moment) << g;
    if (lost) {
      EXPECT_EQ(rec.count_log("ok", fmt::format("[R:{}] 恢复发送：第{}期结算账单", g, first)), 1u) << g;
    }
  }
  EXPECT_EQ(lost_in, 1u) << "one send was lost";
  // The pauses before the repeat; each try's patience is none of them.
  Sleeper::Duration waited{};
  for (const Sleeper::Duration pause : resend_time->sleeps()) {
    if (pause != SendRetry::kPatience) waited += pause;
  }
  EXPECT_LE(waited, SendRetry::kRepeatWait);
  EXPECT_EQ(answers_again, 1);
  for (const auto& [level, line] : logs) EXPECT_NE(level, "error") << line;
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const auto& line) { return line.second.find("已过时") != std::string::npos; }),
            0)
      << "nothing outlived its moment";
}

INSTANTIATE_TEST_SUITE_P(Rooms, LostSendE2eTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? std::string("OneRoom") : std::string("TwoRooms");
                         });

}  // namespace
}  // namespace zelk
