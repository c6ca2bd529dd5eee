// A program stopped right after a draw, its texts still on their way, and
// started again over the same store: the chat client and lottery site
// stand-ins as real processes, the lottery loop's turns driving the round
// flow. What went out before the stop is not told again; the rest of the
// draw is, once.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/ledger_invariant.h"
#include "db/rounds.h"
#include "db/score_transfer.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/told_marks.h"
#include "handler/sends/group_send_queue.h"
#include "lottery/sim_fixture.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;

// What one message of the bot was, in short.
std::string describe(const json& sent) {
  const std::string text = sent.value("text", "");
  if (sent.value("kind", "") == "image") return "image";
  if (text == kBettingOpens) return "open";
  if (text.find("结算账单") != std::string::npos) return "bill";
  if (text.starts_with("第") && text.find("官方直播开奖网址") != std::string::npos) {
    return "draw " + text.substr(0, text.find("期") + 3);
  }
  return "other: " + text.substr(0, text.find('\n'));
}

// A pause that never ends, for a run stopped in it; `reached` is set when
// it begins. Its timer belongs to the runtime, which ends it with the test.
class EndlessPause final : public Sleeper {
 public:
  explicit EndlessPause(std::shared_ptr<std::atomic<bool>> reached) : reached_(std::move(reached)) {}
  awaitable<void> sleep_for(Duration) override {
    reached_->store(true);
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
    co_await never.async_wait(boost::asio::use_awaitable);
  }

 private:
  std::shared_ptr<std::atomic<bool>> reached_;
};

class RestartAfterADrawE2eTest : public testing::RoundFlowE2eFixture {
 protected:
  // A round flow as a start of the program makes it: no memory of the
  // lottery or the reminders of the run before; its texts sent in place.
  RoundFlow started_flow() {
    return RoundFlow{.ctx = ctx(),
                     .sleeper = flow_time,
                     .clock = flow_time,
                     .sound = [](std::string_view) {},
                     .reminders = std::make_shared<ReminderRegister>(),
                     .lottery_of_rounds = std::make_shared<RoundLottery>()};
  }
  // The flow of a run that is stopped before its queued texts went out:
  // their queue runs on a runtime that never runs.
  RoundFlow stopped_before_sending() {
    RoundFlow f = started_flow();
    f.ctx.app = App::create(dead_io.get_executor(), {});
    f.sends = std::make_shared<GroupSendQueue>();
    return f;
  }
  // The flow of a run that is stopped in the pause after its first text:
  // the pause never ends.
  RoundFlow stopped_after_first_text() {
    paused = std::make_shared<std::atomic<bool>>(false);
    RoundFlow f = started_flow();
    f.sleeper = std::make_shared<EndlessPause>(paused);
    f.sends = std::make_shared<GroupSendQueue>();
    return f;
  }
  // The flow of a run that is stopped while its first text that failed
  // waits to be tried again: the retry's pause never ends.
  RoundFlow stopped_in_retry() {
    paused = std::make_shared<std::atomic<bool>>(false);
    RoundFlow f = started_flow();
    f.sends = std::make_shared<GroupSendQueue>(std::make_shared<EndlessPause>(paused));
    return f;
  }
  awaitable<void> until_paused() {
    while (!paused->load()) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  }

  // One turn of the loop of a run whose memory is `memory`, with `flow`.
  awaitable<void> turn_of(RoundFlow flow, LotteryLoopMemory& memory) {
    deps.tick = make_round_tick(std::move(flow));
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
  }
  // What the bot sent since `from` messages, described.
  awaitable<std::vector<std::string>> sent_since(std::size_t from) {
    const json all = co_await sent();
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(describe(all[i]));
    co_return out;
  }
  awaitable<std::size_t> sent_count() {
    const json all = co_await sent();
    co_return all.size();
  }
  static std::string draw_of(std::int64_t issue) { return "draw 第" + std::to_string(issue) + "期"; }

  boost::asio::io_context dead_io;
  std::shared_ptr<std::atomic<bool>> paused;  // the last stopped run reached its endless pause
};

