#include "lottery/lottery_loop.h"

#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/monitor_rooms.h"
#include "lottery/draw_timing.h"
#include "lottery/sim_fixture.h"
#include "runtime/sleeper.h"
#include "support/full_disk.h"
#include "support/net/fake_http_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace zelk {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using std::chrono::seconds;
using testing::kNoon;
using testing::kNoonIssue;
using testing::kToday;
using testing::kYesterday;
using namespace std::chrono_literals;

constexpr const char* kEmptyWarning = "拉取开奖失败: 历史列表为空，无法推算当前期";

std::chrono::system_clock::time_point at(std::int64_t unix_secs) {
  return std::chrono::system_clock::time_point(seconds(unix_secs));
}

class LotteryLoopTest : public testing::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    auto opened = Database::open(dir_ / "data" / "store.db");
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = *opened;
    deps_.app = recorder_.app();
    deps_.db = db_;
    deps_.lottery = client_for(url(2, 1060));
    deps_.sleeper = time_;
    deps_.clock = time_;
    deps_.tick = [this](LotterySource source, LotteryState state,
                        std::int64_t cursor) -> asio::awaitable<std::int64_t> {
      ticks_.emplace_back(state, cursor);
      ticked_codes_.push_back(source.code);
      recorder_.app().emit("test:tick", json::object());
      co_return state.pre_draw_issue;
    };
  }

  LotteryTurn turn(LotteryLoopMemory memory) {
    LotteryTurn out;
    run([&]() -> asio::awaitable<void> { out = co_await lottery_turn(deps_, memory); });
    return out;
  }

  // The loop's clock and the site's at `unix_secs` (the loop's only goes on).
  void clocks_at(std::int64_t unix_secs) {
    const auto target = at(unix_secs);
    if (target > time_->now()) time_->advance(target - time_->now());
    control("/_sim/clock", {{"now", unix_secs * 1000}});
  }
  // A new clock for the loop at `unix_secs`, and the site's there.
  void restart_clock(std::int64_t unix_secs) {
    time_ = std::make_shared<ManualTime>(at(unix_secs));
    deps_.sleeper = time_;
    deps_.clock = time_;
    control("/_sim/clock", {{"now", unix_secs * 1000}});
  }

  void backfill(std::int64_t now = kNoon) {
    run([&]() -> asio::awaitable<void> { co_await backfill_recent_draws(deps_.app, db_, deps_.lottery, now); });
  }

  std::size_t stored(std::int64_t lot_code) {
    auto draws = store::list_draws(*db_, lot_code, 500);  // the store's largest page
    EXPECT_TRUE(draws) << draws.error().full();
    return draws ? draws->size() : 0;
  }

  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
  testing::RecordingApp recorder_{App::create(io_.get_executor(), AppPaths{})};
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>(at(kNoon + 10));
  std::vector<std::pair<LotteryState, std::int64_t>> ticks_;
  std::vector<std::uint32_t> ticked_codes_;  // the lottery of each tick's source
  LotteryLoopDeps deps_{.app = recorder_.app()};
};

TEST_F(LotteryLoopTest, ATurnPublishesTheNewestDrawAndTicksOnce) {
  // Settled up to the issue before the site's newest: a draw far past the
  // known ones would not be believed at first sight.
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1060});
  const LotteryState state = deps_.lottery->state();
  EXPECT_EQ(state.lot_name, "澳门幸运5");
  EXPECT_EQ(state.server_time, "2024-03-10 12:00:10");
  EXPECT_EQ(state.pre_draw_issue, kNoonIssue);
  EXPECT_EQ(state.pre_draw_time, "2024-03-10 12:00:00");
  EXPECT_EQ(state.draw_issue, kNoonIssue + 1);
  EXPECT_EQ(state.draw_time, "2024-03-10 12:03:00");
  EXPECT_EQ(state.frequency_sec, 180);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].first, state);
  EXPECT_EQ(ticks_[0].second, kNoonIssue - 1);
  EXPECT_EQ(t.memory.settled_cursor, kNoonIssue);  // what the tick answered
  EXPECT_EQ(t.wait, 10s);                           // 170 s before the draw
  EXPECT_TRUE(recorder_.logs().empty());
  // Today, then yesterday; nothing else (no spec request: no ":9800").
  EXPECT_EQ(requested(), (std::vector<std::string>{"/api/ssc/queryHistoryList/1060/2024-03-10",
                                                   "/api/ssc/queryHistoryList/1060/2024-03-09"}));
  EXPECT_EQ(deps_.lottery->spec_tried_at(), kNoon + 10);
}

// Its form ignores the date: asking for yesterday would ask the same again.
TEST_F(LotteryLoopTest, ACategoryFiveSourceAsksOncePerTurnAndOncePerBackfill) {
  deps_.lottery->set_url(url(5, 1058));
  turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1058});
  EXPECT_EQ(requested(), std::vector<std::string>{"/api/hash/get28HistoryList/1058"});
  backfill();
  EXPECT_EQ(requested(), (std::vector<std::string>{"/api/hash/get28HistoryList/1058",
                                                   "/api/hash/get28HistoryList/1058"}));
  EXPECT_GT(stored(1058), 0u);
}

TEST_F(LotteryLoopTest, YesterdayAloneGivesTheStateSilently) {
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday}, {"status", 500}});
  turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060});
  EXPECT_EQ(deps_.lottery->state().pre_draw_time, "2024-03-09 23:57:00");
  EXPECT_TRUE(recorder_.logs().empty());
  EXPECT_EQ(ticks_.size(), 1u);
}

TEST_F(LotteryLoopTest, TodaysCopyOfAnIssueInBothDaysWins) {
  auto item = [](std::int64_t issue, const char* code) {
    return json{{"preDrawCode", code}, {"preDrawIssue", issue}, {"preDrawTime", "2024-03-10 00:00:00"}};
  };
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday},
         {"body", {{"result", json::array({item(100, "1,1,1,1,1")})}}}});
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kYesterday},
         {"body", {{"result", json::array({item(99, "3,3,3,3,3"), item(100, "2,2,2,2,2")})}}}});
  turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060});
  EXPECT_EQ(deps_.lottery->state().pre_draw_code, "1,1,1,1,1");
}

TEST_F(LotteryLoopTest, WhenNoDayGivesADrawTheWarningSaysWhatFailedAndWhere) {
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday}, {"status", 500}});
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kYesterday}, {"empty", true}});
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = 7, .last_code = 1060});
  EXPECT_EQ(t.wait, 10s);
  EXPECT_TRUE(ticks_.empty());
  const std::string base = deps_.lottery->source().base;
  EXPECT_EQ(recorder_.logs(),
            (std::vector<std::pair<std::string, std::string>>{
                {"warn", "拉取开奖失败: " + base + " 的 2024-03-10 开奖历史: queryHistoryList status: GET " + base +
                             "/api/ssc/queryHistoryList/1060/2024-03-10: 对方应答 HTTP 500（Internal Server Error）"}}));

  fault({{"path", "/api/ssc/queryHistoryList"}, {"garbage", true}, {"count", 2}});
  (void)turn(LotteryLoopMemory{.settled_cursor = 7, .last_code = 1060});
  auto logs = recorder_.logs();
  ASSERT_EQ(logs.size(), 2u);
  logs.erase(logs.begin());
  // Each day's failure says where and why, in the operator's words.
  EXPECT_EQ(logs[0].second, "拉取开奖失败: " + base + " 的 2024-03-10 开奖历史: parse queryHistoryList json: GET " + base +
                                "/api/ssc/queryHistoryList/1060/2024-03-10: 应答不是有效的 JSON（第 1 字节）；" + base +
                                " 的 2024-03-09 开奖历史: parse queryHistoryList json: GET " + base +
                                "/api/ssc/queryHistoryList/1060/2024-03-09: 应答不是有效的 JSON（第 1 字节）");
}

