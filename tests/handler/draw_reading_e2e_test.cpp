// One draw, one reading, end to end: the lottery site stand-in answers a
// draw whose numbers cannot be believed, through the lottery loop's turns
// and the round flow, with players betting through the chat client
// stand-in. The drawn issue takes no bet after its draw and is settled
// only against a reading that is told, the next issue opens on time, and
// the next real round settles on time.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/ledger_invariant.h"
#include "db/lottery_draws.h"
#include "db/players.h"
#include "db/rounds.h"
#include "db/score_transfer.h"
#include "game/round_rules.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/draw_texts.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_tick.h"
#include "lottery/lottery_loop.h"
#include "util/time.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;

constexpr std::uint32_t kLottery = 1058;  // three numbers a draw
constexpr const char* kRoom = "R:g1";
constexpr std::string_view kOpening = kBettingOpens;

std::string local_time_text(std::int64_t unix_secs) { return format_local(unix_secs, "%Y-%m-%d %H:%M:%S"); }

json history_item(std::int64_t issue, const std::string& code, json first, json sum, const std::string& time) {
  return {{"preDrawCode", code}, {"firstNum", std::move(first)}, {"preDrawIssue", issue},
          {"sumNum", std::move(sum)}, {"preDrawTime", time}};
}

// One answer the site gives for the issue just drawn.
struct ReadingRow {
  const char* what;
  std::string code;
  std::int64_t first_num;
  std::int64_t sum_num;
  bool time_reads;   // else "2024-03-10 25:03:00"
  const char* told;  // the operator's line, with the issue
  bool corrected;    // an answer that agrees comes before the next draw
};

void PrintTo(const ReadingRow& row, std::ostream* out) { *out << row.what; }

class DrawReadingE2eTest : public testing::RoundFlowE2eFixture, public ::testing::WithParamInterface<ReadingRow> {
 protected:
  DrawReadingE2eTest() {
    lottery->set_url(sim_->base_url() + "/lottery/2/" + std::to_string(kLottery));
    memory.last_code = kLottery;
    round_flow.emplace(RoundFlow{.ctx = ctx(),
                                 .sleeper = flow_time,
                                 .clock = flow_time,
                                 .sound = [](std::string_view) {},
                                 .reminders = std::make_shared<ReminderRegister>()});
    deps.tick = make_round_tick(*round_flow);
  }

  awaitable<void> turn() {
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
  }
  awaitable<void> clock_pass() {
    auto pass = round_clock_pass(*round_flow);
    co_await std::move(pass);
  }
  awaitable<void> bet_as(std::string sender, std::string name, std::string text, std::string msg_id,
                         std::size_t handled) {
    json message = group_text("g1", sender, name, text);
    message["msgId"] = std::move(msg_id);
    co_await deliver(message);
    co_await until_handled(handled);
  }
  // From `unix_secs` on, today's history is `items` (yesterday's stays the
  // site's own).
  awaitable<void> today_answers(json items, std::int64_t unix_secs) {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(unix_secs);
    const json fault = {{"path", fmt::format("/api/ssc/queryHistoryList/{}/{}", kLottery, testing::kToday)},
                        {"body", {{"result", std::move(items)}}},
                        {"count", 1000}};
    co_await site("/_sim/fault", fault);
  }
  // The chat texts sent since `from`.
  awaitable<std::vector<std::string>> texts_since(std::size_t from) {
    const json all = co_await sent();
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].value("text", ""));
    co_return out;
  }

  std::optional<GameRound> settled(std::int64_t issue) {
    for (const GameRound& r : store::list_rounds(*db, kRoom, 10).value()) {
      if (r.round_no == issue) return r;
    }
    return std::nullopt;
  }
  double score(const std::string& player) { return store::player_score(*db, kRoom, player).value(); }

  // The round of `issue` was settled by the first number of the code its
  // draw text tells, and that text (told once) is the round's own.
  void expect_told_as_settled(const std::vector<std::string>& texts, std::int64_t issue) {
    SCOPED_TRACE(issue);
    const std::optional<GameRound> round = settled(issue);
    ASSERT_TRUE(round);
    const std::int64_t first = first_number(round->banker_digits);
    EXPECT_TRUE(is_drawn_code(round->banker_digits)) << round->banker_digits;
    EXPECT_EQ(round->banker_amount, static_cast<double>(first));
    EXPECT_EQ(round->banker_hand, parity_word(first));
    const std::string head = fmt::format("第{}期\n\n", issue);
    std::vector<std::string> told;
    for (const std::string& t : texts) {
      if (t.starts_with(head) && t.find("结算账单") == std::string::npos) told.push_back(t);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].starts_with(format_draw_announcement(*round, draw_display_for(PlayKind::kOddEven, false))))
        << told[0];
    const LotteryDraw stored = store::find_draw(*db, kLottery, issue).value().value();
    EXPECT_EQ(stored.code, round->banker_digits);
    EXPECT_EQ(stored.first_num, first);
    EXPECT_EQ(stored.sum_num, sum_numbers(stored.code));
  }

  std::optional<RoundFlow> round_flow;  // set by the constructor
};

