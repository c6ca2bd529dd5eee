// Bets on a known result and draws that are not draws: the round flow with
// the lottery site failing or hanging, with a chat client that takes sends
// and never answers, and with history answers that must not be believed.
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "db/lottery_draws.h"
#include "db/players.h"
#include "db/rounds.h"
#include "handler/intake/bet_handler.h"
#include "handler/sends/group_send_queue.h"
#include "handler/rounds/round_countdown.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/round_timing.h"
#include "lottery/lottery_loop.h"
#include "runtime/semaphore.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::FakeReply;
using testing::FakeRequest;
using namespace std::chrono_literals;

class RoundGuardTest : public testing::RoundFlowTest {
 protected:
  // The flow of the running program: its own send queue and step permit;
  // the send pauses on a sleeper of their own, so that only the test moves
  // the clock the lock is judged by.
  RoundFlow queued_flow() {
    RoundFlow f = flow();
    f.sleeper = pauses;
    f.sends = sends;
    f.steps = steps;
    return f;
  }
  LotteryLoopDeps loop_deps() {
    return LotteryLoopDeps{.app = app,
                           .db = db,
                           .lottery = lottery,
                           .sleeper = pauses,
                           .clock = time,
                           .tick = make_round_tick(queued_flow())};
  }
  std::int64_t queued_tick(const LotteryState& s, std::int64_t cursor) {
    std::int64_t out = cursor;
    run([&]() -> awaitable<void> {
      auto ticking = lottery_round_tick(queued_flow(), lottery->source(), s, cursor);
      out = co_await std::move(ticking);
    });
    return out;
  }
  void clock_pass() {
    run([&]() -> awaitable<void> {
      auto pass = round_clock_pass(queued_flow());
      co_await std::move(pass);
    });
  }
  void clock_to(std::int64_t unix_secs) {
    const auto target = std::chrono::system_clock::time_point(std::chrono::seconds(unix_secs));
    if (target > time->now()) time->advance(target - time->now());
  }
  // A bet as the router hands it over, judged at the clock's now.
  ChatActions bet(const std::string& text) {
    ChatMessage m;
    m.conversation_id = "R:a";
    m.sender = "u1";
    m.sender_name = "Ann";
    m.text = text;
    m.server_id = "m" + std::to_string(++messages);
    const GameConfig config = store::get_game_config(*db, "R:a").value();
    return bet_message_actions(*db, *voids, lottery->state(), lottery->source(), m, config, now_secs());
  }
  static bool is_lottery(const FakeRequest& r) { return r.target.find("/api/ssc/") != std::string::npos; }

  static constexpr std::int64_t kNoonTime = kNoon;
  static std::string draw_time_text(std::int64_t at) { return local_time(at); }
  // A history answer of the queryHistoryList form holding `draws`
  // (issue, code), newest first, each drawn 180 s after the one before.
  static FakeReply history(const std::vector<std::tuple<std::int64_t, std::string>>& draws, std::int64_t noon_issue);

  std::shared_ptr<ManualTime> pauses = std::make_shared<ManualTime>();
  std::shared_ptr<GroupSendQueue> sends = std::make_shared<GroupSendQueue>();
  std::shared_ptr<Semaphore> steps = std::make_shared<Semaphore>(1);
  int messages = 0;
};

// ---- the lock comes on time, and no bet goes on an issue past its lock ----

enum class Outage { kSiteFailing, kSiteHanging, kChatHanging };