TEST_F(LotteryLoopTest, AnEmptyHistoryWarnsAndWaitsWithoutTheRoundFlow) {
  LotteryState before;
  before.pre_draw_issue = 42;
  deps_.lottery->set_state(before);
  fault({{"path", "/api/ssc/queryHistoryList"}, {"empty", true}, {"count", 2}});
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = 7, .last_code = 1060});
  EXPECT_EQ(t.wait, 10s);
  EXPECT_EQ(t.memory.settled_cursor, 7);
  EXPECT_TRUE(ticks_.empty());
  EXPECT_EQ(deps_.lottery->state(), before);
  EXPECT_EQ(recorder_.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", kEmptyWarning}}));
}

// The right keys with null values name no issue: an answer of only those
// held no draw, as an empty one, never one behind the cursor.
TEST_F(LotteryLoopTest, AnAnswerOfNullsHeldNoDraw) {
  const json nulls = {{"preDrawCode", nullptr}, {"preDrawIssue", nullptr}, {"preDrawTime", nullptr}};
  fault({{"path", "/api/ssc/queryHistoryList"}, {"body", {{"result", json::array({nulls, nulls})}}}, {"count", 2}});
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue, .last_code = 1060});
  EXPECT_TRUE(ticks_.empty());
  EXPECT_EQ(t.memory.settled_cursor, kNoonIssue);
  EXPECT_EQ(recorder_.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", kEmptyWarning}}));
}

TEST_F(LotteryLoopTest, AChangeOfLotteryMovesTheCursorAndBackfills) {
  deps_.lottery->set_url(url(2, 1058));
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = 3, .last_code = 1060});
  EXPECT_TRUE(recorder_.has_log("warn", "彩种已切换（1060 → 1058），重置结算游标，本期不回溯结算"));
  EXPECT_EQ(t.memory.last_code, 1058u);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].second, kNoonIssue);  // nothing older is settled
  EXPECT_TRUE(recorder_.has_log("ok", "已回填开奖历史 721 条（今/昨）"));
  EXPECT_GT(stored(1058), 0u);
  EXPECT_EQ(stored(1060), 0u);

  // Unchanged afterwards: no warning, no backfill.
  const std::size_t logs = recorder_.logs().size();
  turn(t.memory);
  EXPECT_EQ(recorder_.logs().size(), logs);
  EXPECT_EQ(requested().size(), 2u + 2u + 2u);
}

// The operator switches the lottery while the site is being asked: its
// answer belongs to the lottery left behind. Nothing of it is published,
// stored or ticked, and the old lottery's state is no longer answered; the
// next turn, soon, asks the new lottery and ticks with it.
TEST_F(LotteryLoopTest, ATurnWhoseLotteryIsSwitchedWhileItIsAskedIsDropped) {
  std::shared_ptr<LotteryClient> lottery = deps_.lottery;
  const std::string other = url(2, 1058);
  testing::FakeHttpServer site(io_.get_executor(), [&](const testing::FakeRequest&) {
    lottery->set_url(other);
    const json item{{"preDrawCode", "1,2,3,4,5"}, {"preDrawIssue", 500}, {"preDrawTime", "2024-03-10 12:00:00"}};
    return testing::FakeReply{.body = json{{"result", json::array({item})}}.dump()};
  });
  lottery->set_url(site.base_url() + "/lottery/2/1060");
  LotteryState before;
  before.pre_draw_issue = 499;
  before.draw_issue = 500;
  lottery->set_state(before, 1060);
  const LotteryTurn first = turn(LotteryLoopMemory{.settled_cursor = 499, .last_code = 1060});
  EXPECT_TRUE(ticks_.empty());
  EXPECT_EQ(first.memory.last_code, 1060u);
  EXPECT_EQ(first.memory.settled_cursor, 499);
  EXPECT_EQ(first.wait, 2s);
  EXPECT_EQ(lottery->state(), LotteryState{}) << "no issue of the old lottery takes a bet";
  EXPECT_EQ(stored(1058), 0u);
  EXPECT_EQ(stored(1060), 0u);
  EXPECT_TRUE(recorder_.logs().empty());

  const LotteryTurn second = turn(first.memory);
  EXPECT_EQ(second.memory.last_code, 1058u);
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticked_codes_, std::vector<std::uint32_t>{1058});
  EXPECT_EQ(ticks_.back().second, kNoonIssue);  // the new lottery's own issue
  EXPECT_EQ(lottery->state().lot_name, "澳门幸运28");
  EXPECT_EQ(lottery->state().pre_draw_issue, kNoonIssue);
  EXPECT_TRUE(recorder_.has_log("warn", "彩种已切换（1060 → 1058），重置结算游标，本期不回溯结算"));
  EXPECT_EQ(site.requests().size(), 1u) << "the old site is not asked again";
}

TEST_F(LotteryLoopTest, ABackfillKeepsItsLotteryThroughASwitch) {
  std::shared_ptr<LotteryClient> lottery = deps_.lottery;
  const std::string other = url(2, 1058);
  testing::FakeHttpServer site(io_.get_executor(), [&](const testing::FakeRequest& r) {
    lottery->set_url(other);
    const std::int64_t issue = r.target.ends_with(kToday) ? 600 : 599;
    const json item{{"preDrawCode", "1,2,3,4,5"}, {"preDrawIssue", issue}, {"preDrawTime", "2024-03-10 00:00:00"}};
    return testing::FakeReply{.body = json{{"result", json::array({item})}}.dump()};
  });
  lottery->set_url(site.base_url() + "/lottery/2/1060");
  backfill();
  EXPECT_EQ(site.requests().size(), 2u);  // both days from the site it started with
  EXPECT_EQ(stored(1060), 2u);
  EXPECT_EQ(stored(1058), 0u);
}

