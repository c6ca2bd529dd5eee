#include "handler/rounds/round_tick.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "db/players.h"
#include "db/settings.h"
#include "handler/rounds/round_timing.h"
#include "handler/rounds/told_marks.h"
#include "handler/sends/group_send_queue.h"
#include "runtime/notifier.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_rooms.h"
#include "support/full_disk.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/monitor_rooms.h"
#include "db/rounds.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// The words of a plan, in field order, so that a failing row reads as the
// decision it got.
std::string plan_words(const RoomTickPlan& plan) {
  std::string words;
  auto add = [&words](bool on, const char* word) {
    if (!on) return;
    if (!words.empty()) words += ' ';
    words += word;
  };
  add(plan.settle, "settle");
  add(plan.tell_draw, "tell_draw");
  add(plan.open_next, "open_next");
  add(plan.shut_next, "shut_next");
  add(plan.tell_opening, "tell_opening");
  return words;
}

// One room's decision on plain facts. Every row starts from a game on issue
// 500, locked for its draw, with draw 500 just out and newer than the
// cursor, 501 next with time to bet; each changes only what it names. A
// next issue whose time cannot be told never takes bets (draw_takes_bets).
TEST(RoomTickPlanTest, ARoomIsSettledOpenedAndToldAsItsIssueAndTheDrawSay) {
  struct Case {
    const char* name;
    void (*change)(RoomTickFacts&);
    const char* plan;
  };
  const std::vector<Case> cases = {
      {"a draw on the room's issue", [](RoomTickFacts&) {}, "settle tell_draw open_next tell_opening"},
      {"a draw not newer than the cursor", [](RoomTickFacts& f) { f.unsettled = false; }, ""},
      {"no issue listed", [](RoomTickFacts& f) { f.newest = 0; }, ""},
      {"a draw, the next issue in its lock window already", [](RoomTickFacts& f) { f.next_takes_bets = false; },
       "settle tell_draw open_next"},
      {"a draw, the next draw time unsure",
       [](RoomTickFacts& f) {
         f.next_takes_bets = false;
         f.next_time_known = false;
       },
       "settle tell_draw open_next shut_next"},
      {"a draw, the game switched off", [](RoomTickFacts& f) { f.game_on = false; }, "open_next"},
      {"a draw, the game behind by issues", [](RoomTickFacts& f) { f.room_issue = 497; },
       "settle tell_draw open_next tell_opening"},
      {"a draw, the game never had an issue", [](RoomTickFacts& f) { f.room_issue = 0; },
       "settle tell_draw open_next tell_opening"},
      {"a draw after its placeholder opened the next issue",
       [](RoomTickFacts& f) {
         f.room_issue = 501;
         f.room_locked = false;
       },
       "settle tell_draw"},
      {"a placeholder for the room's issue", [](RoomTickFacts& f) { f.drawn = false; }, "open_next tell_opening"},
      {"a placeholder for an issue after the room's",
       [](RoomTickFacts& f) {
         f.drawn = false;
         f.room_issue = 499;
       },
       "open_next tell_opening"},
      {"a placeholder, the game never had an issue",
       [](RoomTickFacts& f) {
         f.drawn = false;
         f.room_issue = 0;
       },
       ""},
      {"a placeholder, the game on the next issue already",
       [](RoomTickFacts& f) {
         f.drawn = false;
         f.room_issue = 501;
         f.room_locked = false;
       },
       ""},
      {"a placeholder, the next draw time unsure",
       [](RoomTickFacts& f) {
         f.drawn = false;
         f.next_takes_bets = false;
         f.next_time_known = false;
       },
       "open_next shut_next"},
      {"a placeholder, the game switched off",
       [](RoomTickFacts& f) {
         f.drawn = false;
         f.game_on = false;
       },
       "open_next"},
      // After a restart the run before may have opened the next issue
      // without telling it; one it locked stays as it is.
      {"restart on the room's issue", [](RoomTickFacts& f) { f.resumed = true; },
       "settle tell_draw open_next tell_opening"},
      {"restart, the game on the next issue",
       [](RoomTickFacts& f) {
         f.resumed = true;
         f.room_issue = 501;
         f.room_locked = false;
       },
       "settle tell_draw tell_opening"},
      {"restart, the next issue locked",
       [](RoomTickFacts& f) {
         f.resumed = true;
         f.room_issue = 501;
       },
       "settle tell_draw"},
      {"restart, the game on the next issue inside its lock window",
       [](RoomTickFacts& f) {
         f.resumed = true;
         f.room_issue = 501;
         f.room_locked = false;
         f.next_takes_bets = false;
       },
       "settle tell_draw"},
      {"restart, the game on the next issue, switched off",
       [](RoomTickFacts& f) {
         f.resumed = true;
         f.room_issue = 501;
         f.room_locked = false;
         f.game_on = false;
       },
       ""},
      {"restart while a placeholder stands, the game on the next issue",
       [](RoomTickFacts& f) {
         f.resumed = true;
         f.drawn = false;
         f.room_issue = 501;
         f.room_locked = false;
       },
       "tell_opening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoomTickFacts facts{.room_issue = 500,
                        .room_locked = true,
                        .newest = 500,
                        .next = 501,
                        .drawn = true,
                        .unsettled = true,
                        .resumed = false,
                        .game_on = true,
                        .next_takes_bets = true,
                        .next_time_known = true};
    c.change(facts);
    EXPECT_EQ(plan_words(plan_room_tick(facts)), c.plan);
  }
}