class RoundGuardOutageTest : public RoundGuardTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(RoundGuardOutageTest, OnlyABetBeforeTheLockIsStoredAndTheLockComesOnTime) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "Ann", 1000);
  // The last good answer: issue 500 drawn, 501 draws in 70 s (lead 40).
  const LotteryState s = draw(500, "3,5,7", 70);
  const std::int64_t draw_at = now_secs() + 70;
  lottery->set_state(s);
  EXPECT_EQ(queued_tick(s, 499), 500);
  ASSERT_EQ(store::get_game_config(*db, "R:a")->current_issue, 501);

  const Outage outage = GetParam();
  answer = [outage](const FakeRequest& r) {
    if (is_lottery(r) && outage == Outage::kSiteFailing) return FakeReply{500, "{}"};
    if (is_lottery(r) && outage == Outage::kSiteHanging) return FakeReply{.hang = true};
    if (r.target == "/api/send" && outage == Outage::kChatHanging) return FakeReply{.hang = true};
    return FakeReply{200, "{}"};
  };
  if (outage != Outage::kChatHanging) {
    // The loop's turn asks the site; the answer fails or never comes.
    boost::asio::co_spawn(
        io,
        [deps = loop_deps()]() -> awaitable<void> { (void)co_await lottery_turn(deps, LotteryLoopMemory{500, 1060}); },
        boost::asio::detached);
  }

  // Second by second towards the draw and past it: the round clock's pass
  // (and, with the site well, the loop's tick with the same state).
  std::int64_t locked_at = kFarFutureSecs;
  std::vector<std::string> outcome;
  for (std::int64_t before = 60; before >= -25; --before) {
    clock_to(draw_at - before);
    clock_pass();
    if (outage == Outage::kChatHanging) {
      EXPECT_EQ(queued_tick(s, 500), 500);
    }
    if (locked_at == kFarFutureSecs && store::get_game_config(*db, "R:a")->betting_locked) locked_at = before;
    if (before == 50 || before == 20 || before == -23) {
      const ChatActions actions = bet("单100");
      outcome.push_back(actions.empty() ? "" : actions.front().text);
    }
  }
  EXPECT_EQ(locked_at, 40) << "the lock at the lead, on the clock";
  EXPECT_EQ(outcome, (std::vector<std::string>{"第501期下注：Ann 单100", "@Ann 本期已封盘，单100❌下注失败",
                                               "@Ann 本期已封盘，单100❌下注失败"}));
  const auto stored = store::round_bets(*db, "R:a", 501).value();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].amount, 100);
  EXPECT_EQ(rec.count_log("ok", "[群a] 第501期封盘"), 1u);
  EXPECT_EQ(sounds.size(), 1u);
  for (const char* mark : {"30", "20", "10"}) {
    EXPECT_EQ(rec.count_log("ok", std::string("[群a] 第501期封盘前") + mark + "秒提醒"), 1u) << mark;
  }
  EXPECT_EQ(lottery->state().draw_issue, 501) << "no answer changed the state";
  EXPECT_TRUE(testing::ledger_holds(*db));
}

INSTANTIATE_TEST_SUITE_P(Outages, RoundGuardOutageTest,
                         ::testing::Values(Outage::kSiteFailing, Outage::kSiteHanging, Outage::kChatHanging),
                         [](const ::testing::TestParamInfo<Outage>& info) {
                           switch (info.param) {
                             case Outage::kSiteFailing:
                               return std::string("SiteFailing");
                             case Outage::kSiteHanging:
                               return std::string("SiteHanging");
                             case Outage::kChatHanging:
                               return std::string("ChatSendsHanging");
                           }
                           return std::string();
                         });

// The queue keeps each group's order while another group's sends hang.
TEST_F(RoundGuardTest, AGroupWhoseSendsHangHoldsUpOnlyItself) {
  connect();
  game("R:a", "R:b");
  answer = [](const FakeRequest& r) {
    if (r.target != "/api/send") return FakeReply{200, "{}"};
    return json::parse(r.body).value("target", "") == "a" ? FakeReply{.hang = true} : FakeReply{200, "{}"};
  };
  run([&]() -> awaitable<void> {
    for (const char* text : {"one", "two", "three"}) {
      auto queued = queue_broadcast(queued_flow(), "R:a", text);
      co_await std::move(queued);
    }
    co_await chat.until([&]() { return chat.count("/api/send") == 4; });
  });
  std::vector<std::string> to_a;
  std::vector<std::string> to_b;
  for (const std::string& line : sent_lines()) (line.starts_with("a|") ? to_a : to_b).push_back(line);
  EXPECT_EQ(to_a, std::vector<std::string>{"a|text|one"});
  EXPECT_EQ(to_b, (std::vector<std::string>{"b|text|one", "b|text|two", "b|text|three"}));
}