// A code whose count of numbers is not the lottery's is no draw: a
// placeholder of its issue (published and ticked without numbers), never
// stored, told once.
TEST_F(LotteryLoopTest, ACodeOfTheWrongLengthIsAPlaceholderOfItsIssue) {
  deps_.lottery->set_url(url(5, 1058));  // three numbers a draw
  std::vector<std::string> numbers(10000, "7");
  std::string huge;
  for (const std::string& n : numbers) huge += (huge.empty() ? "" : ",") + n;
  LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1058});
  ASSERT_EQ(deps_.lottery->state().pre_draw_issue, kNoonIssue);
  for (const std::string& code : {huge, std::string("1,2,3,4,5")}) {
    SCOPED_TRACE(code.size());
    const std::size_t ticks = ticks_.size();
    const std::size_t logs = recorder_.logs().size();
    for (int repeat = 0; repeat < 2; ++repeat) {
      control("/_sim/invent", {{"code", 1058}, {"ahead", 1}, {"numbers", code}});
      t = turn(t.memory);
    }
    const LotteryState state = deps_.lottery->state();
    EXPECT_EQ(state.pre_draw_issue, kNoonIssue + 1);
    EXPECT_EQ(state.pre_draw_code, "");
    EXPECT_EQ(state.first_num, 0);
    EXPECT_EQ(state.draw_issue, kNoonIssue + 2);
    EXPECT_EQ(ticks_.size(), ticks + 2) << "its issue is ticked as a placeholder";
    EXPECT_EQ(ticks_.back().first, state);
    auto all = recorder_.logs();
    ASSERT_EQ(all.size(), logs + (code == huge ? 1u : 0u)) << "told once for the issue";
    control("/_sim/invent", {{"code", 1058}, {"ahead", 1}, {"numbers", code}, {"count", 2}});
    backfill();
    EXPECT_EQ(store::find_draw(*db_, 1058, kNoonIssue + 1).value(), std::nullopt);
  }
  EXPECT_TRUE(recorder_.has_log("warn", fmt::format("开奖号码个数不对（第{}期应为3个号码），本次结果不采用", kNoonIssue + 1)));
}

// A draw whose numbers are not believed (its code against the site's own
// fields, a number out of range, a time that does not read) is published
// and ticked as a placeholder of its issue, with the next draw's time in
// place, told once, never stored, and asked again soon; the next answer that
// agrees gives it its one reading.
TEST_F(LotteryLoopTest, ADrawNotBelievedIsAPlaceholderTillAnAnswerAgrees) {
  deps_.lottery->set_url(url(2, 1058));  // three numbers a draw
  const std::string today = std::string("/api/ssc/queryHistoryList/1058/") + kToday;
  const LotteryTurn first = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1058});
  const LotteryState real = deps_.lottery->state();
  ASSERT_EQ(real.pre_draw_issue, kNoonIssue);
  time_->advance(181s);  // just after the next draw
  const std::int64_t issue = kNoonIssue + 1;
  auto answer = [&](json item) {
    const json newest_real = {{"preDrawCode", real.pre_draw_code}, {"firstNum", real.first_num},
                              {"preDrawIssue", real.pre_draw_issue}, {"sumNum", real.sum_num},
                              {"preDrawTime", real.pre_draw_time}};
    return json{{"result", json::array({std::move(item), newest_real})}};
  };
  auto item = [&](const std::string& code, json first, json sum, const std::string& time) {
    return json{{"preDrawCode", code}, {"firstNum", first}, {"preDrawIssue", issue}, {"sumNum", sum}, {"preDrawTime", time}};
  };
  const struct {
    json item;
    std::string told;
  } rows[] = {
      {item("2,1,1", 7, 27, "2024-03-10 12:03:00"),
       fmt::format("开奖号码2,1,1与第一球/和值(7/27)对不上（第{}期），本次结果不采用", issue)},
      {item("99999999999999999999,1,1", 0, 2, "2024-03-10 12:03:00"),
       fmt::format("开奖号码99999999999999999999,1,1超出0到9（第{}期），本次结果不采用", issue)},
      {item("2,1,1", 2, 4, "2024-13-10 12:03:00"),
       fmt::format("开奖时间2024-13-10 12:03:00无法识别（第{}期），本次结果不采用", issue)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.told);
    const std::size_t ticks = ticks_.size();
    fault({{"path", today}, {"body", answer(row.item)}, {"count", 3}});
    LotteryTurn t = turn(first.memory);
    t = turn(t.memory);
    EXPECT_EQ(t.wait, 2s) << "asked again soon";
    const LotteryState state = deps_.lottery->state();
    EXPECT_EQ(state.pre_draw_issue, issue);
    EXPECT_EQ(state.pre_draw_code, "");
    EXPECT_EQ(state.first_num, 0);
    EXPECT_EQ(state.sum_num, 0);
    EXPECT_EQ(state.pre_draw_time, "2024-03-10 12:03:00");
    EXPECT_EQ(state.draw_issue, issue + 1);
    EXPECT_EQ(state.draw_time, "2024-03-10 12:06:00") << "the next issue's draw is known";
    ASSERT_EQ(ticks_.size(), ticks + 2);
    EXPECT_EQ(ticks_.back().first, state);
    EXPECT_EQ(recorder_.count_log("warn", row.told), 1u);
    backfill(kNoon + 191);
    EXPECT_EQ(store::find_draw(*db_, 1058, issue).value(), std::nullopt);

    fault({{"path", today}, {"body", answer(item("2,1,1", 2, 4, "2024-03-10 12:03:00"))}});
    EXPECT_EQ(turn(t.memory).wait, 10s) << "the next draw is minutes away";
    const LotteryState agreed = deps_.lottery->state();
    EXPECT_EQ(agreed.pre_draw_code, "2,1,1");
    EXPECT_EQ(agreed.first_num, 2);
    EXPECT_EQ(agreed.sum_num, 4);
    EXPECT_EQ(ticks_.back().first, agreed);
  }
  std::size_t warnings = 0;
  for (const auto& [level, line] : recorder_.logs()) warnings += level == "warn" ? 1 : 0;
  EXPECT_EQ(warnings, std::size(rows)) << "each told once";
}

// Behind the cursor because today's request failed and only yesterday's
// answered: the log says what failed and where, and nothing changes.
TEST_F(LotteryLoopTest, OnlyYesterdaysAnswerBehindTheCursorTellsTodaysFailure) {
  LotteryState before;
  before.pre_draw_issue = kNoonIssue;
  deps_.lottery->set_state(before);
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday}, {"status", 500}});
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue, .last_code = 1060});
  EXPECT_EQ(t.wait, 10s);
  EXPECT_EQ(t.memory.settled_cursor, kNoonIssue);
  EXPECT_EQ(t.memory.anchor, std::nullopt);
  EXPECT_TRUE(ticks_.empty());
  EXPECT_EQ(deps_.lottery->state(), before);
  const std::string base = deps_.lottery->source().base;
  EXPECT_EQ(recorder_.logs(), (std::vector<std::pair<std::string, std::string>>{
                                  {"warn", "拉取开奖失败: " + base +
                                               " 的 2024-03-10 开奖历史: queryHistoryList status: GET " + base +
                                               "/api/ssc/queryHistoryList/1060/2024-03-10: 对方应答 HTTP 500（Internal "
                                               "Server Error）"}}));

  // Today's own answer behind the cursor still says so.
  const json older = {{"preDrawCode", "1,2,3,4,5"}, {"preDrawIssue", kNoonIssue - 5}, {"preDrawTime", "2024-03-10 11:45:00"}};
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday}, {"body", {{"result", json::array({older})}}}});
  (void)turn(LotteryLoopMemory{.settled_cursor = kNoonIssue, .last_code = 1060});
  EXPECT_TRUE(ticks_.empty());
  EXPECT_TRUE(recorder_.has_log(
      "warn", fmt::format("开奖期号倒退（第{}期，已结算至第{}期），本次结果不采用", kNoonIssue - 5, kNoonIssue)));
}