class RoundTickTest : public testing::RoundFlowTest {
 protected:
  std::vector<Sleeper::Duration> pauses_since(std::size_t before) const {
    const auto all = time->sleeps();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::size_t stored_draws() { return store::list_draws(*db, 0, 500).value().size(); }
};

TEST_F(RoundTickTest, TheDrawGoesToTheStoreAndThePageAndANewOneMovesTheCursor) {
  game("R:a");
  const LotteryState s = draw(500, "3,5,7");
  EXPECT_EQ(tick(s, 499), 500);
  const auto draws = rec.events("lottery:draw");
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].text, R"({"direction":"单","draw_issue":501,"draw_time":")" + s.draw_time +
                               R"(","first_num":3,"pre_draw_code":"3,5,7","pre_draw_issue":500})");
  EXPECT_EQ(stored_draws(), 1u);
  EXPECT_EQ(store::list_draws(*db, 0, 1).value()[0].direction, "单");
  EXPECT_EQ(rec.events("data:changed").size(), 1u);
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 501);

  // The same draw again: offered to the store (kept once), shown, not settled.
  EXPECT_EQ(tick(s, 500), 500);
  EXPECT_EQ(rec.events("lottery:draw").size(), 2u);
  EXPECT_EQ(stored_draws(), 1u);
  EXPECT_EQ(rec.events("data:changed").size(), 1u);
}

// A tick handed the draw of a lottery the operator has switched away from
// since it was asked for: nothing of it is stored, shown, settled or told.
TEST_F(RoundTickTest, ATickOfALotteryLeftBehindDoesNothing) {
  connect();
  game("R:a");
  fund("R:a", "u1", "张三", 1000);
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 500));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a"));
  const LotterySource asked = lottery->source();
  lottery->set_url(chat.base_url() + "/lottery/2/1058");
  std::int64_t cursor = 0;
  run([&]() -> boost::asio::awaitable<void> {
    auto ticking = lottery_round_tick(flow(), asked, draw(500, "3,5,7"), 499);
    cursor = co_await std::move(ticking);
  });
  EXPECT_EQ(cursor, 499);
  EXPECT_EQ(store::list_draws(*db, 1058, 10).value().size(), 0u);
  EXPECT_EQ(store::list_draws(*db, 1060, 10).value().size(), 0u);
  EXPECT_TRUE(rec.events("lottery:draw").empty());
  EXPECT_TRUE(sent_lines().empty());
  EXPECT_EQ(store::round_bets(*db, "R:a", 500).value().size(), 1u);
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 500);
}

TEST_F(RoundTickTest, ADrawWithoutNumbersIsNoDraw) {
  connect();
  game("R:a");
  ASSERT_TRUE(store::set_betting_locked(*db, "R:a", true));
  for (const std::string code : {"", "   ", "\u3000"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(tick(draw(500, code), 499), 499);
  }
  EXPECT_EQ(stored_draws(), 0u);
  EXPECT_TRUE(sent_lines().empty());
  EXPECT_TRUE(store::get_game_config(*db, "R:a")->betting_locked) << "no settlement, so no opening";
  for (const auto& e : rec.events("lottery:draw")) EXPECT_EQ(e.payload.at("direction"), "");
  EXPECT_EQ(tick(draw(0, "1,2,3"), 0), 0) << "issue 0 is no draw either";
  EXPECT_EQ(stored_draws(), 0u);
}

// A draw that came out before the time it was expected at (and before the
// lock): the bets that reached the program after it are given back and
// listed as late bets; those that came before it are settled.
TEST_F(RoundTickTest, ABetThatArrivedAfterAnEarlyDrawIsVoided) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 500));
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  time->advance(1h);
  // The site, 3 minutes ahead of our clock, drew 500 at its 12:03:00, 2 s
  // before the state was built at our 12:00:02.
  LotteryState s = draw(500, "3,5,7");
  s.pre_draw_time = "2024-03-10 12:03:00";
  s.server_time = "2024-03-10 12:00:02";
  s.server_time_offset_ms = 180'000;
  s.built_at = time->steady_now() + 500ms;
  const auto drawn = *s.built_at - 2s;
  ASSERT_EQ(drawn_at(s), drawn);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a", drawn - 700ms));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "单", 100, 500, "m2", "", "R:a", drawn + 500ms));
  tick(s, 499);

  EXPECT_GT(store::player_score(*db, "R:a", "u1").value(), 1000) << "settled, and won";
  EXPECT_EQ(store::player_score(*db, "R:a", "u2").value(), 1000);
  EXPECT_TRUE(rec.has_log("warn", "封盘后落子作废：李四 单100"));
  const auto texts = sent_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "第500期封盘后落子，本期作废如下：\n【李四】单100 ❌"), texts.end());
  EXPECT_TRUE(testing::ledger_holds(*db));
}