// ---- answers that are not draws ----

FakeReply RoundGuardTest::history(const std::vector<std::tuple<std::int64_t, std::string>>& draws, std::int64_t noon_issue) {
  json list = json::array();
  for (const auto& [issue, code] : draws) {
    const std::int64_t at = kNoonTime + (issue - noon_issue) * 180;
    list.push_back({{"preDrawIssue", issue},
                    {"preDrawCode", code},
                    {"preDrawTime", draw_time_text(at)},
                    {"firstNum", code.empty() || code[0] < '0' || code[0] > '9' ? 0 : code[0] - '0'},
                    {"sumNum", 0}});
  }
  const json body = {{"success", true}, {"code", 200}, {"result", {{"list", list}}}};
  return FakeReply{200, body.dump()};
}

TEST_F(RoundGuardTest, NothingIsSettledOnANonDrawAndTheNextRealDrawSettles) {
  struct Shape {
    const char* name;
    std::vector<std::tuple<std::int64_t, std::string>> bad;
  };
  const std::vector<Shape> shapes = {
      {"placeholder code", {{501, "-,-,-,-,-"}, {500, "1,1,1,1,1"}}},
      {"half a placeholder", {{501, "3,-,7,-,-"}, {500, "1,1,1,1,1"}}},
      {"issue far ahead", {{1501, "2,2,2,2,2"}, {500, "1,1,1,1,1"}}},
      {"issue going backwards", {{495, "2,2,2,2,2"}, {494, "1,1,1,1,1"}}},
      {"too many numbers", {{501, "2,2,2,2,2,2,2,2,2,2,2,2"}, {500, "1,1,1,1,1"}}},
  };
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "Ann", 1000);
  const LotteryLoopDeps deps = loop_deps();
  LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
  auto turn_with = [&](FakeReply reply) {
    answer = [reply](const FakeRequest&) { return reply; };
    run([&]() -> awaitable<void> {
      LotteryTurn t = co_await lottery_turn(deps, memory);
      memory = t.memory;
      co_await sends->until_idle();
    });
  };
  turn_with(history({{500, "1,1,1,1,1"}}, 500));
  ASSERT_EQ(memory.settled_cursor, 500);
  std::int64_t issue = 501;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Each shape stands for the answers around the draw of `issue`.
    std::vector<std::tuple<std::int64_t, std::string>> bad;
    for (auto [i, code] : shape.bad) bad.emplace_back(i - 501 + issue, code);
    ASSERT_EQ(store::get_game_config(*db, "R:a")->current_issue, issue);
    ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "Ann", "单", 100, issue, "b" + std::to_string(issue), "", "R:a"));
    const std::size_t sent_before = sent_texts().size();

    // The answers come around the draw time of the issue.
    clock_to(kNoonTime + (issue - 500) * 180 + 5);
    turn_with(history(bad, 500));
    EXPECT_EQ(memory.settled_cursor, issue - 1);
    EXPECT_EQ(store::round_bets(*db, "R:a", issue).value().size(), 1u) << "neither settled nor given back";
    EXPECT_TRUE(store::find_draw(*db, 1060, std::get<0>(bad.front())).value() == std::nullopt ||
                std::get<0>(bad.front()) < issue)
        << "the non-draw is not stored";
    for (std::size_t i = sent_before; i < sent_texts().size(); ++i) {
      EXPECT_EQ(sent_texts()[i].find("退回"), std::string::npos) << sent_texts()[i];
      // Its bet list may go out: once its draw time has passed the issue is locked.
      if (sent_texts()[i].find("下注清单") != std::string::npos) continue;
      EXPECT_FALSE(sent_texts()[i].starts_with("第" + std::to_string(std::get<0>(bad.front())))) << sent_texts()[i];
    }

    // The real draw of the issue comes: the round is settled with it.
    turn_with(history({{issue, "3,3,3,3,3"}, {issue - 1, "1,1,1,1,1"}}, 500));
    EXPECT_EQ(memory.settled_cursor, issue);
    EXPECT_TRUE(store::round_bets(*db, "R:a", issue).value().empty());
    const auto rounds = store::list_rounds(*db, "R:a", 1).value();
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0].round_no, issue);
    EXPECT_EQ(rounds[0].banker_digits, "3,3,3,3,3");
    ++issue;
  }
  EXPECT_NEAR(store::player_score(*db, "R:a", "u1").value(), 1000 + 5 * 100 * 0.95, 1e-9) << "every round won, none lost";
  EXPECT_TRUE(testing::ledger_holds(*db));
  EXPECT_TRUE(rec.has_log("warn", "开奖期号倒退（第498期，已结算至第503期），本次结果不采用"));
}