TEST_F(LotteryLoopTest, WhatEscapesTheTickIsLoggedAndTheCursorKept) {
  deps_.tick = [](LotterySource, LotteryState, std::int64_t) -> asio::awaitable<std::int64_t> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  const LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1060});
  EXPECT_EQ(t.memory.settled_cursor, kNoonIssue - 1);
  EXPECT_TRUE(recorder_.has_log("error", "开奖结算出错: boom"));
  EXPECT_EQ(t.wait, 10s);
}

TEST_F(LotteryLoopTest, TheCadenceUsesTheLockLeadOfTheTurnsSource) {
  std::vector<LotterySource> asked;
  deps_.max_lock_lead = [&](const LotterySource& s) {
    asked.push_back(s);
    return std::int64_t{40};
  };
  time_ = std::make_shared<ManualTime>(at(kNoon + 120));  // 60 s before 12:03:00
  deps_.sleeper = time_;
  deps_.clock = time_;
  EXPECT_EQ(turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060}).wait, 2s);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], deps_.lottery->source());
}

TEST_F(LotteryLoopTest, BackfillStoresEachDrawOnceAndTellsOnlyWhenItStored) {
  backfill();
  EXPECT_TRUE(recorder_.has_log("ok", "已回填开奖历史 721 条（今/昨）"));
  EXPECT_EQ(recorder_.events("data:changed").size(), 1u);

  const std::size_t events = recorder_.events().size();
  backfill();
  EXPECT_EQ(recorder_.events().size(), events);

  control("/_sim/draw", json{{"code", 1060}});
  backfill();
  EXPECT_TRUE(recorder_.has_log("ok", "已回填开奖历史 1 条（今/昨）"));
}

TEST_F(LotteryLoopTest, BackfillSkipsUnusableDrawsAndLogsFailedDates) {
  auto item = [](const char* code, std::int64_t issue, json first = 0, const char* time = "2024-03-10 00:00:00") {
    return json{{"preDrawCode", code}, {"preDrawIssue", issue}, {"firstNum", first}, {"preDrawTime", time}};
  };
  // Only issue 8 has a believable reading (its fields left out).
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kToday},
         {"body", {{"result", json::array({item("1,2,3,4,5", 0), item("  ", 9), item("4,5,6,7,8", 8),
                                           item("2,1,1,1,1", 7, 7), item("10,1,1,1,1", 6), item("1,2,3,4,5", 5, 1, ""),
                                           item("1,2,3", 4)})}}}});
  fault({{"path", std::string("/api/ssc/queryHistoryList/1060/") + kYesterday}, {"status", 500}});
  backfill();
  EXPECT_EQ(stored(1060), 1u);
  const LotteryDraw eight = store::find_draw(*db_, 1060, 8).value().value();
  EXPECT_EQ(eight.first_num, 4);
  EXPECT_EQ(eight.sum_num, 30) << "read from its code";
  EXPECT_EQ(recorder_.logs(), (std::vector<std::pair<std::string, std::string>>{
                                  {"warn", "回填开奖历史 2024-03-09 失败: queryHistoryList status: GET " +
                                               deps_.lottery->source().base +
                                               "/api/ssc/queryHistoryList/1060/2024-03-09: 对方应答 HTTP 500（Internal "
                                               "Server Error）"},
                                  {"ok", "已回填开奖历史 1 条（今/昨）"}}));
}

TEST_F(LotteryLoopTest, TheLoopBackfillsFirstThenTicksOncePerTurn) {
  start_lottery_loop(deps_);
  run([&]() -> asio::awaitable<void> {
    co_await recorder_.until([&] { return ticks_.size() >= 3; });
  });
  EXPECT_TRUE(recorder_.has_log("ok", "已回填开奖历史 721 条（今/昨）"));
  // The first turn has no change of lottery: the cursor starts at 0.
  EXPECT_EQ(ticks_[0].second, 0);
  EXPECT_EQ(ticks_[1].second, kNoonIssue);
  const auto sleeps = time_->sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], 10s);
}

// The newest draw shown an hour late, a day early or at the end of time for
// several answers in a row: never believed, never the anchor, the zone left
// as it was; the real draws are believed again as soon as they show.
TEST_F(LotteryLoopTest, AWrongTimeOnTheNewestDrawIsNeverBelieved) {
  const std::vector<json> faults = {{{"shiftMs", 3600 * 1000}}, {{"shiftMs", -86400 * 1000}},
                                    {{"time", "9999-12-31 23:59:59"}}, {{"shiftMs", 180 * 1000}}};
  for (const json& fault : faults) {
    SCOPED_TRACE(fault.dump());
    ticks_.clear();
    control("/_sim/reset", json::object());
    restart_clock(kNoon + 10);
    LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1060});
    const SiteClock clock = t.memory.site_clock.value();
    // Around the next draw: two answers before it and three after it carry the wrong time.
    clocks_at(kNoon + 176);
    t = turn(t.memory);
    json armed = fault;
    armed["count"] = 5;
    control("/_sim/retime", armed);
    for (const std::int64_t at : {kNoon + 178, kNoon + 179, kNoon + 181, kNoon + 183, kNoon + 185}) {
      clocks_at(at);
      t = turn(t.memory);
      EXPECT_EQ(t.memory.anchor->issue, kNoonIssue) << at;
      EXPECT_EQ(t.memory.anchor->draw_time, "2024-03-10 12:00:00") << "the anchor keeps its real time";
      EXPECT_EQ(t.memory.site_clock->zone_secs, clock.zone_secs) << at;
      EXPECT_NE(deps_.lottery->state().pre_draw_time, "9999-12-31 23:59:59");
    }
    clocks_at(kNoon + 187);
    t = turn(t.memory);
    EXPECT_EQ(deps_.lottery->state().pre_draw_issue, kNoonIssue + 1) << "the real draw, as soon as it shows";
    EXPECT_EQ(deps_.lottery->state().draw_time, "2024-03-10 12:06:00");
    for (const auto& [level, line] : recorder_.logs()) EXPECT_EQ(line.find("改以网站为准"), std::string::npos) << line;
  }
}

