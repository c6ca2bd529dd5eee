// A program stopped right after a draw, its texts still on their way, and
// started again over the same store: the chat client and lottery site
// stand-ins as real processes, the lottery loop's turns driving the round
// flow. What went out before the stop is not told again; the rest of the
// draw is, once.
#include <algorithm>
#include <atomic>
#include <regex>
#include <stdexcept>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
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
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_telling.h"
#include "listener/relay_events.h"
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
  std::smatch part;
  if (std::regex_search(text, part, std::regex("（(\\d+)/(\\d+)）$"))) return "part " + part[1].str() + "/" + part[2].str();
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

// Pauses that end at once `free` times, then one that never ends: a run
// stopped after its first few texts.
class PausesThenEndless final : public Sleeper {
 public:
  PausesThenEndless(int free, std::shared_ptr<std::atomic<bool>> reached)
      : free_(free), endless_(std::move(reached)) {}
  awaitable<void> sleep_for(Duration d) override {
    if (free_ > 0) {
      --free_;
      co_return;
    }
    co_await endless_.sleep_for(d);
  }

 private:
  int free_;
  EndlessPause endless_;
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
  // The flow of a started program that remembers what its telling jobs
  // said, with its texts queued per group as the program queues them.
  RoundFlow queued_flow() {
    RoundFlow f = started_flow();
    f.sends = std::make_shared<GroupSendQueue>();
    f.telling = std::make_shared<TellingMemory>();
    return f;
  }
  // The chat client gone, and back, as the listener tells the program.
  void client_gone() { on_relay_disconnected(ctx()); }
  void client_back() { on_relay_logged_in(ctx(), json{{"user_id", kBotId}, {"nickname", "Bot"}}); }
  // The round clock's pass with `flow`, and everything it queued sent.
  awaitable<void> clock_pass(RoundFlow flow) {
    co_await round_clock_pass(flow);
    if (flow.sends) co_await flow.sends->until_idle();
  }
  // How many lines of the run log hold `part`.
  std::size_t log_lines_with(const std::string& part) const {
    const auto logs = rec.logs();
    return static_cast<std::size_t>(std::count_if(
        logs.begin(), logs.end(), [&](const auto& line) { return line.second.find(part) != std::string::npos; }));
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
  // The same with a flow that queues its texts, once they were sent.
  awaitable<void> turn_and_send(RoundFlow flow, LotteryLoopMemory& memory) {
    co_await turn_of(flow, memory);
    co_await flow.sends->until_idle();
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


// A run whose sends never got an answer (a client that hung from the start)
// left no marks at all, and its game is on the issue after the draw it
// settled: started again, the group hears that round's bill and
// announcement, then the opening; no mark means nothing was told.
TEST_F(RestartAfterADrawE2eTest, ARoomWithoutMarksOnTheNextIssueHearsTheRoundItsRunSettled) {
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 1000, "op", "后台", "后台"));
  std::int64_t issue = 0;
  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    RoundFlow hung = stopped_before_sending();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_of(hung, memory);
    issue = store::get_game_config(*db, "R:g1")->current_issue;
    EXPECT_TRUE(store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, issue, "m1", "", "R:g1"));
    co_await clock_at(kNoon + kInterval + 1);
    co_await turn_of(hung, memory);
    EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, issue + 1);
    EXPECT_EQ(read_told_marks(*db, "R:g1"), std::nullopt) << "nothing was answered";
    const std::size_t seen = co_await sent_count();
    EXPECT_EQ(seen, 0u);

    co_await clock_at(kNoon + kInterval + 3);
    memory = LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(queued_flow(), memory);
    const std::vector<std::string> told = co_await sent_since(seen);
    EXPECT_EQ(told, (std::vector<std::string>{"bill", draw_of(issue), "image", "open"}));
  });
  EXPECT_EQ(read_told_marks(*db, "R:g1").value_or(ToldMarks{}).bill, issue);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A round settled while the bot cannot reach the groups is told once it