TEST_P(DrawReadingE2eTest, TheRoundsFollowTheOneReadingTold) {
  const ReadingRow& row = GetParam();
  monitor("g1", true);
  GameConfig config;
  config.room_wxid = kRoom;
  config.enabled = true;
  ASSERT_TRUE(store::save_game_config(*db, config));
  ASSERT_TRUE(store::adjust_score(*db, kRoom, "u1", "Ann", 1000, "op", "后台", "后台"));
  ASSERT_TRUE(store::adjust_score(*db, kRoom, "u2", "Bob", 1000, "op", "后台", "后台"));
  const std::int64_t drawn = kNoonIssue + 1;  // the issue whose numbers are not believed
  const std::int64_t next = drawn + 1;
  const std::int64_t drawn_at = kNoon + kInterval;
  const std::int64_t next_at = drawn_at + kInterval;
  const std::string told = fmt::format(fmt::runtime(row.told), drawn);
  const json bad = history_item(drawn, row.code, row.first_num, row.sum_num,
                                row.time_reads ? local_time_text(drawn_at) : "2024-03-10 25:03:00");
  const json agreed = history_item(drawn, "2,1,1", 2, 4, local_time_text(drawn_at));
  std::vector<std::string> texts;

  run([&]() -> awaitable<void> {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(kNoon + 10);
    co_await start();
    co_await turn();  // the newest draw had no bets: its text, and the drawn issue opens
    const LotteryState opened = lottery->state();
    EXPECT_EQ(opened.draw_issue, drawn);
    const json newest_real = history_item(opened.pre_draw_issue, opened.pre_draw_code, opened.first_num,
                                          opened.sum_num, opened.pre_draw_time);
    co_await bet_as("u1", "Ann", "单100", "ann-odd", 1);
    co_await bet_as("u2", "Bob", "双100", "bob-even", 2);
    EXPECT_EQ(store::round_bets(*db, kRoom, drawn).value().size(), 2u);
    co_await clock_at(drawn_at - kDefaultLockLeadSecs);
    co_await clock_pass();
    EXPECT_TRUE(store::get_game_config(*db, kRoom)->betting_locked);

    // The draw comes, its numbers not believed: the next issue opens at
    // once with its own draw time, the drawn one stays open and untold.
    const json bad_answer = json::array({bad, newest_real});
    co_await today_answers(bad_answer, drawn_at + 1);
    const json before_draw = co_await sent();
    co_await turn();
    const std::vector<std::string> at_draw = co_await texts_since(before_draw.size());
    EXPECT_EQ(at_draw, std::vector<std::string>{std::string(kOpening)});
    EXPECT_EQ(lottery->state().pre_draw_issue, drawn);
    EXPECT_EQ(lottery->state().pre_draw_code, "");
    EXPECT_EQ(lottery->state().draw_time, local_time_text(next_at));
    const GameConfig moved = store::get_game_config(*db, kRoom).value();
    EXPECT_EQ(moved.current_issue, next);
    EXPECT_FALSE(moved.betting_locked);

    // A bet after the draw goes on the next issue, never on the drawn one.
    co_await clock_at(drawn_at + 5);
    co_await bet_as("u1", "Ann", "单50", "ann-late", 3);
    EXPECT_EQ(store::round_bets(*db, kRoom, drawn).value().size(), 2u);
    EXPECT_EQ(store::round_bets(*db, kRoom, next).value().size(), 1u);

    // The same answer again: nothing more.
    co_await clock_at(drawn_at + 11);
    const json before_again = co_await sent();
    co_await turn();
    const std::vector<std::string> again = co_await texts_since(before_again.size());
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(store::find_draw(*db, kLottery, drawn).value(), std::nullopt);
    EXPECT_EQ(settled(drawn), std::nullopt);

    if (row.corrected) {
      // An answer that agrees settles the drawn issue at once.
      const json agreed_answer = json::array({agreed, newest_real});
      co_await today_answers(agreed_answer, drawn_at + 21);
      co_await turn();
      EXPECT_TRUE(settled(drawn).has_value());
      EXPECT_EQ(store::get_game_config(*db, kRoom)->current_issue, next) << "opened once";
    }

    // The next draw, believed: locked before it, settled on time.
    co_await clock_at(next_at - kDefaultLockLeadSecs);
    co_await clock_pass();
    EXPECT_TRUE(store::get_game_config(*db, kRoom)->betting_locked);
    const json next_draw = history_item(next, "3,4,5", 3, 12, local_time_text(next_at));
    const json next_answer = json::array({next_draw, row.corrected ? agreed : bad, newest_real});
    co_await today_answers(next_answer, next_at + 1);
    co_await turn();
    EXPECT_EQ(store::get_game_config(*db, kRoom)->current_issue, next + 1);
    texts = co_await texts_since(0);
  });

  expect_told_as_settled(texts, next);
  EXPECT_EQ(settled(next)->banker_digits, "3,4,5");
  if (row.corrected) {
    expect_told_as_settled(texts, drawn);
    EXPECT_EQ(settled(drawn)->banker_digits, "2,1,1");
    EXPECT_GT(score("u2"), 1000) << "双 won against 2";
    EXPECT_LT(score("u1"), 1000) << "单 lost against 2, whatever the site's first number said";
  } else {
    // Never believed: given back once the next draw came, never settled.
    EXPECT_EQ(settled(drawn), std::nullopt);
    EXPECT_EQ(store::find_draw(*db, kLottery, drawn).value(), std::nullopt);
    EXPECT_EQ(score("u2"), 1000);
    EXPECT_TRUE(rec.has_log("warn", fmt::format("[g1] 第{}期开奖结果缺失，未结算的下注已退回（共200）", drawn)));
  }
  EXPECT_TRUE(store::round_bets(*db, kRoom, drawn).value().empty());
  EXPECT_TRUE(store::round_bets(*db, kRoom, next).value().empty());
  EXPECT_EQ(rec.count_log("warn", told), 1u) << "told once";
  EXPECT_TRUE(testing::ledger_holds(*db));
  for (const auto& [level, line] : rec.logs()) EXPECT_NE(level, "error") << line;
}

INSTANTIATE_TEST_SUITE_P(
    Readings, DrawReadingE2eTest,
    ::testing::Values(
        ReadingRow{"CodeAndFieldsDisagree", "2,1,1", 7, 27, true,
                   "开奖号码2,1,1与第一球/和值(7/27)对不上（第{}期），本次结果不采用", true},
        ReadingRow{"ANumberOfTwentyDigits", "99999999999999999999,1,1", 0, 2, true,
                   "开奖号码99999999999999999999,1,1超出0到9（第{}期），本次结果不采用", true},
        ReadingRow{"AGarbageDrawTime", "2,1,1", 2, 4, false,
                   "开奖时间2024-03-10 25:03:00无法识别（第{}期），本次结果不采用", true},
        ReadingRow{"AWrongLengthCodeThatStays", "1,2,3,4,5", 1, 15, true,
                   "开奖号码个数不对（第{}期应为3个号码），本次结果不采用", false}),
    [](const ::testing::TestParamInfo<ReadingRow>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace zelk