TEST_F(RestartAfterADrawE2eTest, WhatWasNotToldOfTheDrawGoesOutOnceAfterTheRestart) {
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 1000, "op", "后台", "后台"));
  using Told = std::vector<std::string>;

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    LotteryLoopMemory first{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), first);
    const Told opened = co_await sent_since(0);
    EXPECT_EQ(opened, (Told{draw_of(kNoonIssue), "image", "open"}));

    // Stopped right after the draw was settled, before any text went out
    // (as by a stop signal 2.4 s after the draw); started 1.5 s later.
    std::size_t seen = co_await sent_count();
    co_await clock_at(kNoon + 181);
    co_await turn_of(stopped_before_sending(), first);
    EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, kNoonIssue + 2) << "the next issue was opened";
    const std::size_t while_stopped = co_await sent_count();
    EXPECT_EQ(while_stopped, seen);
    co_await clock_at(kNoon + 182);
    LotteryLoopMemory second{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), second);
    const Told after_first_stop = co_await sent_since(seen);
    EXPECT_EQ(after_first_stop, (Told{draw_of(kNoonIssue + 1), "image", "open"}));

    // Killed in the pause after the draw text (1.5 s after the draw): the
    // trend chart and the opening had not gone out.
    seen = co_await sent_count();
    co_await clock_at(kNoon + 361);
    co_await turn_of(stopped_after_first_text(), second);
    co_await until_paused();
    const Told before_second_stop = co_await sent_since(seen);
    EXPECT_EQ(before_second_stop, (Told{draw_of(kNoonIssue + 2)}));
    seen = co_await sent_count();
    co_await clock_at(kNoon + 362);
    LotteryLoopMemory third{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), third);
    const Told after_second_stop = co_await sent_since(seen);
    EXPECT_EQ(after_second_stop, (Told{"image", "open"}));

    // A round with a bet, killed in the pause after its bill.
    EXPECT_TRUE(store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, kNoonIssue + 3, "m1", "", "R:g1"));
    seen = co_await sent_count();
    co_await clock_at(kNoon + 541);
    co_await turn_of(stopped_after_first_text(), third);
    co_await until_paused();
    const Told before_third_stop = co_await sent_since(seen);
    EXPECT_EQ(before_third_stop, (Told{"bill"}));
    EXPECT_TRUE(store::round_bets(*db, "R:g1", kNoonIssue + 3).value().empty()) << "settled before the stop";
    seen = co_await sent_count();
    co_await clock_at(kNoon + 542);
    LotteryLoopMemory fourth{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), fourth);
    const Told after_third_stop = co_await sent_since(seen);
    EXPECT_EQ(after_third_stop, (Told{draw_of(kNoonIssue + 3), "image", "open"})) << "the announcement, not the bill";

    // Started again once everything was told: nothing is told twice.
    seen = co_await sent_count();
    co_await clock_at(kNoon + 543);
    LotteryLoopMemory fifth{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), fifth);
    const std::size_t at_the_end = co_await sent_count();
    EXPECT_EQ(at_the_end, seen);
  });

  const auto rounds = store::list_rounds(*db, "R:g1", 5).value();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].round_no, kNoonIssue + 3);
  EXPECT_TRUE(testing::ledger_holds(*db));
  for (const auto& [level, line] : rec.logs()) EXPECT_NE(level, "error") << line;
}

// Rounds drawn while their texts wait in the queue (a client that hung), and
// the run killed: started again once the client is back, every result and
// bill of those rounds arrives once, in order, whether the run was stopped
// before the first bill's turn, while that bill waited to be tried again
// (the client had refused it), or right after it went out.
TEST_F(RestartAfterADrawE2eTest, RoundsQueuedAtAStopAreToldOnceInOrderAfterTheRestart) {
  enum class Stop { kBeforeTheBill, kDuringItsRetry, kAfterItWentOut };
  struct Case {
    const char* name;
    Stop stop;
    int rounds;
  };
  const std::vector<Case> cases = {
      {"before the bill's turn, one round", Stop::kBeforeTheBill, 1},
      {"before the bill's turn, three rounds", Stop::kBeforeTheBill, 3},
      {"during its retry, one round", Stop::kDuringItsRetry, 1},
      {"during its retry, three rounds", Stop::kDuringItsRetry, 3},
      {"after it went out, one round", Stop::kAfterItWentOut, 1},
      {"after it went out, three rounds", Stop::kAfterItWentOut, 3},
  };
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 5000, "op", "后台", "后台"));

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(started_flow(), memory);
    std::int64_t drawn_at = kNoon;
    for (const Case& c : cases) {
      const std::size_t seen = co_await sent_count();
      RoundFlow stopped = c.stop == Stop::kBeforeTheBill   ? stopped_before_sending()
                          : c.stop == Stop::kDuringItsRetry ? stopped_in_retry()
                                                            : stopped_after_first_text();
      if (c.stop == Stop::kDuringItsRetry) {
        const json refuse_the_bill = {{"path", "/api/send"}, {"status", 503}};
        co_await sim("/_sim/fault", refuse_the_bill);
      }
      std::vector<std::string> every_result_once;
      for (int r = 0; r < c.rounds; ++r) {
        const std::int64_t issue = store::get_game_config(*db, "R:g1")->current_issue;
        auto placed = store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, issue, "m" + std::to_string(issue), "",
                                       "R:g1");
        EXPECT_TRUE(placed) << placed.error().full();
        drawn_at += kInterval;
        co_await clock_at(drawn_at + 1);
        co_await turn_of(stopped, memory);
        if (r == 0 && c.stop != Stop::kBeforeTheBill) co_await until_paused();
        every_result_once.push_back("bill");
        every_result_once.push_back(draw_of(issue));
      }
      every_result_once.push_back("image");
      every_result_once.push_back("open");
      co_await clock_at(drawn_at + 2);
      memory = LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060};
      co_await turn_of(started_flow(), memory);
      const std::vector<std::string> told = co_await sent_since(seen);
      EXPECT_EQ(told, every_result_once) << c.name;
    }
  });
  EXPECT_TRUE(testing::ledger_holds(*db));
}

}  // namespace
}  // namespace zelk