// A site that renumbers its whole history: after kStoryTurns answers that
// tell it the anchor gives way; until the first new draw the round flow keeps
// our numbering, that draw goes to the issue open after our newest, and the
// site's numbering goes on from there.
TEST_F(LotteryLoopTest, ARenumberedHistoryHandsItsFirstNewDrawToTheOpenIssue) {
  clocks_at(kNoon + 10);
  LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1060});
  ASSERT_EQ(ticks_.size(), 1u);
  control("/_sim/renumber", {{"by", 50}});
  for (int answer = 1; answer < kStoryTurns; ++answer) {
    clocks_at(kNoon + 10 + 10 * answer);
    t = turn(t.memory);
    EXPECT_EQ(ticks_.size(), 1u) << "not believed yet";
  }
  EXPECT_TRUE(recorder_.has_log("warn", fmt::format("开奖期号第{}期与开奖时间和间隔对不上，本次结果不采用", kNoonIssue + 50)));
  clocks_at(kNoon + 10 + 10 * kStoryTurns);
  t = turn(t.memory);
  EXPECT_TRUE(recorder_.has_log(
      "warn", fmt::format("开奖网站期号整体变更（第{}期现为第{}期），按网站期号继续", kNoonIssue, kNoonIssue + 50)));
  ASSERT_EQ(ticks_.size(), 2u);
  EXPECT_EQ(ticks_.back().first.pre_draw_issue, kNoonIssue) << "our numbering until the next draw";
  EXPECT_EQ(ticks_.back().first.draw_issue, kNoonIssue + 1);
  EXPECT_EQ(ticks_.back().first.draw_time, "2024-03-10 12:03:00");
  EXPECT_EQ(t.memory.anchor->issue, kNoonIssue + 50);

  clocks_at(kNoon + 181);
  t = turn(t.memory);
  ASSERT_EQ(ticks_.size(), 3u);
  const LotteryState handed = ticks_.back().first;
  EXPECT_EQ(handed.pre_draw_issue, kNoonIssue + 1) << "the open issue gets the new draw";
  EXPECT_EQ(handed.pre_draw_time, "2024-03-10 12:03:00");
  EXPECT_EQ(handed.draw_issue, kNoonIssue + 52) << "the site's numbering from here on";
  EXPECT_EQ(handed.draw_time, "2024-03-10 12:06:00");
  EXPECT_EQ(t.memory.settled_cursor, kNoonIssue + 51);

  clocks_at(kNoon + 191);
  t = turn(t.memory);
  EXPECT_EQ(ticks_.back().first.pre_draw_issue, kNoonIssue + 51);
  EXPECT_EQ(ticks_.back().second, kNoonIssue + 51) << "nothing left to settle";
  EXPECT_EQ(ticks_.back().first.pre_draw_code, handed.pre_draw_code);
}

// The renumbered history's first new draw comes while the disk is full: the
// loop's own copy under the site's issue is refused, told in the log; the
// turn after it hands the round flow that draw under the site's issue, and
// the round flow's tick (which stores every draw it is handed, as this one
// does) stores it once the disk has room again.
class LotteryLoopFullDiskTest : public LotteryLoopTest {
 protected:
  testing::FullDisk disk;  // before the store is opened (SetUp)
};

TEST_F(LotteryLoopFullDiskTest, ARenumberedDrawTheStoreRefusedIsStoredOnTheNextTurn) {
  deps_.tick = [this](LotterySource source, LotteryState state, std::int64_t) -> asio::awaitable<std::int64_t> {
    ticks_.emplace_back(state, 0);
    (void)store::insert_draw(*db_, source.code, state.pre_draw_issue, state.pre_draw_code, state.first_num,
                             state.sum_num, "", state.pre_draw_time);
    co_return state.pre_draw_issue;
  };
  clocks_at(kNoon + 10);
  LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = kNoonIssue - 1, .last_code = 1060});
  control("/_sim/renumber", {{"by", 50}});
  for (int answer = 1; answer <= kStoryTurns; ++answer) {
    clocks_at(kNoon + 10 + 10 * answer);
    t = turn(t.memory);
  }
  ASSERT_EQ(t.memory.anchor->issue, kNoonIssue + 50) << "the renumbering is believed";

  disk.fill(true);
  clocks_at(kNoon + 181);
  t = turn(t.memory);
  ASSERT_EQ(ticks_.back().first.pre_draw_issue, kNoonIssue + 1) << "the open issue gets the new draw";
  std::size_t refused = 0;
  for (const auto& [level, line] : recorder_.logs()) {
    if (level == "warn" && line.starts_with(fmt::format("第{}期开奖未能保存: ", kNoonIssue + 51))) ++refused;
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_LT(store::list_draws(*db_, 1060, 1).value().front().issue, kNoonIssue + 51);

  disk.fill(false);
  clocks_at(kNoon + 191);
  t = turn(t.memory);
  EXPECT_EQ(ticks_.back().first.pre_draw_issue, kNoonIssue + 51);
  const auto newest = store::list_draws(*db_, 1060, 1);
  ASSERT_TRUE(newest && !newest->empty());
  EXPECT_EQ(newest->front().issue, kNoonIssue + 51);
  EXPECT_EQ(newest->front().draw_time, "2024-03-10 12:03:00");
}

// A stored draw that the site's answers contradict (stored by a program
// that believed a wrong time): the answers that keep telling one story that
// stands on its own replace it, after a restart too.
TEST_F(LotteryLoopTest, AStoredDrawTheSiteContradictsGivesWay) {
  ASSERT_TRUE(store::insert_draw(*db_, 1060, kNoonIssue, "1,1,1,1,1", 1, 5, "单", "2024-03-10 13:00:00"));
  clocks_at(kNoon + 10);
  LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060});
  for (int answer = 1; answer < kStoryTurns; ++answer) {
    EXPECT_TRUE(ticks_.empty());
    clocks_at(kNoon + 10 + 2 * answer);
    t = turn(t.memory);
  }
  ASSERT_EQ(ticks_.size(), 1u);
  EXPECT_EQ(ticks_[0].first.pre_draw_issue, kNoonIssue);
  EXPECT_EQ(ticks_[0].first.pre_draw_time, "2024-03-10 12:00:00");
  EXPECT_EQ(ticks_[0].first.draw_time, "2024-03-10 12:03:00");
  EXPECT_TRUE(recorder_.has_log("warn", fmt::format("开奖网站连续{}次给出第{}期，改以网站为准", kStoryTurns, kNoonIssue)));
}

// A stand-in whose address holds ":9800": on a random loopback address, so
// that nothing else on the machine is in the way.
std::unique_ptr<testing::LotterySimProcess> start_spec_site() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string host = fmt::format("127.{}.{}.{}", random() % 250 + 1, random() % 250, random() % 250 + 1);
    try {
      return std::make_unique<testing::LotterySimProcess>(testing::LotterySimOptions{.host = host, .port = 9800});
    } catch (const std::exception&) {
      // taken or not bindable: another address
    }
  }
  return nullptr;
}