TEST_F(RoundTickTest, ADrawWithoutBetsShowsTheDrawThenOpensTheNextIssue) {
  connect();
  set_setting("send_images", "0");
  game("R:a", "R:b");
  ASSERT_TRUE(store::set_play_kind(*db, "R:b", "混合"));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:a", true));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:b", true));
  tick(draw(500, "3,5,7"), 0);
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"a|text|第500期", "b|text|第500期", "a|text|" + std::string(kBettingOpens),
                                                    "b|text|" + std::string(kBettingOpens)}));
  const auto texts = sent_texts();
  EXPECT_EQ(texts[0],
            "第500期\n\n3️⃣ + 5️⃣ + 7️⃣ = 1️⃣5️⃣\n\n第一球 ➡ 3️⃣ 单\n\n"
            "官方直播开奖网址，点击进入可查询结果:https://lottery.example.com/lottery/2/1060");
  EXPECT_NE(texts[1].find("第一球 ➡ 3️⃣ 小"), std::string::npos) << "the linked room's own play kind";
  EXPECT_EQ(pauses_since(0), (std::vector<Sleeper::Duration>{600ms, 600ms, 300ms, 300ms}));
  for (const char* room : {"R:a", "R:b"}) {
    EXPECT_FALSE(store::get_game_config(*db, room)->betting_locked);
    EXPECT_EQ(store::get_game_config(*db, room)->current_issue, 501);
  }
}

TEST_F(RoundTickTest, ARoomOutsideTheRoundHearsNothingAndOnlyARunningGameIsSettled) {
  connect();
  game("R:on");
  game("R:off", "", 40, /*enabled=*/false);
  game("R:unmonitored");
  for (MonitorRoom r : store::list_rooms(*db).value()) {
    if (r.room_wxid != "R:unmonitored") continue;
    r.enabled = false;
    ASSERT_TRUE(store::upsert_room(*db, r));
  }
  ASSERT_TRUE(store::set_betting_locked(*db, "R:off", true));
  for (const char* room : {"R:on", "R:off", "R:unmonitored"}) fund(room, "u1", "张三", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:on", "u1", "张三", "单", 100, 500, "m1", "", ""));
  ASSERT_TRUE(store::set_current_issue(*db, "R:unmonitored", 500));
  ASSERT_TRUE(store::place_bet(*db, "R:unmonitored", "u1", "张三", "单", 100, 500, "m2", "", ""));

  set_setting("send_images", "0");
  tick(draw(500, "3,5,7"), 0);
  for (const std::string& line : sent_lines()) EXPECT_TRUE(line.starts_with("on|")) << line;
  EXPECT_EQ(store::list_rounds(*db, "R:on", 10).value().size(), 1u);
  EXPECT_TRUE(store::list_rounds(*db, "R:unmonitored", 10).value().empty());
  EXPECT_EQ(store::round_bets(*db, "R:unmonitored", 500).value().size(), 1u);
  EXPECT_FALSE(store::get_game_config(*db, "R:off")->betting_locked) << "a game switched off still opens the next issue";
  EXPECT_EQ(store::get_game_config(*db, "R:off")->current_issue, 501);
  EXPECT_EQ(store::get_game_config(*db, "R:unmonitored")->current_issue, 500);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

TEST_F(RoundTickTest, ASettledRoundOfASharedGameGoesBillThenDrawRoomByRoom) {
  connect();
  set_setting("send_images", "0");
  set_setting("bill_as_image", "1");
  game("R:a", "R:b");
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a"));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "双", 100, 500, "m2", "", "R:b"));
  voids->push("R:a", VoidedBet{"王五", "双", 150});

  tick(draw(500, "3,5,7"), 499);
  EXPECT_EQ(sent_lines(),
            (std::vector<std::string>{"a|image|", "a|text|第500期", "b|image|", "b|text|第500期",
                                      "a|text|第500期封盘后落子，本期作废如下：", "a|text|" + std::string(kBettingOpens),
                                      "b|text|" + std::string(kBettingOpens)}));
  EXPECT_EQ(sent_texts()[4], "第500期封盘后落子，本期作废如下：\n【王五】双150 ❌");
  EXPECT_EQ(pauses_since(0), (std::vector<Sleeper::Duration>{600ms, 600ms, 600ms, 600ms, 300ms, 300ms}));
  EXPECT_NEAR(store::player_score(*db, "R:a", "u1").value(), 1000 + 100 * 0.95, 1e-9);
  EXPECT_TRUE(store::round_bets(*db, "R:a", 500).value().empty());
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A client that hangs: a room whose queue has jobs waiting gets a settled
// round's job by its issue alone, its bill and announcement built from the
// store when their turn comes (a correction made meanwhile shows); the
// round after it, queued while that job is the newest waiting, is told by
// the same job. Each in order, once, and marked told.
TEST_F(RoundTickTest, RoundsQueuedBehindABacklogAreBuiltFromTheStoreWhenTheirTurnComes) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "张三", 1000);
  auto sends = std::make_shared<GroupSendQueue>(time);
  RoundFlow hung = flow();
  hung.sends = sends;
  Notifier answers;
  run([&]() -> awaitable<void> {
    sends->push(app, "R:a", {SendTag{}, {}, [&]() -> awaitable<void> { co_await answers.wait(); }});
    for (std::size_t i = 0; i < GroupSendQueue::kBacklogLimit; ++i) {
      sends->push(app, "R:a", {SendTag{}, {}, []() -> awaitable<void> { co_return; }});
    }
    for (const std::int64_t issue : {500, 501}) {
      EXPECT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, issue, "m" + std::to_string(issue), "", "R:a"));
      auto ticking = lottery_round_tick(hung, lottery->source(), draw(issue, "3,5,7"), issue - 1);
      co_await std::move(ticking);
    }
    EXPECT_TRUE(sent_texts().empty());
    EXPECT_EQ(sends->waiting("R:a"), GroupSendQueue::kBacklogLimit + 1) << "one job for both rounds";
    EXPECT_TRUE(store::resettle_round(*db, "R:a", 500, 4, "4,5,7", false));
    answers.notify();
    co_await sends->until_idle();
  });
  const std::string bill = "结算账单";
  EXPECT_EQ(sent_lines(), (std::vector<std::string>{"a|text|第500期                 " + bill, "a|text|第500期",
                                                    "a|text|第501期                 " + bill, "a|text|第501期"}));
  ASSERT_EQ(sent_texts().size(), 4u);
  EXPECT_NE(sent_texts()[0].find("张三 -100"), std::string::npos) << sent_texts()[0];
  EXPECT_NE(sent_texts()[1].find("第一球 ➡ 4️⃣ 双"), std::string::npos) << sent_texts()[1];
  EXPECT_NE(sent_texts()[2].find("张三 +95"), std::string::npos) << sent_texts()[2];
  const auto marks = read_told_marks(*db, "R:a");
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->bill, 501);
  EXPECT_EQ(marks->result, 501);
}

