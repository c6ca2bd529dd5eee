// The operator switches the lottery while the old lottery's answer is on its
// way: the chat client and lottery site stand-ins as real processes, the
// intake placing the players' bets, the lottery loop's turns driving the
// round flow. The old lottery's answer is held by a site of its own that
// lets the switch land before it answers.
#include <map>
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
#include "handler/round_flow_fixture.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/told_marks.h"
#include "lottery/draw_history.h"
#include "lottery/sim_fixture.h"
#include "support/net/fake_http_server.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;
using testing::kToday;
using testing::kYesterday;

constexpr std::uint32_t kBehindCode = 1058;  // draws on the stand-in's own schedule
constexpr std::uint32_t kAheadCode = 1059;   // drew the issue the other one still takes bets on, 77 s before the switch

class LotterySwitchE2eTest : public testing::RoundFlowE2eFixture {
 protected:
  static std::string url_of(std::uint32_t code) { return sim_->base_url() + "/lottery/2/" + std::to_string(code); }

  // The stand-in reset, kAheadCode's schedule moved so that it draws issue
  // kNoonIssue + 1 at kNoon + 10 (every 180 s before and after it for two
  // hours), every clock at kNoon + 10, the listener and the intake up.
  awaitable<void> begin() {
    co_await site("/_sim/reset", json::object());
    const json long_ago = {{"now", (kNoon + 10 - 40 * kInterval) * 1000}};
    co_await site("/_sim/clock", long_ago);
    const json moved = {{"code", kAheadCode}};
    co_await site("/_sim/draw", moved);
    co_await clock_at(kNoon + 10);
    co_await start();
  }
  awaitable<void> turn() {
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
  }
  awaitable<void> bet(std::string text, std::size_t handled) {
    co_await deliver(group_text("g1", "u1", "Ann", text));
    co_await until_handled(handled);
  }
  awaitable<std::vector<std::string>> texts_since(std::size_t from) {
    const json all = co_await sent();
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].value("text", ""));
    co_return out;
  }
  // The history body the stand-in answers for `code` on `date` now.
  awaitable<std::string> history_body(std::uint32_t code, std::string date) {
    std::string url = fmt::format("{}/api/ssc/queryHistoryList/{}/{}", sim_->base_url(), code, date);
    auto answer = co_await http.get(std::move(url));
    EXPECT_TRUE(answer && answer->status == 200);
    co_return answer ? answer->body : std::string();
  }
  // Issue -> numbers of `code`'s own history of today and yesterday.
  awaitable<std::map<std::int64_t, std::string>> own_draws(std::uint32_t code) {
    std::map<std::int64_t, std::string> out;
    for (const char* date : {kToday, kYesterday}) {
      auto draws = co_await fetch_draw_history(lottery, parse_lottery_url(url_of(code)), date);
      EXPECT_TRUE(draws) << draws.error().full();
      if (!draws) continue;
      for (const FetchedDraw& d : *draws) out.emplace(d.issue, d.code);
    }
    co_return out;
  }

  // The switch from `from` to `to` while `from`'s answer is held: nothing of
  // `from` is stored, told or settled under `to`, no bet goes on an issue of
  // `from` meanwhile (one `to` may have drawn), the round left open is given
  // back, and `to`'s own rounds start and settle with its own draws.
  void switch_while_the_answer_is_held(std::uint32_t from, std::uint32_t to, std::int64_t to_draws_next_at) {
    monitor("g1", true);
    GameConfig config;
    config.room_wxid = "R:g1";
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    ASSERT_TRUE(store::adjust_score(*db, "R:g1", "u1", "Ann", 1000, "op", "后台", "后台"));
    RoundFlow flow{.ctx = ctx(),
                   .sleeper = flow_time,
                   .clock = flow_time,
                   .sound = [](std::string_view) {},
                   .reminders = std::make_shared<ReminderRegister>(),
                   .lottery_of_rounds = std::make_shared<RoundLottery>()};
    deps.tick = make_round_tick(flow);
    lottery->set_url(url_of(from));
    memory.last_code = from;
    std::int64_t old_issue = 0;
    std::int64_t new_issue = 0;

    run([&]() -> awaitable<void> {
      co_await begin();
      co_await turn();
      old_issue = lottery->state().draw_issue;
      EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, old_issue);
      co_await bet("单100", 1);
      EXPECT_EQ(store::round_bets(*db, "R:g1", old_issue).value().size(), 1u);

      // 77 s later the operator switches while the old lottery's answer is
      // on its way: its site answers only once the switch has landed.
      co_await clock_at(kNoon + 87);
      const std::string today = co_await history_body(from, kToday);
      const std::string yesterday = co_await history_body(from, kYesterday);
      std::shared_ptr<LotteryClient> client = lottery;
      const std::string new_url = url_of(to);
      testing::FakeHttpServer held(io.get_executor(), [&](const testing::FakeRequest& r) {
        client->set_url(new_url);
        return testing::FakeReply{.body = r.target.ends_with(kToday) ? today : yesterday};
      });
      lottery->set_url(held.base_url() + "/lottery/2/" + std::to_string(from));
      std::size_t seen = (co_await sent()).size();
      const LotteryLoopMemory before = memory;
      co_await turn();
      EXPECT_EQ(memory.settled_cursor, before.settled_cursor) << "the old lottery's turn is dropped";
      EXPECT_EQ(memory.last_code, from);
      EXPECT_EQ(lottery->state(), LotteryState{});
      const auto stored_under_new = store::list_draws(*db, to, 500).value();
      EXPECT_TRUE(stored_under_new.empty()) << stored_under_new.front().issue;
      const std::vector<std::string> while_held = co_await texts_since(seen);
      EXPECT_TRUE(while_held.empty()) << while_held.front();

      // A bet on the old lottery's open issue before the new one answered.
      co_await bet("单500", 2);
      const std::size_t open_bets = store::round_bets(*db, "R:g1", old_issue).value().size();
      EXPECT_EQ(open_bets, 1u) << "no bet on a known result";
      if (open_bets != 1u) co_return;  // a placed bet is not answered: nothing to wait for
      const json replies = co_await until_sent(seen + 1);
      EXPECT_EQ(replies[seen].value("text", ""), "@Ann 暂未获取到开奖期号，请稍后再试。");
      seen = replies.size();

      // The new lottery's first answer: the old round is given back, the
      // game moves to the new lottery's open issue and opens it as any
      // draw opens a round, nothing is settled.
      co_await clock_at(kNoon + 88);
      co_await turn();
      EXPECT_EQ(memory.last_code, to);
      new_issue = lottery->state().draw_issue;
      EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, new_issue);
      const std::vector<std::string> switched = co_await texts_since(seen);
      EXPECT_EQ(switched, (std::vector<std::string>{fmt::format("第{}期未结算的下注已退回（共100分）", old_issue),
                                                    std::string(kBettingOpens)}));
      EXPECT_EQ(read_told_marks(*db, "R:g1").value_or(ToldMarks{}).opening, new_issue);
      EXPECT_EQ(store::player_score(*db, "R:g1", "u1").value(), 1000);
      const std::map<std::int64_t, std::string> own = co_await own_draws(to);
      for (const LotteryDraw& d : store::list_draws(*db, to, 500).value()) {
        const auto it = own.find(d.issue);
        EXPECT_TRUE(it != own.end() && it->second == d.code) << "not the new lottery's draw: " << d.issue;
      }

      // The new lottery's round takes a bet and settles with its own draw.
      co_await bet("双100", 3);
      EXPECT_EQ(store::round_bets(*db, "R:g1", new_issue).value().size(), 1u);
      seen = (co_await sent()).size();
      co_await clock_at(to_draws_next_at + 1);
      co_await turn();
      const std::vector<std::string> next_round = co_await texts_since(seen);
      EXPECT_FALSE(next_round.empty());
      EXPECT_EQ(next_round.back(), kBettingOpens);
      const std::map<std::int64_t, std::string> own_after = co_await own_draws(to);
      const auto rounds = store::list_rounds(*db, "R:g1", 5).value();
      EXPECT_EQ(rounds.size(), 1u);
      if (!rounds.empty()) {
        EXPECT_EQ(rounds[0].round_no, new_issue);
        EXPECT_EQ(rounds[0].banker_digits, own_after.at(new_issue));
      }
    });

    EXPECT_NE(old_issue, 0);
    EXPECT_NE(new_issue, old_issue);
    EXPECT_EQ(rec.count_log("warn", fmt::format("彩种已切换（{} → {}），重置结算游标，本期不回溯结算", from, to)), 1u);
    EXPECT_TRUE(testing::ledger_holds(*db));
    for (const auto& [level, line] : rec.logs()) EXPECT_NE(level, "error") << line;
  }
};

TEST_F(LotterySwitchE2eTest, ToALotteryOneIssueAhead) {
  switch_while_the_answer_is_held(kBehindCode, kAheadCode, kNoon + 10 + kInterval);
}

TEST_F(LotterySwitchE2eTest, ToALotteryOneIssueBehind) {
  switch_while_the_answer_is_held(kAheadCode, kBehindCode, kNoon + kInterval);
}

}  // namespace
}  // namespace zelk