// can again: after a restart the program starts unconnected and the
// operator connects 40 s after the draw; or the chat client goes 4 s
// before a draw and comes back after it. Its bill and announcement, once,
// in order, then the next opening; the run log says which rounds wait and
// when they were told; nothing of it twice.
TEST_F(RestartAfterADrawE2eTest, ARoundSettledWhileTheGroupsCannotBeReachedIsToldOnceTheyCan) {
  struct Case {
    const char* name;
    bool restart;       // started again, unconnected, before the draw's turn
    std::int64_t back;  // seconds after the draw the bot can send again
  };
  const std::vector<Case> cases = {
      {"a restart in an open round, the operator connecting 40 s after the draw", true, 40},
      {"the chat client gone 4 s before the draw, back 10 s after it", false, 10},
      {"the chat client gone 4 s before the draw, back 25 s after it", false, 25},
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
    RoundFlow flow = queued_flow();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(flow, memory);
    std::int64_t drawn_at = kNoon;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::int64_t issue = store::get_game_config(*db, "R:g1")->current_issue;
      EXPECT_TRUE(store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, issue, "m" + std::to_string(issue), "",
                                   "R:g1"));
      drawn_at += kInterval;
      co_await clock_at(drawn_at - 4);
      client_gone();
      if (c.restart) {
        flow = queued_flow();
        memory = LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060};
      }
      const std::size_t seen = co_await sent_count();
      co_await clock_at(drawn_at + 1);
      co_await turn_and_send(flow, memory);
      co_await clock_pass(flow);
      EXPECT_TRUE(store::round_bets(*db, "R:g1", issue).value().empty()) << "settled while unconnected";
      const auto got1 = co_await sent_count();
      EXPECT_EQ(got1, seen) << "nothing could be sent";
      EXPECT_EQ(log_lines_with(fmt::format("第{}期结算待告知", issue)), 1u);

      co_await clock_at(drawn_at + c.back);
      client_back();
      co_await clock_pass(flow);
      const auto got2 = co_await sent_since(seen);
      EXPECT_EQ(got2, (std::vector<std::string>{"bill", draw_of(issue), "open"}));
      EXPECT_EQ(log_lines_with(fmt::format("第{}期结算已告知", issue)), 1u);

      // Later turns and passes tell nothing of it again.
      const std::size_t told = co_await sent_count();
      co_await clock_at(drawn_at + c.back + 2);
      co_await turn_and_send(flow, memory);
      co_await clock_pass(flow);
      const auto got3 = co_await sent_count();
      EXPECT_EQ(got3, told);
    }
  });
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// Forty draws three minutes apart while the chat client is gone: once it is
// back, the ten newest rounds are told, in order, then the opening; the
// thirty before them are named once each in the run log; no reminder or lock
// banner of a round gone by is sent.
TEST_F(RestartAfterADrawE2eTest, AfterALongOutageOnlyTheBoundsRoundsAreToldAndTheOlderOnesNamed) {
  constexpr int kDraws = 40;
  constexpr std::size_t kTold = TellingBound{}.rounds;
  // The round clock's passes before each draw: two reminders, the lock.
  const std::vector<std::int64_t> kClockPasses = {65, 45, 35};
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  config.lock_before_sec = 40;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 100000, "op", "后台", "后台"));

  std::vector<std::int64_t> issues;
  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    RoundFlow flow = queued_flow();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(flow, memory);
    client_gone();
    const std::size_t seen = co_await sent_count();
    std::int64_t drawn_at = kNoon;
    for (int d = 0; d < kDraws; ++d) {
      const std::int64_t issue = store::get_game_config(*db, "R:g1")->current_issue;
      issues.push_back(issue);
      EXPECT_TRUE(store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, issue, "m" + std::to_string(issue), "",
                                   "R:g1"));
      drawn_at += kInterval;
      // Its reminders and its lock, while nothing can be sent.
      for (const std::int64_t before : kClockPasses) {
        co_await clock_at(drawn_at - before);
        co_await clock_pass(flow);
      }
      EXPECT_TRUE(store::get_game_config(*db, "R:g1")->betting_locked);
      co_await clock_at(drawn_at + 1);
      co_await turn_and_send(flow, memory);
    }
    // Only the bet lists went in their moment (they go straight to the
    // client, which took them).
    const std::vector<std::string> while_gone = co_await sent_since(seen);
    for (const std::string& text : while_gone) EXPECT_NE(text.find("下注清单"), std::string::npos) << text;
    const std::size_t back_from = co_await sent_count();
    co_await clock_at(drawn_at + 20);
    client_back();
    co_await clock_pass(flow);
    std::vector<std::string> expected;
    for (std::size_t i = issues.size() - kTold; i < issues.size(); ++i) {
      expected.push_back("bill");
      expected.push_back(draw_of(issues[i]));
    }
    expected.push_back("open");
    const auto got5 = co_await sent_since(back_from);
    EXPECT_EQ(got5, expected);
  });
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const std::size_t named = log_lines_with(fmt::format("[g1] 第{}期结算未能告知", issues[i]));
    EXPECT_EQ(named, i < issues.size() - kTold ? 1u : 0u) << issues[i];
  }
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A bill of five parts, the run stopped after its first or second part was
// answered: started again, the group hears the parts after them, then the
// announcement and the opening; no answered part again.
TEST_F(RestartAfterADrawE2eTest, AStopBetweenThePartsOfABillRepeatsNoAnsweredPart) {
  constexpr int kPlayers = 130;  // a bill of five parts of thirty lines
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  for (int p = 0; p < kPlayers; ++p) {
    ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u" + std::to_string(p), "玩家" + std::to_string(p), 1000, "op",
                                    "后台", "后台"));
  }

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(queued_flow(), memory);
    std::int64_t drawn_at = kNoon;
    const std::vector<int> stops = {1, 2};
    for (const int answered : stops) {
      SCOPED_TRACE(::testing::Message() << "stopped after part " << answered);
      const std::int64_t issue = store::get_game_config(*db, "R:g1")->current_issue;
      for (int p = 0; p < kPlayers; ++p) {
        const std::string uid = "u" + std::to_string(p);
        auto placed = store::place_bet(*db, "R:g1", uid, "玩家" + std::to_string(p), "单", 100, issue,
                                       "m" + std::to_string(issue) + uid, "", "R:g1");
        EXPECT_TRUE(placed) << placed.error().full();
      }
      const std::size_t seen = co_await sent_count();
      paused = std::make_shared<std::atomic<bool>>(false);
      RoundFlow stopped = queued_flow();
      stopped.sleeper = std::make_shared<PausesThenEndless>(answered - 1, paused);
      drawn_at += kInterval;
      co_await clock_at(drawn_at + 1);
      co_await turn_of(stopped, memory);
      co_await until_paused();
      std::vector<std::string> before_the_stop;
      for (int i = 1; i <= answered; ++i) before_the_stop.push_back(fmt::format("part {}/5", i));
      const auto got6 = co_await sent_since(seen);
      EXPECT_EQ(got6, before_the_stop);

      const std::size_t restarted = co_await sent_count();
      co_await clock_at(drawn_at + 3);
      memory = LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060};
      co_await turn_and_send(queued_flow(), memory);
      std::vector<std::string> after;
      for (int i = answered + 1; i <= 5; ++i) after.push_back(fmt::format("part {}/5", i));
      after.push_back(draw_of(issue));
      after.push_back("image");
      after.push_back("open");
      const auto got7 = co_await sent_since(restarted);
      EXPECT_EQ(got7, after);
    }
  });
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A stop between the writes that open the next issue (its round locked
// before the draw): nothing of the opening is stored, and after the
// restart the room is open on that issue and takes a bet.
TEST_F(RestartAfterADrawE2eTest, AStopWhileTheNextIssueOpensLeavesTheRoomOpenAfterTheRestart) {
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  config.lock_before_sec = 40;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 1000, "op", "后台", "后台"));

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(queued_flow(), memory);
    const std::int64_t issue = store::get_game_config(*db, "R:g1")->current_issue;
    RoundFlow stopped = queued_flow();
    int writes_stopped = 0;
    stopped.between_opening_writes = [&writes_stopped] {
      ++writes_stopped;
      throw std::runtime_error("stopped between the writes");
    };
    co_await clock_at(kNoon + kInterval - 30);
    co_await clock_pass(stopped);
    EXPECT_TRUE(store::get_game_config(*db, "R:g1")->betting_locked);
    co_await clock_at(kNoon + kInterval + 1);
    co_await turn_and_send(stopped, memory);
    EXPECT_GE(writes_stopped, 1);
    const GameConfig after_stop = store::get_game_config(*db, "R:g1").value();
    EXPECT_EQ(after_stop.current_issue, issue) << "no write of the opening kept";
    EXPECT_TRUE(after_stop.betting_locked);

    co_await clock_at(kNoon + kInterval + 3);
    memory = LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060};
    co_await turn_and_send(queued_flow(), memory);
    const GameConfig restarted = store::get_game_config(*db, "R:g1").value();
    EXPECT_EQ(restarted.current_issue, issue + 1);
    EXPECT_FALSE(restarted.betting_locked);
    const std::size_t handled_before = handled();
    co_await deliver(group_text("g1", "u1", "Ann", "单100"));
    co_await until_handled(handled_before + 1);
    EXPECT_EQ(store::round_bets(*db, "R:g1", issue + 1).value().size(), 1u) << "the room takes bets on it";
  });
  EXPECT_TRUE(testing::ledger_holds(*db));
}

}  // namespace
}  // namespace zelk