// What the store holds of a room decides what a tick tells it: the first
// tick after a start (cursor 0) repeats nothing the run before announced and
// opens no round that run locked, but tells what that run had not told yet
// of a draw it settled (its groups' marks say how far it came; without
// marks, nothing was told); a draw or a
// placeholder the room has not been through yet is told and opens the next
// issue once.
TEST_F(RoundTickTest, WhatATickTellsFollowsTheStoredStateOfTheRoom) {
  struct Case {
    const char* name;
    std::int64_t issue;   // the room's stored issue
    bool locked;          // its stored lock
    bool bet;             // a bet open on issue 500
    std::int64_t cursor;  // 0: the first tick since the start
    const char* code;     // of draw 500
    std::int64_t next_in; // seconds to the draw of 501 (lead 40)
    std::vector<std::string> told;
    bool locked_after;
    std::optional<ToldMarks> marks = std::nullopt;  // of the room, as the run before left them
    bool settled_before = false;                    // the run before settled a bet of issue 500
    bool time_unsure = false;                       // the state's draw_time "": the site's clock vouches for none
  };
  const char* const kCode = "3,5,7";
  // The draw before (499) told in full, its opening of 500 too.
  const ToldMarks kToldUpTo499{.result = 499, .trend = 499, .opening = 500};
  const char* const kPlaceholder = "-,-,-";
  const std::vector<Case> cases = {
      {"fresh store", 0, false, false, 0, kCode, 170, {"draw", "open"}, false},
      // A room without marks heard nothing of the draw, wherever its game is.
      {"restart mid-round, no marks", 501, false, false, 0, kCode, 100, {"draw", "open"}, false},
      {"restart right after the draw, no marks", 501, false, false, 0, kCode, 170, {"draw", "open"}, false},
      {"restart in the lock window, no marks", 501, true, false, 0, kCode, 20, {"draw"}, true},
      {"restart in the lock window before its lock, no marks", 501, false, false, 0, kCode, 20,
       {"draw", "banner", "bet list"}, true},
      {"a new draw while down", 500, true, true, 0, kCode, 170, {"bill", "draw", "open"}, false},
      {"a new draw while down, told inside the next lock window", 500, true, false, 0, kCode, 20,
       {"draw", "banner", "bet list"}, true},
      {"a new draw while down after its placeholder opened the next issue, no marks", 501, false, true, 0, kCode, 170,
       {"bill", "draw", "open"}, false},
      {"restart while a placeholder stands", 500, true, true, 0, kPlaceholder, 170, {"open"}, false},
      {"the next draw", 500, true, false, 499, kCode, 170, {"draw", "open"}, false},
      {"a placeholder opens the next issue", 500, true, true, 499, kPlaceholder, 170, {"open"}, false},
      {"a placeholder inside the next lock window", 500, true, false, 499, kPlaceholder, 30,
       {"banner", "bet list"}, true},
      {"the draw after its placeholder", 501, false, false, 499, kCode, 170, {"draw"}, false},
      {"the draw after its placeholder, with bets", 501, false, true, 499, kCode, 170, {"bill", "draw"}, false},
      {"the draw after its placeholder, the next issue locked by hand", 501, true, false, 499, kCode, 100, {"draw"},
       true},
      {"restart before the draw was told", 501, false, false, 0, kCode, 170, {"draw", "open"}, false, kToldUpTo499},
      {"restart after the draw text", 501, false, false, 0, kCode, 170, {"open"}, false,
       ToldMarks{.result = 500, .trend = 500, .opening = 500}},
      {"restart once all was told", 501, false, false, 0, kCode, 170, {}, false,
       ToldMarks{.result = 500, .trend = 500, .opening = 501}},
      {"restart before a settled round was told", 501, false, false, 0, kCode, 170, {"bill", "draw", "open"}, false,
       kToldUpTo499, true},
      {"restart after a settled round's bill", 501, false, false, 0, kCode, 170, {"draw", "open"}, false,
       ToldMarks{.bill = 500, .result = 499, .trend = 499, .opening = 500}, true},
      {"restart before the draw was told, in the next lock window", 501, false, false, 0, kCode, 20,
       {"draw", "banner", "bet list"}, true, kToldUpTo499},
      // A next issue whose time cannot be told never opens, and is neither
      // locked with a banner nor listed.
      {"the next draw, its time unsure", 500, true, false, 499, kCode, 170, {"draw"}, true, {}, false, true},
      {"a new draw while down, the next time unsure", 500, true, true, 0, kCode, 170, {"bill", "draw"}, true, {},
       false, true},
      {"a placeholder, the next time unsure", 500, false, true, 499, kPlaceholder, 170, {}, true, {}, false, true},
      {"restart after the draw text, the next issue shut while unsure", 501, true, false, 0, kCode, 170, {}, true,
       ToldMarks{.result = 500, .trend = 500, .opening = 500}},
  };
  connect();
  set_setting("send_images", "0");
  auto told_as = [](const std::string& text) -> std::string {
    if (text == kBettingOpens) return "open";
    if (text.starts_with("🔴")) return "banner";
    if (text.find("下注清单") != std::string::npos) return "bet list";
    if (text.find("结算账单") != std::string::npos) return "bill";
    if (text.starts_with("第500期") && text.find("官方直播开奖网址") != std::string::npos) return "draw";
    return text;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string room = "R:c" + std::to_string(i);
    game(room);
    ASSERT_TRUE(store::set_current_issue(*db, room, c.issue));
    if (c.bet || c.settled_before) {
      fund(room, "u1", "张三", 1000);
      ASSERT_TRUE(store::place_bet(*db, room, "u1", "张三", "单", 100, 500, "m" + std::to_string(i), "", room));
    }
    if (c.settled_before) {
      ASSERT_TRUE(store::settle_round(*db, room, 500, 3, kCode, "2024-03-10 12:00:00", false).value());
    }
    if (c.marks) {
      ASSERT_TRUE(mark_told(*db, room, ToldPart::kBill, c.marks->bill));
      ASSERT_TRUE(mark_told(*db, room, ToldPart::kResult, c.marks->result));
      ASSERT_TRUE(mark_told(*db, room, ToldPart::kTrend, c.marks->trend));
      ASSERT_TRUE(mark_told(*db, room, ToldPart::kOpening, c.marks->opening));
    }
    ASSERT_TRUE(store::set_betting_locked(*db, room, c.locked));
    const std::size_t before = sent_texts().size();
    LotteryState state = draw(500, c.code, c.next_in);
    if (c.time_unsure) state.draw_time.clear();
    tick(state, c.cursor);

    std::vector<std::string> told;
    for (std::size_t k = before; k < sent_texts().size(); ++k) told.push_back(told_as(sent_texts()[k]));
    EXPECT_EQ(told, c.told);
    const GameConfig after = store::get_game_config(*db, room).value();
    EXPECT_EQ(after.current_issue, 501);
    EXPECT_EQ(after.betting_locked, c.locked_after);
    const bool drawn = std::string(c.code) == kCode;
    EXPECT_EQ(store::round_bets(*db, room, 500).value().empty(), !c.bet || drawn) << "settled only with its numbers";
    EXPECT_TRUE(testing::ledger_holds(*db));
    if (c.cursor == 0 && drawn) {
      // Whatever was told now is marked: a second restart tells nothing more.
      const std::size_t told_now = sent_texts().size();
      tick(state, 0);
      std::vector<std::string> again;
      for (std::size_t k = told_now; k < sent_texts().size(); ++k) {
        const std::string what = told_as(sent_texts()[k]);
        if (what != "banner" && what != "bet list") again.push_back(what);
      }
      EXPECT_TRUE(again.empty()) << again.front();
    }
    // Each room takes part in later ticks too; switch it off for the next case.
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
}

// A program stopped while a text was on its way (a kill 0.5, 1.5 or 5 s
// after the draw): only what the chat client answered counts as told, so
// after a restart the text it did not take goes out, once, and nothing it
// took is repeated.
TEST_F(RoundTickTest, OnlyWhatTheClientAnsweredIsMarkedTold) {
  struct Case {
    const char* name;
    std::string refused;  // the first send of this text is refused
    std::vector<std::string> after_restart;
  };
  const std::vector<Case> cases = {
      {"the draw text", "第500期", {"第500期"}},
      {"the opening", std::string(kBettingOpens), {std::string(kBettingOpens)}},
      {"nothing", "", {}},
  };
  connect();
  set_setting("send_images", "0");
  bool refused = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string room = "R:k" + std::to_string(i);
    game(room);
    ASSERT_TRUE(store::set_current_issue(*db, room, 500));
    ASSERT_TRUE(mark_told(*db, room, ToldPart::kResult, 499));
    ASSERT_TRUE(mark_told(*db, room, ToldPart::kOpening, 500));
    refused = false;
    answer = [&refused, prefix = c.refused](const testing::FakeRequest& r) {
      const std::string text = r.target == "/api/send" ? nlohmann::json::parse(r.body).value("text", "") : "";
      if (!refused && !prefix.empty() && text.starts_with(prefix)) {
        refused = true;
        return testing::FakeReply{503, R"({"error":"busy"})"};
      }
      return testing::FakeReply{200, R"({"ok":true})"};
    };
    tick(draw(500, "3,5,7"), 499);
    const std::size_t before_restart = sent_texts().size();
    tick(draw(500, "3,5,7"), 0);
    std::vector<std::string> told;
    for (std::size_t k = before_restart; k < sent_texts().size(); ++k) {
      const std::string text = sent_texts()[k];
      told.push_back(!c.refused.empty() && text.starts_with(c.refused) ? c.refused : text);
    }
    EXPECT_EQ(told, c.after_restart) << c.name;
    // Switched off for the next case.
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
}

// The disk fills before the lock and stays full past the draw: each room
// hears the lock and its bet list once, however often the clock finds the
// stored flag open; the round that could not be stored is settled on the
// first tick after the store takes writes again, told once, and its failure
// was one line naming the room and the store's file.
class RoundFullDiskTest : public RoundTickTest {
 protected:
  RoundFullDiskTest() {
    auto opened = Database::open(dir / "full.db");  // through the full disk's layer
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
  }

  testing::FullDisk disk;
};

TEST_F(RoundFullDiskTest, TheLockIsToldOnceAndAFailedSettlementIsTriedOnTheNextTick) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 500));
  fund("R:a", "u1", "张三", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a"));
  const RoundFlow f = flow();
  RoundTick ticking = make_round_tick(f);
  auto count = [&](const std::vector<std::string>& lines, std::string_view part) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  auto logged = [&](std::string_view part) {
    std::vector<std::string> lines;
    for (const auto& [level, line] : rec.logs()) lines.push_back(level + " " + line);
    return count(lines, part);
  };

  disk.fill(true);
  const LotteryState before_draw = draw(499, "2,4,6", 20);  // 500 is drawn in 20 s, inside the lead of 40
  for (int pass = 0; pass < 5; ++pass) {
    run([&]() -> awaitable<void> {
      auto timing = run_round_timing(f, lottery->source(), before_draw, round_flow_rooms(*db));
      co_await std::move(timing);
    });
  }
  EXPECT_FALSE(store::get_game_config(*db, "R:a")->betting_locked) << "the store took no lock";
  EXPECT_EQ(count(sent_texts(), "停止下注"), 1);
  EXPECT_EQ(count(sent_texts(), "下注清单"), 2) << "the banner's word and the list itself";
  EXPECT_EQ(logged("ok [群a] 第500期封盘"), 1);

  const std::size_t at_the_draw = sent_texts().size();
  const LotteryState drawn = draw(500, "3,5,7");
  std::int64_t cursor = 499;
  auto tick_once = [&] {
    run([&]() -> awaitable<void> { cursor = co_await ticking(lottery->source(), drawn, cursor); });
  };
  tick_once();
  tick_once();  // still full: tried again, not told again
  EXPECT_FALSE(store::round_bets(*db, "R:a", 500).value().empty()) << "the stake is still open";
  EXPECT_EQ(logged("error [群a] 第500期结算失败，稍后重试: 数据库 " + db->file().string() + ": "), 1);
  EXPECT_EQ(count(sent_texts(), "结算账单"), 0);

  disk.fill(false);
  tick_once();
  tick_once();
  EXPECT_TRUE(store::round_bets(*db, "R:a", 500).value().empty());
  const std::vector<std::string> all = sent_texts();
  const std::vector<std::string> since_the_draw(all.begin() + static_cast<std::ptrdiff_t>(at_the_draw), all.end());
  ASSERT_EQ(since_the_draw.size(), 3u) << "the opening, then the bill and the draw, once each";
  EXPECT_EQ(since_the_draw[0], kBettingOpens);
  EXPECT_EQ(count({since_the_draw[1]}, "结算账单"), 1);
  EXPECT_TRUE(since_the_draw[2].starts_with("第500期")) << since_the_draw[2];
  EXPECT_EQ(logged("ok [群a] 第500期结算完成"), 1);
  EXPECT_EQ(logged("第500期结算失败"), 1);
  EXPECT_NEAR(store::player_score(*db, "R:a", "u1").value(), 1000 + 100 * 0.95, 1e-9);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A draw that came before its time, a bet 0.5 s after it, and a store that
// refuses every write at the tick: the settlement that is tried again on the
// next tick still gives that bet back, and tells it, instead of paying it on
// the known result.
TEST_F(RoundFullDiskTest, ABetAfterAnEarlyDrawIsGivenBackWhenTheSettlementIsTriedAgain) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 500));
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  time->advance(1h);
  LotteryState s = draw(500, "3,5,7");
  s.pre_draw_time = "2024-03-10 12:00:00";
  s.server_time = "2024-03-10 12:00:02";
  s.server_time_offset_ms = 0;
  s.built_at = time->steady_now();
  const auto drawn = *s.built_at - 2s;
  ASSERT_EQ(drawn_at(s), drawn);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a", drawn - 700ms));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "单", 100, 500, "m2", "", "R:a", drawn + 500ms));
  RoundTick ticking = make_round_tick(flow());
  std::int64_t cursor = 499;
  auto tick_once = [&] {
    run([&]() -> awaitable<void> { cursor = co_await ticking(lottery->source(), s, cursor); });
  };

  disk.fill(true);
  tick_once();
  EXPECT_EQ(store::round_bets(*db, "R:a", 500).value().size(), 2u) << "nothing given back, nothing settled";
  EXPECT_FALSE(rec.has_log("warn", "封盘后落子作废：李四 单100"));
  disk.fill(false);
  tick_once();
  tick_once();

  EXPECT_TRUE(store::round_bets(*db, "R:a", 500).value().empty());
  EXPECT_NEAR(store::player_score(*db, "R:a", "u1").value(), 1000 + 100 * 0.95, 1e-9) << "settled, and won";
  EXPECT_EQ(store::player_score(*db, "R:a", "u2").value(), 1000) << "given back, not paid";
  EXPECT_EQ(rec.count_log("warn", "封盘后落子作废：李四 单100"), 1u);
  const auto texts = sent_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "第500期封盘后落子，本期作废如下：\n【李四】单100 ❌"), 1);
  const auto round = store::list_rounds(*db, "R:a", 1).value();
  ASSERT_EQ(round.size(), 1u);
  EXPECT_EQ(round[0].detail_json.find("李四"), std::string::npos) << "the late bet is no line of the round";
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// The lottery site did not answer across two draws: the issue a game was
// locked on still gets its result, with its bets as a settled round or,
// without bets, as its draw text; the issue after it, which no game ever
// opened, is named in the operator's log; a game whose issue never locked
// gets no late draw text, and its issue is named too.
TEST_F(RoundTickTest, AfterAnOutageTheLockedIssueIsToldAndTheSkippedOnesLogged) {
  connect();
  set_setting("send_images", "0");
  game("R:quiet");
  game("R:betting");
  game("R:open");
  for (const char* room : {"R:quiet", "R:betting", "R:open"}) ASSERT_TRUE(store::set_current_issue(*db, room, 500));
  fund("R:betting", "u1", "张三", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:betting", "u1", "张三", "单", 100, 500, "m1", "", "R:betting"));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:quiet", true));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:betting", true));
  ASSERT_TRUE(store::insert_draw(*db, 1060, 500, "7,1,1", 7, 9, "单", "2024-03-10 11:54:00"));
  ASSERT_TRUE(store::insert_draw(*db, 1060, 501, "2,2,2", 2, 6, "双", "2024-03-10 11:57:00"));

  EXPECT_EQ(tick(draw(502, "4,4,4"), 499), 502);
  auto heard = [&](const std::string& room) {
    std::vector<std::string> out;
    for (const std::string& line : sent_lines()) {
      if (!line.starts_with(room + "|")) continue;
      const std::string text = line.substr(room.size() + 6);
      out.push_back(text.starts_with("第") ? text.substr(0, text.find("期") + 3) : text);
    }
    return out;
  };
  EXPECT_EQ(heard("quiet"), (std::vector<std::string>{"第500期", "第502期", std::string(kBettingOpens)}));
  EXPECT_EQ(heard("betting"), (std::vector<std::string>{"第500期", "第500期", "第502期", std::string(kBettingOpens)}))
      << "bill and announcement of its round, then the newest draw";
  EXPECT_EQ(heard("open"), (std::vector<std::string>{"第502期", std::string(kBettingOpens)}));
  EXPECT_NEAR(store::player_score(*db, "R:betting", "u1").value(), 1000 + 100 * 0.95, 1e-9) << "settled with 500's own draw";
  EXPECT_EQ(rec.count_log("warn", "第501期未取到开奖，已跳过"), 1u);
  EXPECT_EQ(rec.count_log("warn", "第500–501期未取到开奖，已跳过"), 1u);
  for (const char* room : {"R:quiet", "R:betting", "R:open"}) {
    EXPECT_EQ(store::get_game_config(*db, room)->current_issue, 503) << room;
  }
  EXPECT_TRUE(testing::ledger_holds(*db));

  // The next draw comes on time: nothing is skipped, nothing told twice.
  const std::size_t before = sent_lines().size();
  EXPECT_EQ(tick(draw(503, "5,5,5"), 502), 503);
  EXPECT_EQ(sent_lines().size(), before + 6);
  EXPECT_EQ(rec.count_log("warn", "第501期未取到开奖，已跳过"), 1u);
}