// While the site lists the issue being drawn without its numbers, the next
// issue takes bets: it opens at once, once, and the draw settles its own
// round when its numbers come.
TEST_F(RoundGuardTest, APlaceholderOpensTheNextIssueAtOnce) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "Ann", 1000);
  const LotteryLoopDeps deps = loop_deps();
  LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
  auto turn_with = [&](FakeReply reply) {
    answer = [reply](const FakeRequest&) { return reply; };
    run([&]() -> awaitable<void> {
      LotteryTurn t = co_await lottery_turn(deps, memory);
      memory = t.memory;
      co_await sends->until_idle();
    });
  };
  turn_with(history({{500, "1,1,1,1,1"}}, 500));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "Ann", "单", 100, 501, "b501", "", "R:a"));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:a", true)) << "501 locked before its draw";
  const std::size_t before = sent_texts().size();

  clock_to(kNoonTime + 180 + 5);
  for (int i = 0; i < 2; ++i) turn_with(history({{501, "-,-,-,-,-"}, {500, "1,1,1,1,1"}}, 500));
  const std::vector<std::string> told = sent_texts();
  EXPECT_EQ(std::vector(told.begin() + static_cast<std::ptrdiff_t>(before), told.end()),
            std::vector<std::string>{std::string(kBettingOpens)});
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 502);
  EXPECT_FALSE(store::get_game_config(*db, "R:a")->betting_locked);
  const ChatActions taken = bet("双100");
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.front().text, "第502期下注：Ann 双100");

  turn_with(history({{501, "3,3,3,3,3"}, {500, "1,1,1,1,1"}}, 500));
  EXPECT_EQ(memory.settled_cursor, 501);
  EXPECT_TRUE(store::round_bets(*db, "R:a", 501).value().empty());
  EXPECT_EQ(store::round_bets(*db, "R:a", 502).value().size(), 1u);
  const std::vector<std::string> all = sent_texts();
  const auto openings = std::count(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), std::string(kBettingOpens));
  EXPECT_EQ(openings, 1) << "502 was open already";
  EXPECT_FALSE(store::get_game_config(*db, "R:a")->betting_locked);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// One stretch of answers of a site that misbehaves, after issue 500 was
// drawn at noon and seen 10 s later: an issue counts only when its draw time
// and the lottery's cadence allow it, and the real draws that follow are
// settled.
struct SiteAnswer {
  std::int64_t secs_after_noon;                                            // when it comes
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> draws;  // issue, code, drawn secs after noon
};
struct IssueCase {
  std::string name;
  std::vector<SiteAnswer> answers;
  std::int64_t believed;  // the newest issue believed after them
};

constexpr std::int64_t kLargestIssue = std::numeric_limits<std::int64_t>::max();

