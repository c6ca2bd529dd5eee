// Whole rounds end to end: the chat client stand-in and the lottery site
// stand-in as real processes, the listener and the intake placing the
// players' bets, the lottery loop's turns driving the round flow, a real
// store, and one manual clock for the loop, the flow and the site.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "db/score_transfer.h"
#include "handler/intake/bet_handler.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/told_marks.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "support/net/lottery_sim_process.h"
#include "util/time.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "handler/rounds/round_texts.h"
#include "game/round_rules.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;
using namespace std::chrono_literals;

std::string local_time_text(std::int64_t unix_secs) { return format_local(unix_secs, "%Y-%m-%d %H:%M:%S"); }

// What one message of the bot was, in short: "{target} {what}".
std::string describe(const json& sent) {
  const std::string target = sent.value("target", "");
  const std::string kind = sent.value("kind", "");
  const std::string text = sent.value("text", "");
  auto has = [&](const char* part) { return text.find(part) != std::string::npos; };
  std::string what = "other: " + text.substr(0, text.find('\n'));
  if (kind == "image") {
    what = "image";
  } else if (has("秒封盘——")) {
    what = "remind " + text.substr(text.find("还有") + 6, 2);
  } else if (text.starts_with("🔴")) {
    what = "banner";
  } else if (has("下注清单")) {
    what = "bet list";
  } else if (has("结算账单")) {
    what = "bill";
  } else if (has("未结算的下注已退回")) {
    what = "given back";
  } else if (has("本期作废如下")) {
    what = "voided";
  } else if (text == kBettingOpens) {
    what = "open";
  } else if (has("本期已封盘")) {
    what = kind + " locked";
  } else if (text.starts_with("第") && has("官方直播开奖网址")) {
    what = "draw";
  }
  return target + " " + what;
}

class RoundFlowE2eTest : public testing::RoundFlowE2eFixture {
 protected:
  RoundFlowE2eTest() {
    round_flow.emplace(RoundFlow{.ctx = ctx(),
                                 .sleeper = flow_time,
                                 .clock = flow_time,
                                 .sound = [this](std::string_view f) { sounds.emplace_back(f); },
                                 .reminders = std::make_shared<ReminderRegister>()});
    deps.tick = make_round_tick(*round_flow);
  }
  // One pass of the round clock, beside the loop.
  awaitable<void> clock_pass() {
    auto pass = round_clock_pass(*round_flow);
    co_await std::move(pass);
  }