// A round the draws left behind, settled by the catch-up: the bets that came
// after its own draw are given back there as well.
TEST_F(RoundTickTest, TheCatchUpGivesBackTheBetsThatCameAfterItsDraw) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 500));
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  time->advance(1h);
  ASSERT_TRUE(store::insert_draw(*db, 1060, 500, "7,1,1", 7, 9, "单", "2024-03-10 11:54:00"));
  LotteryState s = draw(502, "4,4,4");
  s.server_time = "2024-03-10 12:00:02";
  s.server_time_offset_ms = 0;
  s.built_at = time->steady_now();
  lottery->set_state(s);
  const auto drawn_500 = *s.built_at - 362s;
  ASSERT_EQ(drawn_at(s, "2024-03-10 11:54:00"), drawn_500);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a", drawn_500 - 700ms));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "单", 100, 500, "m2", "", "R:a", drawn_500 + 500ms));
  ASSERT_TRUE(store::set_betting_locked(*db, "R:a", true));

  tick(s, 499);
  EXPECT_TRUE(store::round_bets(*db, "R:a", 500).value().empty());
  EXPECT_NEAR(store::player_score(*db, "R:a", "u1").value(), 1000 + 100 * 0.95, 1e-9) << "settled, and won";
  EXPECT_EQ(store::player_score(*db, "R:a", "u2").value(), 1000) << "given back, not paid";
  EXPECT_EQ(rec.count_log("warn", "封盘后落子作废：李四 单100"), 1u);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// Twenty draws over several rooms and players with random bets, now and then