TEST_F(LotteryLoopTest, TheSpecRefreshRunsEveryFiveMinutesOnlyOnNinetyEightHundred) {
  auto spec_site = start_spec_site();
  if (!spec_site) GTEST_SKIP() << "no loopback address could take port 9800";
  const std::string base = spec_site->base_url();
  control_at(base, "/_sim/clock", {{"now", kNoon * 1000}});
  deps_.lottery->set_url(base + "/lottery/2/1060");

  // A code of 0 or an interval below 1 changes nothing; a code or category
  // past 32 bits is refused, said, rather than read as another lottery.
  struct Refused {
    json data;
    const char* said;  // nullptr: nothing
  };
  const Refused refused[] = {
      {{{"category", 5}, {"code", 0}, {"intervalSec", 60}}, nullptr},
      {{{"category", 5}, {"code", 1058}, {"intervalSec", 0}}, nullptr},
      {{{"category", 2}, {"code", 4294967296LL + 1058}, {"intervalSec", 60}},
       "开奖网站给出的彩种（分类 2，代码 4294968354）超出范围，已忽略"},
      {{{"category", 2}, {"code", -1058}, {"intervalSec", 60}},
       "开奖网站给出的彩种（分类 2，代码 -1058）超出范围，已忽略"},
      {{{"category", 4294967296LL + 5}, {"code", 1058}, {"intervalSec", 60}},
       "开奖网站给出的彩种（分类 4294967301，代码 1058）超出范围，已忽略"},
  };
  for (const Refused& r : refused) {
    control_at(base, "/_sim/spec", r.data);
    deps_.lottery->set_spec_tried_at(0);
    turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060});
    EXPECT_EQ(deps_.lottery->source().code, 1060u) << r.data;
    EXPECT_EQ(deps_.lottery->source().category, 2u) << r.data;
    if (r.said != nullptr) {
      EXPECT_EQ(recorder_.count_log("warn", r.said), 1u) << r.data;
    }
  }
  control_at(base, "/_sim/reset", json::object());
  control_at(base, "/_sim/clock", {{"now", kNoon * 1000}});

  // A new code: the same turn sees the change of lottery.
  control_at(base, "/_sim/spec", {{"category", 2}, {"code", 1058}, {"intervalSec", 60}, {"name", ""}});
  deps_.lottery->set_spec_tried_at(0);
  LotteryTurn t = turn(LotteryLoopMemory{.settled_cursor = 0, .last_code = 1060});
  const LotterySource s = deps_.lottery->source();
  EXPECT_EQ(s.code, 1058u);
  EXPECT_EQ(s.frequency_sec, 60);
  EXPECT_EQ(s.name, "澳门幸运5");  // an empty name keeps the old one
  EXPECT_TRUE(recorder_.has_log("warn", "彩种已切换（1060 → 1058），重置结算游标，本期不回溯结算"));
  EXPECT_EQ(ticks_.back().second, kNoonIssue);
  EXPECT_EQ(requested_at(base).front(), "/api/lottery/spec");

  auto spec_requests = [&] {
    const auto all = requested_at(base);
    return std::count(all.begin(), all.end(), "/api/lottery/spec");
  };
  time_->advance(299s);
  t = turn(t.memory);
  EXPECT_EQ(spec_requests(), 1);
  time_->advance(1s);
  t = turn(t.memory);
  EXPECT_EQ(spec_requests(), 2);

  // Without ":9800": never asked, but stamped all the same.
  deps_.lottery->set_url(url(2, 1060));
  const auto before = requested().size();
  turn(t.memory);
  EXPECT_EQ(deps_.lottery->spec_tried_at(), kNoon + 10 + 300);
  auto after = requested();
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(before), after.end(), "/api/lottery/spec"), 0);
}

// ---- The site's clock against ours, through the loop's turns ----

constexpr std::int64_t kSiteZoneSecs = 8 * 3600;  // the site writes its times in UTC+8
constexpr std::int64_t kOnTimeSecs = 10;           // how soon after a draw the next round must be handed on

// How the site behaves in a run.
struct SitePlan {
  std::int64_t every = 180;                      // seconds between draws
  std::optional<std::int64_t> early_issue{};     // drawn 25 s ahead of the cadence, which goes on from it
  std::optional<std::int64_t> skipped_issue{};   // never drawn: the issue after it is drawn at its time
  std::int64_t lag_secs = 0;                     // how far behind the first answers are
  int lagging_answers = 0;
  bool date_header = true;
  std::chrono::milliseconds slow{0};             // how long an answer takes after the site wrote it
  int two_code_answers = 0;                      // answers of each new draw that hold it twice
};

// A lottery site in the test's own process, on the real clock (the site's
// and the chat's), which is our monotonic one: issue k drawn every `every`
// seconds from the epoch, as the plan changes it; each answer the newest 30
// draws up to the site's clock (or up to a while before, while it lags), in
// the form that ignores the date, with the Date header of the moment it
// answers.
class FakeSite {
 public:
  FakeSite(SitePlan plan, std::int64_t real_start, std::shared_ptr<ManualTime> time)
      : plan_(plan), real_start_(real_start), time_(std::move(time)) {}

  std::int64_t real_ms() const {
    return real_start_ * 1000 +
           std::chrono::duration_cast<std::chrono::milliseconds>(time_->steady_now().time_since_epoch()).count();
  }
  std::int64_t real() const { return real_ms() / 1000; }
  // The real second of a moment of our monotonic clock.
  std::int64_t real_at(std::chrono::steady_clock::time_point at) const {
    return real_start_ + std::chrono::duration_cast<seconds>(at.time_since_epoch()).count();
  }

  // The real second of an issue's draw; none for one never drawn.
  std::optional<std::int64_t> drawn_at(std::int64_t issue) const {
    if (issue == plan_.skipped_issue) return std::nullopt;
    std::int64_t at = issue * plan_.every;
    if (plan_.early_issue && issue >= *plan_.early_issue) at -= 25;
    if (plan_.skipped_issue && issue > *plan_.skipped_issue) at -= plan_.every;
    return at;
  }
  std::int64_t newest_at(std::int64_t real) const {
    std::int64_t issue = real / plan_.every + 2;
    while (!drawn_at(issue) || *drawn_at(issue) > real) --issue;
    return issue;
  }
  static std::string code(std::int64_t issue) {
    return fmt::format("{},{},{}", issue * 7 % 10, (issue * 3 + 1) % 10, (issue * 5 + 2) % 10);
  }

  testing::FakeReply answer() {
    const std::int64_t now = real();
    const std::int64_t shown_at = answers_++ < plan_.lagging_answers ? now - plan_.lag_secs : now;
    const std::int64_t newest = newest_at(shown_at);
    json items = json::array();
    if (shown_[newest]++ < plan_.two_code_answers) {
      std::string copy = code(newest);
      copy[0] = static_cast<char>('0' + (copy[0] - '0' + 1) % 10);
      items.push_back(item(newest, copy));
    }
    for (std::int64_t issue = newest; items.size() < 30; --issue) {
      if (drawn_at(issue)) items.push_back(item(issue, code(issue)));
    }
    testing::FakeReply reply{.body = json{{"success", true}, {"code", 200}, {"message", ""}, {"result", items}}.dump()};
    if (plan_.date_header) reply.headers.emplace_back("Date", http_date(now));
    time_->advance(plan_.slow);
    return reply;
  }