  // The site reset, every clock at `unix_secs`, and start().
  awaitable<void> begin_at(std::int64_t unix_secs) {
    co_await site("/_sim/reset", json::object());
    co_await clock_at(unix_secs);
    co_await start();
  }
  // A bet text of `sender` in `group` with a message id of its own (a
  // delivery already seen in this process is dropped), handled to its end
  // as the `handled`-th event.
  awaitable<void> bet_as(std::string group, std::string sender, std::string name, std::string text,
                         std::string msg_id, std::size_t handled) {
    json message = group_text(group, sender, name, text);
    message["msgId"] = std::move(msg_id);
    co_await deliver(message);
    co_await until_handled(handled);
  }
  // One turn of the lottery loop; answers the pauses it made.
  awaitable<std::vector<Sleeper::Duration>> turn() {
    const std::size_t before = flow_time->sleeps().size();
    LotteryTurn t = co_await lottery_turn(deps, memory);
    memory = t.memory;
    const auto all = flow_time->sleeps();
    co_return std::vector<Sleeper::Duration>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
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

  void game(const std::string& room, const std::string& linked) {
    // The linked group has a configuration of its own, as it has once seen.
    if (!linked.empty()) {
      ASSERT_TRUE(store::get_game_config(*db, linked));
    }
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    config.linked_room = linked;
    ASSERT_TRUE(store::save_game_config(*db, config));
  }
  // g1's text names Ann and not Bob, g2's the other way round: each room of
  // a shared game hears of the bets made in it.
  static void expect_own_players_only(const std::string& g1_text, const std::string& g2_text) {
    EXPECT_NE(g1_text.find("Ann"), std::string::npos);
    EXPECT_EQ(g1_text.find("Bob"), std::string::npos);
    EXPECT_NE(g2_text.find("Bob"), std::string::npos);
    EXPECT_EQ(g2_text.find("Ann"), std::string::npos);
  }
  void fund(const std::string& player, const std::string& name, double points) {
    ASSERT_TRUE(store::adjust_score(*db, "R:g1", player, name, points, "op", "后台", "后台"));
  }

  std::optional<RoundFlow> round_flow;  // set by the constructor
  std::vector<std::string> sounds;
};

TEST_F(RoundFlowE2eTest, AWholeRoundOfAGameSharedByTwoRooms) {
  monitor("g1", true);
  monitor("g2", true);
  game("R:g1", "R:g2");
  fund("u1", "Ann", 1000);
  fund("u2", "Bob", 1000);
  const std::int64_t issue = kNoonIssue + 1;
  const std::int64_t draw_at = kNoon + kInterval;
  using Pauses = std::vector<Sleeper::Duration>;

  run(
      [&]() -> awaitable<void> {
        co_await begin_at(kNoon + 10);

        // The first turn after a start: the newest draw had no bets.
        Pauses p = co_await turn();
        EXPECT_EQ(p, (Pauses{600ms, 600ms, 300ms, 300ms}));
        const auto got1 = co_await sent_since(0);
        EXPECT_EQ(got1,
                  (std::vector<std::string>{"g1 draw", "g1 image", "g2 draw", "g2 image", "g1 open", "g2 open"}));
        std::size_t seen = co_await sent_count();

        co_await bet_as("g1", "u1", "Ann", "单100", "round-flow-ann", 1);
        co_await bet_as("g2", "u2", "Bob", "双50", "round-flow-bob", 2);
        EXPECT_EQ(store::round_bets(*db, "R:g1", issue).value().size(), 2u);

        // The countdown, seconds before the draw: reminders 30, 20 and 10
        // seconds before the lock.
        constexpr std::int64_t lead = kDefaultLockLeadSecs;
        const std::vector<std::pair<std::int64_t, std::vector<std::string>>> countdown = {
            {lead + 35, {}},
            {lead + 30, {"g1 remind 30", "g2 remind 30"}},
            {lead + 29, {}},
            {lead + 20, {"g1 remind 20", "g2 remind 20"}},
            {lead + 10, {"g1 remind 10", "g2 remind 10"}},
            {lead + 5, {}},
        };
        for (const auto& [before, expected] : countdown) {
          co_await clock_at(draw_at - before);
          p = co_await turn();
          EXPECT_EQ(p.size(), expected.size()) << before;
          const auto got2 = co_await sent_since(seen);
          EXPECT_EQ(got2, expected) << before;
          seen = co_await sent_count();
        }
        EXPECT_TRUE(sounds.empty());

        // A bet that reached the router before the lock and the store after it.
        const GameConfig before_lock = store::get_game_config(*db, "R:g1").value();
        co_await clock_at(draw_at - kDefaultLockLeadSecs);
        p = co_await turn();
        EXPECT_EQ(p, (Pauses{300ms, 300ms}));
        const auto got3 = co_await sent_since(seen);
        EXPECT_EQ(got3,
                  (std::vector<std::string>{"g1 banner", "g2 banner", "g1 bet list", "g2 bet list"}));
        const json lists = co_await sent();
        const std::string g1_list = lists[lists.size() - 2].value("text", "");
        const std::string g2_list = lists[lists.size() - 1].value("text", "");
        expect_own_players_only(g1_list, g2_list);
        EXPECT_EQ(sounds, std::vector<std::string>{"1.wav"});
        seen = co_await sent_count();

        co_await bet_as("g1", "u1", "Ann", "单50", "round-flow-late", 3);
        (void)co_await until_sent(seen + 1);
        const auto got4 = co_await sent_since(seen);
        EXPECT_EQ(got4, std::vector<std::string>{"g1 at_text locked"});
        ChatMessage raced;
        raced.conversation_id = "R:g2";
        raced.sender = "u2";
        raced.sender_name = "Bob";
        raced.text = "双100";
        raced.server_id = "raced-1";
        (void)bet_message_actions(*db, *voids, lottery->state(), lottery->source(), raced, before_lock,
                                  draw_at - 41);  // its clock test ran before the lock
        seen = co_await sent_count();

        co_await clock_at(draw_at - 30);
        p = co_await turn();
        EXPECT_TRUE(p.empty());
        const auto got5 = co_await sent_count();
        EXPECT_EQ(got5, seen) << "locked: no second lock";

        // The draw.
        co_await clock_at(draw_at + 1);
        p = co_await turn();
        EXPECT_EQ(p, (Pauses{600ms, 600ms, 600ms, 600ms, 300ms, 300ms}));
        const auto got6 = co_await sent_since(seen);
        EXPECT_EQ(got6,
                  (std::vector<std::string>{"g1 bill", "g1 draw", "g2 bill", "g2 draw", "g1 image", "g2 image",
                                            "g1 voided", "g1 open", "g2 open"}));
        const json all = co_await sent();
        const std::string g1_bill = all[seen].value("text", "");
        const std::string g2_bill = all[seen + 2].value("text", "");
        expect_own_players_only(g1_bill, g2_bill);
        EXPECT_EQ(all[seen + 6].value("text", ""), fmt::format("第{}期封盘后落子，本期作废如下：\n【Bob】双100 ❌", issue));
      });

  EXPECT_EQ(memory.settled_cursor, issue);
  const auto rounds = store::list_rounds(*db, "R:g1", 5).value();
  ASSERT_EQ(rounds.size(), 1u);
  EXPECT_EQ(rounds[0].round_no, issue);
  EXPECT_TRUE(store::round_bets(*db, "R:g1", issue).value().empty());
  for (const char* room : {"R:g1", "R:g2"}) {
    const GameConfig c = store::get_game_config(*db, room).value();
    EXPECT_EQ(c.current_issue, issue + 1) << room;
    EXPECT_FALSE(c.betting_locked) << room;
  }
  EXPECT_TRUE(testing::ledger_holds(*db));
  for (const char* mark : {"30", "20", "10"}) {
    EXPECT_EQ(rec.count_log("ok", fmt::format("[g1] 第{}期封盘前{}秒提醒", issue, mark)), 1u) << mark;
  }
  EXPECT_EQ(rec.count_log("ok", fmt::format("[g1] 第{}期封盘", issue)), 1u);
  for (const auto& [level, line] : rec.logs()) EXPECT_NE(level, "error") << line;
}

// The program was down over two draws: the rounds left open behind the
// newest draw are settled with their own draws, oldest first (one stored
// before the stop, one only in the site's history), and a round whose draw
// no history holds any more is refunded.
TEST_F(RoundFlowE2eTest, ARestartAcrossMissedDrawsLeavesNoStakeOpen) {
  monitor("g1", true);
  game("R:g1", "");
  fund("u1", "Ann", 1000);
  const std::int64_t newest = kNoonIssue;
  const std::int64_t lost = newest - 1000;  // two days back: beyond today and yesterday
  for (const std::int64_t round : {newest - 2, newest - 1, lost, newest, newest + 1}) {
    ASSERT_TRUE(store::place_bet(*db, "R:g1", "u1", "Ann", "单", 100, round, "m" + std::to_string(round), "", ""));
  }
  ASSERT_TRUE(store::insert_draw(*db, 1060, newest - 2, "1,2,3,4,5", 1, 15, "单", "2024-03-10 11:54:00"));
  ASSERT_TRUE(store::set_current_issue(*db, "R:g1", newest + 1));

  run(
      [&]() -> awaitable<void> {
        co_await begin_at(kNoon + 10);
        (void)co_await turn();
        const auto got7 = co_await sent_since(0);
        // The room is on the open issue already, but no mark says its
        // opening was told before the stop: it is told after the results.
        EXPECT_EQ(got7, (std::vector<std::string>{"g1 given back", "g1 bill", "g1 draw", "g1 bill", "g1 draw",
                                                  "g1 bill", "g1 draw", "g1 image", "g1 open"}));
        const json all = co_await sent();
        EXPECT_EQ(all[0].value("text", ""), fmt::format("第{}期未结算的下注已退回（共100分）", lost));
        EXPECT_TRUE(all[1].value("text", "").starts_with(fmt::format("第{}期", newest - 2)));
        EXPECT_TRUE(all[3].value("text", "").starts_with(fmt::format("第{}期", newest - 1)));
        EXPECT_TRUE(all[5].value("text", "").starts_with(fmt::format("第{}期", newest)));
      });

  const auto rounds = store::list_rounds(*db, "R:g1", 10).value();
  std::vector<std::int64_t> settled;
  for (const GameRound& r : rounds) settled.push_back(r.round_no);
  std::sort(settled.begin(), settled.end());
  EXPECT_EQ(settled, (std::vector<std::int64_t>{newest - 2, newest - 1, newest}));
  for (const GameRound& r : rounds) {
    if (r.round_no == newest - 2) {
      EXPECT_EQ(r.banker_digits, "1,2,3,4,5") << "the stored draw decides";
    }
  }
  EXPECT_TRUE(store::list_draws(*db, 1060, 500).value().size() > 2u) << "the history was fetched and stored";
  for (const std::int64_t round : {newest - 2, newest - 1, lost, newest}) {
    EXPECT_TRUE(store::round_bets(*db, "R:g1", round).value().empty()) << round;
  }
  EXPECT_EQ(store::round_bets(*db, "R:g1", newest + 1).value().size(), 1u) << "the open issue keeps its bet";
  EXPECT_TRUE(rec.has_log("warn", fmt::format("[g1] 第{}期开奖结果缺失，未结算的下注已退回（共100）", lost)));
  EXPECT_TRUE(testing::ledger_holds(*db));
  for (const auto& [level, line] : rec.logs()) EXPECT_NE(level, "error") << line;
}

// The lottery site answers 500 from 50 s before the draw until after it: the
// lock comes on the clock all the same, a bet after the draw time is refused,
// and once the site is back the round is settled with its own draw.
TEST_F(RoundFlowE2eTest, ALotteryOutageAcrossTheLockTime) {
  monitor("g1", true);
  game("R:g1", "");
  fund("u1", "Ann", 1000);
  const std::int64_t issue = kNoonIssue + 1;
  const std::int64_t draw_at = kNoon + kInterval;

  run(
      [&]() -> awaitable<void> {
        co_await begin_at(kNoon + 10);
        (void)co_await turn();
        co_await bet_as("g1", "u1", "Ann", "单100", "outage-ann", 1);

        // Each turn of the outage asks for two days.
        constexpr std::int64_t lead = kDefaultLockLeadSecs;
        const std::vector<std::int64_t> outage = {lead + 10, lead + 5, lead + 1, lead, lead - 10, -10, -23};
        const json fault = {{"path", "/api/ssc/queryHistoryList"}, {"status", 500}, {"count", 2 * outage.size()}};
        co_await site("/_sim/fault", fault);
        for (const std::int64_t before : outage) {
          co_await clock_at(draw_at - before);
          (void)co_await turn();
          co_await clock_pass();
          EXPECT_EQ(store::get_game_config(*db, "R:g1")->betting_locked, before <= lead) << before;
        }
        co_await bet_as("g1", "u1", "Ann", "双100", "outage-late", 2);
        const auto open = store::round_bets(*db, "R:g1", issue).value();
        EXPECT_EQ(open.size(), 1u) << "the bet after the draw time is not stored";

        // The site is back.
        co_await clock_at(draw_at + 30);
        (void)co_await turn();
      });

  EXPECT_EQ(memory.settled_cursor, issue);
  const auto rounds = store::list_rounds(*db, "R:g1", 5).value();
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ(rounds[0].round_no, issue);
  EXPECT_EQ(rounds[0].banker_digits, store::find_draw(*db, 1060, issue).value().value().code) << "settled with its draw";
  EXPECT_EQ(rec.count_log("ok", fmt::format("[g1] 第{}期封盘", issue)), 1u);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A site that draws every 60 s, though the kinds table says 180 s for the
// lottery: the draw time of the open issue comes from the history, so the
// lock comes before the real draw while the site fails from 50 s before it,
// and a bet after the real draw is refused.
class MinuteLotteryE2eTest : public RoundFlowE2eTest {
 protected:
  static void SetUpTestSuite() { start_site(std::chrono::seconds(60)); }
};

TEST_F(MinuteLotteryE2eTest, TheLockComesBeforeTheRealDrawAndNoBetAfterIt) {
  monitor("g1", true);
  game("R:g1", "");
  fund("u1", "Ann", 1000);
  const std::int64_t drawn = kNoon / 60;
  const std::int64_t draw_at = kNoon + 60;

  run(
      [&]() -> awaitable<void> {
        co_await begin_at(kNoon + 5);
        (void)co_await turn();
        EXPECT_EQ(lottery->state().draw_issue, drawn + 1);
        co_await bet_as("g1", "u1", "Ann", "单100", "minute-ann", 1);

        const json fault = {{"path", "/api/ssc/queryHistoryList"}, {"status", 500}, {"count", 1000}};
        co_await site("/_sim/fault", fault);
        std::optional<std::int64_t> locked_at;
        for (std::int64_t at = draw_at - kDefaultLockLeadSecs - 10; at <= draw_at + 10; ++at) {
          co_await clock_at(at);
          if ((at - draw_at) % 5 == 0) (void)co_await turn();
          co_await clock_pass();
          if (!locked_at && store::get_game_config(*db, "R:g1")->betting_locked) locked_at = at;
        }
        EXPECT_EQ(locked_at, std::optional<std::int64_t>(draw_at - kDefaultLockLeadSecs)) << "the lock at the lead before the real draw";

        co_await bet_as("g1", "u1", "Ann", "双100", "minute-late", 2);
        EXPECT_EQ(store::round_bets(*db, "R:g1", drawn + 1).value().size(), 1u) << "no bet after the real draw";

        co_await site("/_sim/reset", json::object());
        co_await clock_at(draw_at + 15);
        (void)co_await turn();
      });

  EXPECT_EQ(memory.settled_cursor, drawn + 1);
  const auto rounds = store::list_rounds(*db, "R:g1", 5).value();
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ(rounds[0].round_no, drawn + 1);
  EXPECT_EQ(rounds[0].banker_digits, store::find_draw(*db, 1060, drawn + 1).value().value().code);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// The operator sets the lottery 7 s into a minute, and sets it again 3 s
// before its draw: the round the setting lands in is opened as any other,
// its "🟢 开始下注🟢" told once and stored as told, and the draw after it
// settles and opens the next round.
TEST_F(MinuteLotteryE2eTest, TheFirstRoundAfterTheLotteryIsSetIsOpenedOnce) {
  monitor("g1", true);
  game("R:g1", "");
  fund("u1", "Ann", 1000);
  const std::int64_t open = kNoon / 60 + 1;
  const std::int64_t draw_at = kNoon + 60;
  const std::string url = sim_->base_url() + "/lottery/2/1060";
  memory.last_code = 1058;  // the lottery the loop followed before it was set

  std::size_t openings = 0;
  run(
      [&]() -> awaitable<void> {
        co_await begin_at(kNoon + 7);
        (void)co_await turn();
        EXPECT_EQ(store::get_game_config(*db, "R:g1")->current_issue, open);
        EXPECT_FALSE(store::get_game_config(*db, "R:g1")->betting_locked);
        co_await bet_as("g1", "u1", "Ann", "单100", "set-ann", 1);
        for (std::int64_t at = kNoon + 8; at <= draw_at - 3; ++at) {
          co_await clock_at(at);
          if (at == draw_at - 3) lottery->set_url(url);
          if (at % 5 == 2) (void)co_await turn();
          co_await clock_pass();
        }
        const json before_the_draw = co_await sent();
        for (const json& s : before_the_draw) openings += s.value("text", "") == kBettingOpens ? 1 : 0;
        co_await clock_at(draw_at + 2);
        (void)co_await turn();
      });

  EXPECT_EQ(openings, 1u);
  EXPECT_EQ(memory.settled_cursor, open);
  EXPECT_EQ(store::list_rounds(*db, "R:g1", 5).value().at(0).round_no, open) << "the bet of that round settled";
  const ToldMarks marks = read_told_marks(*db, "R:g1").value_or(ToldMarks{});
  EXPECT_EQ(marks.bill, open);
  EXPECT_EQ(marks.result, open);
  EXPECT_EQ(marks.opening, open + 1);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// The machine's clock runs 30 s behind the site's, and the site writes its
// draw times an hour ahead of the machine's zone. Until a draw is seen coming
// out the zone is a guess (a lagging answer would read the same), so the
// issue of the first answer never opens: neither locked with a banner nor
// listed. From the draw seen coming out the round clock follows the site's
// clock as its answers show it (their Date header, the new draw against its
// arrival), so the lock comes at the lead before the real draw and a bet
// after the real draw is refused.
TEST_F(RoundFlowE2eTest, TheRoundClockFollowsTheSitesClockAndZone) {
  monitor("g1", true);
  game("R:g1", "");
  fund("u1", "Ann", 1000);
  constexpr std::int64_t kBehind = 30;
  const std::int64_t seen = kNoonIssue + 1;        // the draw seen coming out
  const std::int64_t seen_at = kNoon + kInterval;  // on the site's clock
  const std::int64_t issue = seen + 1;
  const std::int64_t draw_at = seen_at + kInterval;
  // Ours at `site_secs` on the site's clock; the site's clock there.
  auto at_site = [&](std::int64_t site_secs) -> awaitable<void> {
    const auto target = std::chrono::system_clock::time_point(std::chrono::seconds(site_secs - kBehind));
    if (target > flow_time->now()) flow_time->advance(target - flow_time->now());
    const json body = {{"now", site_secs * 1000}};
    co_await site("/_sim/clock", body);
  };

  run(
      [&]() -> awaitable<void> {
        co_await site("/_sim/reset", json::object());
        const json offsets = {{"dateOffsetMs", 0}, {"timeOffsetMs", 3600 * 1000}};
        co_await site("/_sim/site-clock", offsets);
        co_await at_site(kNoon + 10 + kBehind);  // ours: the fixture's start
        co_await start();
        (void)co_await turn();
        EXPECT_EQ(lottery->state().draw_issue, seen);
        EXPECT_EQ(lottery->state().draw_time, "") << "a zone read from one answer is a guess";
        co_await bet_as("g1", "u1", "Ann", "单100", "zone-guessed", 1);
        EXPECT_TRUE(store::round_bets(*db, "R:g1", seen).value().empty()) << "no bet on a guess";

        // Turns close enough together to see the next draw come out.
        for (std::int64_t at = kNoon + 50; at <= seen_at + 5; at += 5) {
          co_await at_site(at);
          if (at % 10 == 5) (void)co_await turn();
          co_await clock_pass();
        }
        const auto told = co_await sent_since(0);
        EXPECT_EQ(std::count(told.begin(), told.end(), "g1 banner"), 0) << "the unopened round";
        EXPECT_EQ(std::count(told.begin(), told.end(), "g1 bet list"), 0) << "the unopened round";
        EXPECT_EQ(lottery->state().pre_draw_issue, seen);
        EXPECT_EQ(lottery->state().draw_time, local_time_text(draw_at - kBehind)) << "the real draw on our clock";
        EXPECT_EQ(lottery->state().server_time_offset_ms, (3600 + kBehind) * 1000);
        EXPECT_EQ(told.back(), "g1 open");
        co_await bet_as("g1", "u1", "Ann", "单100", "zone-ann", 2);
        EXPECT_EQ(store::round_bets(*db, "R:g1", issue).value().size(), 1u) << (co_await sent()).dump();

        std::optional<std::int64_t> locked_at;
        for (std::int64_t at = draw_at - 60; at <= draw_at + 8; ++at) {
          co_await at_site(at);
          if (at % 10 == 0 && at < draw_at) (void)co_await turn();  // the draw is not read yet
          co_await clock_pass();
          if (!locked_at && store::get_game_config(*db, "R:g1")->betting_locked) locked_at = at;
        }
        EXPECT_EQ(locked_at, std::optional<std::int64_t>(draw_at - kDefaultLockLeadSecs)) << "on the site's clock";
        co_await bet_as("g1", "u1", "Ann", "双100", "zone-late", 3);
        EXPECT_EQ(store::round_bets(*db, "R:g1", issue).value().size(), 1u) << "no bet after the real draw";
        co_await at_site(draw_at + 10);
        (void)co_await turn();
      });

  EXPECT_EQ(memory.settled_cursor, issue);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

}  // namespace
}  // namespace zelk