// a skipped issue (its draw stored or lost): every stake is settled or given
// back, and the ledger balances after each round.
// The old lottery's issues mean nothing to the new one: a round left open
// across a change of lottery is given back, never settled with the new
// lottery's draw of the same number.
TEST_F(RoundTickTest, AChangeOfLotteryRefundsTheRoundsOfTheOldOne) {
  game("R:a");
  game("R:b");
  // A room whose name is not known yet is named by its id.
  MonitorRoom unnamed;
  unnamed.room_wxid = "R:b";
  unnamed.enabled = true;
  ASSERT_TRUE(store::upsert_room(*db, unnamed));
  fund("R:a", "u1", "Ann", 1000);
  fund("R:b", "u2", "Bob", 1000);
  EXPECT_EQ(tick(draw(500, "3,5,7"), 499), 500);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "Ann", "单", 100, 501, "m1", "", "R:a"));
  ASSERT_TRUE(store::place_bet(*db, "R:b", "u2", "Bob", "双", 50, 501, "m2", "", "R:b"));
  ASSERT_TRUE(store::insert_draw(*db, 1058, 501, "1,2,3", 1, 6, "单", "2024-03-10 12:03:00"));

  lottery->set_url(chat.base_url() + "/lottery/2/1058");
  // The loop restarts its cursor at the new lottery's newest draw.
  EXPECT_EQ(tick(draw(501, "1,2,3"), 501), 501);
  EXPECT_EQ(store::player_score(*db, "R:a", "u1").value(), 1000);
  EXPECT_TRUE(store::round_bets(*db, "R:a", 501).value().empty());
  EXPECT_EQ(rec.count_log("warn", "[群a] 彩种已切换，第501期未结算的下注已退回（共100）"), 1u);
  EXPECT_EQ(rec.count_log("warn", "[R:b] 彩种已切换，第501期未结算的下注已退回（共50）"), 1u);
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 502) << "bets go on the new lottery's issue at once";
  EXPECT_EQ(tick(draw(502, "2,2,2"), 501), 502);
  EXPECT_EQ(store::player_score(*db, "R:a", "u1").value(), 1000);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