 private:
  json item(std::int64_t issue, const std::string& numbers) const {
    const std::time_t t = static_cast<std::time_t>(*drawn_at(issue) + kSiteZoneSecs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return json{{"preDrawCode", numbers}, {"preDrawIssue", issue}, {"preDrawTime", text}};
  }
  static std::string http_date(std::int64_t secs) {
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
  }

  SitePlan plan_;
  std::int64_t real_start_;
  std::shared_ptr<ManualTime> time_;
  int answers_ = 0;
  std::map<std::int64_t, int> shown_;  // answers that held each newest issue
};

// One run of the loop against the site.
struct ClockRow {
  std::string name;
  SitePlan site{};
  std::int64_t wall_off = 0;                            // our wall clock less the real one at the start
  std::optional<std::pair<std::int64_t, std::int64_t>> step{};  // at a real second after the start, by
  std::int64_t lead = 40;                                // the rooms' lock lead
  const char* machine_zone = "Asia/Shanghai";
  std::int64_t calm_after = 0;  // real seconds after the start from which each next round is handed on on time
  std::vector<std::int64_t> early_rounds{};  // issues whose round may be placed early
  std::int64_t run = 900;                    // real seconds
};

// What one tick was handed, and when.
struct Handed {
  std::int64_t real = 0;
  std::int64_t wall = 0;
  std::int64_t wall_off = 0;
  LotteryState state;
};

class SiteClockLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { testing::use_test_time_zone(); }

  // The loop from a start at a real second, through row.run seconds; every
  // tick's state is kept.
  void run_row(const ClockRow& row, std::int64_t real_start) {
    ::setenv("TZ", row.machine_zone, 1);
    ::tzset();
    time_ = std::make_shared<ManualTime>(at(real_start + row.wall_off));
    site_.emplace(row.site, real_start, time_);
    wall_off_ = row.wall_off;
    testing::FakeHttpServer server(io_.get_executor(), [this](const testing::FakeRequest&) { return site_->answer(); });
    auto opened = Database::open(dir_ / fmt::format("run{}", ++runs_) / "store.db");
    ASSERT_TRUE(opened) << opened.error().full();
    auto made = LotteryClient::create();
    ASSERT_TRUE(made);
    (*made)->set_url(server.base_url() + "/lottery/5/1058");
    LotteryLoopDeps deps{.app = recorder_.app(), .db = *opened, .lottery = *made, .sleeper = time_, .clock = time_};
    deps.tick = [this](LotterySource, LotteryState state, std::int64_t) -> asio::awaitable<std::int64_t> {
      handed_.push_back(Handed{.real = site_->real(),
                               .wall = std::chrono::duration_cast<seconds>(time_->now().time_since_epoch()).count(),
                               .wall_off = wall_off_,
                               .state = state});
      co_return state.pre_draw_issue;
    };
    deps.max_lock_lead = [lead = row.lead](const LotterySource&) { return lead; };
    bool stepped = false;
    run([&]() -> asio::awaitable<void> {
      LotteryLoopMemory memory{.last_code = 1058};
      co_await backfill_recent_draws(deps.app, deps.db, deps.lottery, site_->real() + wall_off_);
      while (site_->real() < real_start + row.run) {
        LotteryTurn turn = co_await lottery_turn(deps, memory);
        memory = turn.memory;
        const std::int64_t until = site_->real_ms() + std::chrono::milliseconds(turn.wait).count();
        if (row.step && !stepped && (real_start + row.step->first) * 1000 <= until) {
          time_->advance(std::chrono::milliseconds((real_start + row.step->first) * 1000 - site_->real_ms()));
          time_->step_wall(seconds(row.step->second));
          wall_off_ += row.step->second;
          stepped = true;
        }
        time_->advance(std::chrono::milliseconds(std::max<std::int64_t>(until - site_->real_ms(), 0)));
      }
    });
    check(row, real_start);
  }

  void check(const ClockRow& row, std::int64_t real_start) {
    const FakeSite& site = *site_;
    ASSERT_FALSE(handed_.empty());
    for (const Handed& h : handed_) {
      const LotteryState& s = h.state;
      SCOPED_TRACE(fmt::format("handed {} s after the start: {} {} / {} {}", h.real - real_start, s.pre_draw_issue,
                               s.pre_draw_code, s.draw_issue, s.draw_time));
      // No draw believed wrongly: a code the site drew and kept, and its time
      // on our clock with it while the site's clock vouches for the state.
      if (is_drawn_code(s.pre_draw_code)) {
        EXPECT_EQ(s.pre_draw_code, FakeSite::code(s.pre_draw_issue));
        const auto drawn = site.drawn_at(s.pre_draw_issue);
        ASSERT_TRUE(drawn && *drawn <= h.real) << "a draw the site has not made";
        if (!s.draw_time.empty()) {
          EXPECT_NEAR(site.real_at(drawn_at(s).value()), *drawn, 1);
        }
      }
      const auto next = parse_local(s.draw_time, "%Y-%m-%d %H:%M:%S");
      if (!next || *next - h.wall <= row.lead) continue;  // the round takes no bets
      // No round on a drawn issue, and none whose lock comes late.
      const auto due = site.drawn_at(s.draw_issue);
      if (!due) continue;
      EXPECT_GT(*due, h.real) << "a round open on a drawn issue";
      if (s.draw_issue != row.site.early_issue) {
        EXPECT_LE(*next - h.wall_off, *due + 1) << "placed late";
      }
    }
    // Each next real round handed on soon after the draw before it, at its time.
    const std::int64_t calm = real_start + row.calm_after;
    // An answer that takes long comes as much later.
    const std::int64_t slow = std::chrono::ceil<seconds>(row.site.slow).count();
    const std::int64_t end = real_start + row.run - kOnTimeSecs;
    for (std::int64_t issue = site.newest_at(calm); issue <= site.newest_at(end); ++issue) {
      const auto drawn = site.drawn_at(issue);
      if (!drawn || *drawn < calm || !site.drawn_at(issue + 1)) continue;
      const std::int64_t due = *site.drawn_at(issue + 1);
      // A round the early draw made lock early may take no bet at all; the
      // early draw's own came sooner than any answer could tell.
      if (std::find(row.early_rounds.begin(), row.early_rounds.end(), issue + 1) != row.early_rounds.end() ||
          issue + 1 == row.site.early_issue) {
        continue;
      }
      const auto on_time = std::find_if(handed_.begin(), handed_.end(), [&](const Handed& h) {
        const auto next = parse_local(h.state.draw_time, "%Y-%m-%d %H:%M:%S");
        if (h.state.draw_issue != issue + 1 || !next || *next - h.wall <= row.lead) return false;
        const std::int64_t placed = *next - h.wall_off;
        return h.real >= *drawn && h.real <= *drawn + kOnTimeSecs + slow && placed <= due + 1 && placed >= due - 1;
      });
      EXPECT_NE(on_time, handed_.end()) << "the round of issue " << issue + 1 << " not handed on on time";
    }
    if (HasFailure()) {
      std::string trace;
      for (const Handed& h : handed_) {
        trace += fmt::format("  {:>4} s: {} {} / {} {} (wall {:+})\n", h.real - real_start, h.state.pre_draw_issue,
                             h.state.pre_draw_code, h.state.draw_issue, h.state.draw_time, h.wall_off);
      }
      for (const auto& [level, line] : recorder_.logs()) trace += fmt::format("  [{}] {}\n", level, line);
      ADD_FAILURE() << "the run:\n" << trace;
    }
  }

  void run(std::function<asio::awaitable<void>()> body) { testing::run_async(io_, std::move(body)); }