class RoundGuardIssueTest : public RoundGuardTest, public ::testing::WithParamInterface<IssueCase> {};

TEST_P(RoundGuardIssueTest, AnIssueCountsOnlyWhenItsTimeAndTheCadenceAllowIt) {
  const IssueCase& c = GetParam();
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "Ann", 1000);
  const LotteryLoopDeps deps = loop_deps();
  LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
  const std::int64_t noon = now_secs() - 10;
  auto turn_at = [&](std::int64_t secs_after_noon,
                     const std::vector<std::tuple<std::int64_t, std::string, std::int64_t>>& draws) {
    clock_to(noon + secs_after_noon);
    json list = json::array();
    for (const auto& [issue, code, at] : draws) {
      list.push_back({{"preDrawIssue", issue}, {"preDrawCode", code}, {"preDrawTime", draw_time_text(noon + at)}});
    }
    const FakeReply reply{200, json{{"result", {{"list", list}}}}.dump()};
    answer = [reply](const FakeRequest&) { return reply; };
    run([&]() -> awaitable<void> {
      LotteryTurn t = co_await lottery_turn(deps, memory);
      memory = t.memory;
      co_await sends->until_idle();
    });
  };
  turn_at(10, {{500, "1,1,1,1,1", 0}});
  ASSERT_EQ(store::get_game_config(*db, "R:a")->current_issue, 501);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "Ann", "单", 100, 501, "b501", "", "R:a"));

  for (const SiteAnswer& a : c.answers) turn_at(a.secs_after_noon, a.draws);
  EXPECT_EQ(lottery->state().pre_draw_issue, c.believed);
  EXPECT_EQ(memory.settled_cursor, c.believed);
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, c.believed + 1);
  for (const SiteAnswer& a : c.answers) {
    for (const auto& [issue, code, at] : a.draws) {
      if (issue > c.believed) {
        EXPECT_EQ(store::find_draw(*db, 1060, issue).value(), std::nullopt) << issue << " stored";
      }
    }
  }
  for (const std::string& text : sent_texts()) {
    EXPECT_FALSE(text.starts_with("第1500期") || text.starts_with("第" + std::to_string(kLargestIssue))) << text;
  }
  if (c.believed != 500) return;

  // The real draw of 501 comes: it settles the bet.
  turn_at(185, {{501, "3,3,3,3,3", 180}, {500, "1,1,1,1,1", 0}});
  EXPECT_EQ(memory.settled_cursor, 501);
  const auto rounds = store::list_rounds(*db, "R:a", 1).value();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].round_no, 501);
  EXPECT_EQ(rounds[0].banker_digits, "3,3,3,3,3");
  EXPECT_TRUE(store::round_bets(*db, "R:a", 501).value().empty());
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 502);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RoundGuardIssueTest,
    ::testing::Values(
        IssueCase{"ThousandAheadTwice",
                  {{20, {{1500, "7,1,3,0,0", 20}, {500, "1,1,1,1,1", 0}}},
                   {30, {{1500, "7,1,3,0,0", 20}, {500, "1,1,1,1,1", 0}}}},
                  500},
        IssueCase{"LargestIssueTwice",
                  {{20, {{kLargestIssue, "7,1,3,0,0", 20}, {500, "1,1,1,1,1", 0}}},
                   {30, {{kLargestIssue, "7,1,3,0,0", 20}, {500, "1,1,1,1,1", 0}}}},
                  500},
        IssueCase{"RealGapAfterAHalfHourOutage",
                  {{1810, {{510, "3,3,3,3,3", 1800}, {509, "2,2,2,2,2", 1620}, {500, "1,1,1,1,1", 0}}}},
                  510},
        IssueCase{"IssueGoingBackwards", {{20, {{490, "2,2,2,2,2", -1800}, {489, "1,1,1,1,1", -1980}}}}, 500}),
    [](const ::testing::TestParamInfo<IssueCase>& info) { return info.param.name; });

}  // namespace
}  // namespace zelk