TEST_F(RoundTickTest, TheLedgerHoldsOverTwentyRandomRounds) {
  game("R:a", "R:b");
  game("R:c");
  game("R:d");
  const std::vector<std::string> rooms = {"R:a", "R:c", "R:d"};
  const std::vector<std::string> players = {"u1", "u2", "u3", "u4"};
  const std::vector<std::string> directions = {"单", "双", "大", "小"};
  for (const auto& room : rooms) {
    for (const auto& p : players) fund(room, p, "玩家" + p, 2000);
  }
  std::mt19937 random(20240310);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

  std::int64_t issue = 1000;
  std::int64_t cursor = 0;
  int msg = 0;
  for (int round = 0; round < 20; ++round) {
    for (int b = 0; b < 6; ++b) {
      const std::string& room = rooms[pick(rooms.size())];
      const std::string source = room == "R:a" && pick(2) == 0 ? "R:b" : room;
      const std::string& player = players[pick(players.size())];
      const double amount = 50.0 * static_cast<double>(1 + pick(6));
      // A refusal (not enough points) is one of the outcomes being mixed in.
      (void)store::place_bet(*db, room, player, player, directions[pick(4)], amount, issue + 1,
                          "m" + std::to_string(++msg), "", source);
    }
    // Every fifth round the next draw is missed: its bets wait for the
    // catch-up; every tenth its draw is lost altogether.
    std::int64_t next = issue + 1;
    if (round % 5 == 4) {
      if (round % 10 != 9) {
        ASSERT_TRUE(store::insert_draw(*db, 1060, next, "4,1,1", 4, 6, "双", "2024-03-10 12:00:00"));
      }
      ++next;
    }
    const std::string code = std::to_string(pick(10)) + "," + std::to_string(pick(10)) + "," + std::to_string(pick(10));
    cursor = tick(draw(next, code), cursor);
    issue = next;
    ASSERT_TRUE(testing::ledger_holds(*db)) << "after round " << round;
  }
  auto open = db->with_lock([&](Locked& l) -> Result<double> {
    auto q = l.fresh("SELECT COUNT(*) FROM game_bets WHERE round_no<=?1");
    q.bind(1, issue);
    q.executeStep();
    return q.getColumn(0).getDouble();
  });
  EXPECT_EQ(open.value(), 0) << "no stake stays open for a drawn issue";
  std::size_t refunds = 0;
  for (const auto& [level, line] : rec.logs()) {
    if (level == "warn" && line.find("开奖结果缺失，未结算的下注已退回") != std::string::npos) ++refunds;
  }
  EXPECT_GE(refunds, 1u);
}

}  // namespace
}  // namespace zelk