  asio::io_context io_;
  testing::TempDir dir_;
  testing::RecordingApp recorder_{App::create(io_.get_executor(), AppPaths{})};
  std::shared_ptr<ManualTime> time_;
  std::optional<FakeSite> site_;
  std::int64_t wall_off_ = 0;
  int runs_ = 0;
  std::vector<Handed> handed_;
};

// Our clock off or stepping against the site's and the chat's, answers that
// take long, an issue given two codes, a draw that comes early, an issue
// never drawn: what the loop hands the rounds.
TEST_F(SiteClockLoopTest, TheRoundsFollowTheSitesClockWhateverOursDoes) {
  const std::int64_t start = kNoon + 10;  // a draw at kNoon + 180, its round open until kNoon + 140
  const std::int64_t minute_issue = (kNoon + 300) / 60;
  const std::vector<ClockRow> rows = {
      {.name = "our wall clock 3 min fast", .wall_off = 180},
      {.name = "our wall clock 3 min slow", .wall_off = -180},
      {.name = "a step 10 min back inside an open round", .step = std::pair{230, -600}},
      {.name = "a step 10 min forward inside an open round", .step = std::pair{230, 600}},
      // Locked until a draw seen coming out reads the site's clock again.
      {.name = "a step back without a Date header", .site = {.date_header = false}, .step = std::pair{230, -600},
       .calm_after = 530},
      {.name = "answers 14.5 s after their Date, a lead of 10 s", .site = {.slow = 14500ms}, .lead = 10},
      {.name = "each new draw twice with two codes in three answers", .site = {.two_code_answers = 3}},
      {.name = "a draw 25 s early: one round locks early",
       .site = {.every = 60, .early_issue = minute_issue},
       .early_rounds = {minute_issue + 1},
       .run = 600},
      {.name = "an issue never drawn: the rounds go on at the next", .site = {.every = 60, .skipped_issue = minute_issue},
       .run = 600},
  };
  for (const ClockRow& row : rows) {
    SCOPED_TRACE(row.name);
    handed_.clear();
    run_row(row, start);
  }
  EXPECT_EQ(recorder_.count_log("warn", "本机时钟跳变-600秒，开奖时间按网站时钟重新核对"), 2u);
  EXPECT_EQ(recorder_.count_log("warn", "本机时钟跳变+600秒，开奖时间按网站时钟重新核对"), 1u);
  // Each draw given two codes told once, naming both.
  std::string copy = FakeSite::code(kNoonIssue + 1);
  copy[0] = static_cast<char>('0' + (copy[0] - '0' + 1) % 10);
  EXPECT_EQ(recorder_.count_log("warn", fmt::format("开奖号码{}与{}同为第{}期，本次结果不采用", copy,
                                                    FakeSite::code(kNoonIssue + 1), kNoonIssue + 1)),
            1u);
}

// A machine west of the site started while the site's first answers lag:
// no round opens on a drawn issue, and the rounds go on once a draw seen
// coming out has told the zone.
TEST_F(SiteClockLoopTest, AGuessedZoneOpensNoDrawnIssue) {
  for (const char* zone : {"<+07>-7", "<-05>+5"}) {
    for (const std::int64_t minutes : {3, 15, 29}) {
      SCOPED_TRACE(fmt::format("{}, answers {} min behind", zone, minutes));
      handed_.clear();
      run_row(ClockRow{.name = "zone",
                       .site = {.lag_secs = minutes * 60, .lagging_answers = 3},
                       .machine_zone = zone,
                       .calm_after = 350,
                       .run = 1200},
              kNoon + 10);
    }
  }
}

struct PollCase {
  std::int64_t secs_before_draw;
  std::int64_t lock_lead;
  seconds want;
};

TEST(LotteryCadence, PollIntervalTable) {
  testing::use_test_time_zone();
  const PollCase cases[] = {
      {30, 40, 2s},   {45, 40, 2s},   {46, 40, 2s},  {60, 40, 2s},   {74, 40, 2s}, {75, 40, 10s}, {100, 40, 10s},
      {-20, 40, 2s},  {94, 60, 2s},   {95, 60, 10s}, {58, 60, 2s},   {57, 60, 10s}, {46, 60, 10s},
      {45, 60, 2s},
  };
  const std::int64_t draw = kNoon + 180;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} s before, lead {}", c.secs_before_draw, c.lock_lead));
    // A fraction of the current second is dropped.
    const auto now = at(draw - c.secs_before_draw) + 900ms;
    EXPECT_EQ(poll_interval_secs("  2024-03-10 12:03:00 ", c.lock_lead, 30, now), c.want);
  }
  for (const char* unreadable : {"", "  ", "2024-03-10 12:03", "soon"}) {
    EXPECT_EQ(poll_interval_secs(unreadable, 40, 30, at(kNoon)), 10s) << unreadable;
  }
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(poll_interval_secs("2024-03-10 12:03:00", min, 30, at(kNoon)), 10s);
}

TEST(LotteryState, BuiltFromTheNewestDraw) {
  testing::use_test_time_zone();
  LotterySource source = parse_lottery_url("http://h/lottery/5/10091");
  const FetchedDraw newest{"3,4,5", "单", " 2024-03-10 23:58:00 ", 77, 3, 12};
  LotteryState s = build_lottery_state(newest, source, kNoon);
  EXPECT_EQ(lottery_state_json(s).dump(),
            R"({"lot_name":"加拿大28","server_time":"2024-03-10 12:00:00","pre_draw_issue":77,"pre_draw_code":"3,4,5",)"
            R"("pre_draw_time":" 2024-03-10 23:58:00 ","first_num":3,"sum_num":12,"draw_issue":78,)"
            R"("draw_time":"2024-03-11 00:01:30","server_time_offset_ms":0,"frequency_sec":210})");
  FetchedDraw unreadable = newest;
  unreadable.draw_time = "2024/03/10";
  EXPECT_EQ(build_lottery_state(unreadable, source, kNoon).draw_time, "");
}

class MaxLockLeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(dir_ / "data" / "store.db");
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = *opened;
  }
  void room(const std::string& id, bool enabled, std::int64_t lock_before) {
    MonitorRoom r;
    r.room_wxid = id;
    r.enabled = enabled;
    ASSERT_TRUE(store::upsert_room(*db_, r));
    auto config = store::get_game_config(*db_, id);
    ASSERT_TRUE(config);
    config->lock_before_sec = lock_before;
    ASSERT_TRUE(store::save_game_config(*db_, *config));
  }
  std::int64_t lead() {
    return max_lock_lead_secs(*db_, [](std::int64_t base) { return base + 5; });
  }
  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
};

TEST_F(MaxLockLeadTest, LargestLeadOfEnabledLotteryRooms) {
  EXPECT_EQ(lead(), 45);  // no rooms: the default lead, through the lead function
  room("g1@chatroom", true, 0);
  room("g2@chatroom#dice", true, 90);
  room("g3@chatroom", false, 120);
  EXPECT_EQ(lead(), 45);
  room("g4@chatroom", true, 20);
  room("g5@chatroom", true, 50);
  EXPECT_EQ(lead(), 55);
}

}  // namespace
}  // namespace zelk
