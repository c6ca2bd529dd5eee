#include "handler/rounds/round_countdown.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/game_state.h"
#include "db/players.h"
#include "db/settings.h"
#include "handler/intake/bet_handler.h"
#include "handler/intake/group_message.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_lock.h"
#include "handler/rounds/round_rooms.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

class RoundCountdownTest : public testing::RoundFlowTest {
 protected:
  // One timing pass over the round flow's rooms with the next draw (issue
  // 501) `s_draw` seconds away.
  void pass_at(std::int64_t s_draw) {
    const LotteryState s = draw(500, "1,2,3", s_draw);
    run([&]() -> awaitable<void> {
      auto timing = run_round_timing(flow(), lottery->source(), s, round_flow_rooms(*db));
      co_await std::move(timing);
    });
  }

  // The texts each room got, without the bet lists.
  std::vector<std::string> reminders_to(const std::string& target) const {
    std::vector<std::string> out;
    for (const std::string& line : sent_lines()) {
      if (line.starts_with(target + "|") && line.find("秒封盘") != std::string::npos) {
        out.push_back(line.substr(line.find("还有") + 6, 2));
      }
    }
    return out;
  }
};

TEST_F(RoundCountdownTest, RemindersGoOutOncePerMarkAndTheLockFollowsAtTheLead) {
  // The seconds to the draw of each pass and what the room hears, with a lead of 40.
  struct Case {
    std::vector<std::int64_t> passes;
    std::vector<std::string> reminders;
    bool locked;
  };
  const std::vector<Case> cases = {
      {{75}, {}, false},
      {{55, 48, 40}, {"30", "20", "10"}, true},  // 30 and 20 at once, then 10, then the lock
      {{45}, {"30", "20", "10"}, false},         // a first pass at s_lock 5 sends all three
      {{70, 70, 69}, {"30"}, false},             // s_lock exactly 30, then the same issue again
      {{40}, {}, true},                          // s_lock exactly 0: the lock, no reminder
      {{-5}, {}, true},                          // the draw time has passed: locked at once
  };
  connect();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string room = "R:c" + std::to_string(i);
    game(room);
    for (std::int64_t s : cases[i].passes) pass_at(s);
    EXPECT_EQ(reminders_to("c" + std::to_string(i)), cases[i].reminders);
    EXPECT_EQ(store::get_game_config(*db, room)->betting_locked, cases[i].locked);
    EXPECT_EQ(store::get_game_config(*db, room)->current_issue, 501);
    // Each room takes part in later passes too; switch it off for the next case.
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
  EXPECT_TRUE(rec.has_log("ok", "[群c1] 第501期封盘前30秒提醒"));
  EXPECT_TRUE(rec.has_log("ok", "[群c1] 第501期封盘"));
  EXPECT_EQ(sounds.size(), 3u);
}

TEST_F(RoundCountdownTest, ARoomWhoseNameIsNotKnownIsNamedByItsIdInTheLog) {
  connect();
  game("R:n");
  MonitorRoom unnamed;
  unnamed.room_wxid = "R:n";
  unnamed.enabled = true;
  ASSERT_TRUE(store::upsert_room(*db, unnamed));
  pass_at(55);
  pass_at(40);
  EXPECT_TRUE(rec.has_log("ok", "[R:n] 第501期封盘前30秒提醒"));
  EXPECT_TRUE(rec.has_log("ok", "[R:n] 第501期封盘"));
}

// Once the draw time of the open issue has passed, or when it cannot be
// told, nobody can promise that its result is not out: the room is locked
// (and says so) though no pass came inside its lock window, and no bet is
// stored, also in a room that sets no lock of its own.
TEST_F(RoundCountdownTest, NoBetOnceTheDrawTimeMayHavePassed) {
  struct Case {
    const char* name;
    std::string draw_time;
    std::int64_t lock_before_sec;
    bool locked;  // by the round flow, with its banner
  };
  const std::vector<Case> cases = {
      {"passed a second ago", local_time(now_secs() - 1), 40, true},
      {"passed ten minutes ago", local_time(now_secs() - 600), 40, true},
      {"unreadable", "2024-03-10 25:61:00", 40, true},
      {"not a time", "soon", 40, true},
      {"empty", "", 40, true},
      {"passed, in a room without a lock", local_time(now_secs() - 1), 0, false},
      {"empty, in a room without a lock", "", 0, false},
  };
  connect();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string room = "R:t" + std::to_string(i);
    game(room, "", c.lock_before_sec);
    const std::string player = "u" + std::to_string(i);
    fund(room, player, "张三", 1000);
    LotteryState s = draw(500, "1,2,3");
    s.draw_time = c.draw_time;
    run([&]() -> awaitable<void> {
      auto timing = run_round_timing(flow(), lottery->source(), s, round_flow_rooms(*db));
      co_await std::move(timing);
    });
    const GameConfig config = store::get_game_config(*db, room).value();
    EXPECT_EQ(config.current_issue, 501);
    EXPECT_EQ(config.betting_locked, c.locked);
    const std::string target = room.substr(2) + "|text|🔴—————停止下注——————🔴";
    const std::vector<std::string> lines = sent_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), target), c.locked ? 1 : 0);

    lottery->set_state(s);
    ChatMessage bet;
    bet.conversation_id = room;
    bet.sender = player;
    bet.sender_name = "张三";
    bet.text = "单100";
    bet.server_id = "bet-" + std::to_string(i);
    const ChatActions answer = bet_message_actions(*db, *voids, lottery->state(), lottery->source(), bet, config,
                                                   now_secs());
    ASSERT_FALSE(answer.empty());
    EXPECT_NE(answer.front().kind, ChatAction::Kind::kLog) << "refused, not placed";
    EXPECT_TRUE(store::round_bets(*db, room, 501).value().empty());
    EXPECT_EQ(store::player_score(*db, room, player).value(), 1000);
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
}

// The round clock counts down the state the lottery client answers: after a
// switch of lottery, nothing of the one left behind.
TEST_F(RoundCountdownTest, TheRoundClockCountsNothingOfALotteryLeftBehind) {
  connect();
  game("R:a");
  ASSERT_TRUE(store::set_current_issue(*db, "R:a", 501));
  lottery->set_state(draw(500, "1,2,3", 30), lottery->source().code);  // inside the lock window
  const std::string old_url = chat.base_url() + "/lottery/2/1060";
  lottery->set_url(chat.base_url() + "/lottery/2/1058");
  run([&]() -> awaitable<void> {
    auto pass = round_clock_pass(flow());
    co_await std::move(pass);
  });
  EXPECT_FALSE(store::get_game_config(*db, "R:a")->betting_locked);
  EXPECT_TRUE(sent_lines().empty());

  lottery->set_url(old_url);  // back to the lottery the state belongs to
  run([&]() -> awaitable<void> {
    auto pass = round_clock_pass(flow());
    co_await std::move(pass);
  });
  EXPECT_TRUE(store::get_game_config(*db, "R:a")->betting_locked);
}

TEST_F(RoundCountdownTest, TheLockOfASharedGameLocksBothAndListsEachRoomsOwnBets) {
  connect();
  game("R:a", "R:b");
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 501, "m1", "", "R:a"));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "双", 50, 501, "m2", "", "R:b"));
  const std::size_t pauses_before = time->sleeps().size();
  pass_at(40);

  EXPECT_TRUE(store::get_game_config(*db, "R:a")->betting_locked);
  EXPECT_TRUE(store::get_game_config(*db, "R:b")->betting_locked);
  const auto lines = sent_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "a|text|🔴—————停止下注——————🔴");
  EXPECT_EQ(lines[1], "b|text|🔴—————停止下注——————🔴");
  EXPECT_TRUE(lines[2].starts_with("a|text|第501期")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("b|text|第501期")) << lines[3];
  const auto texts = sent_texts();
  EXPECT_NE(texts[2].find("张三"), std::string::npos);
  EXPECT_EQ(texts[2].find("李四"), std::string::npos);
  EXPECT_NE(texts[3].find("李四"), std::string::npos);
  EXPECT_EQ(texts[3].find("张三"), std::string::npos);
  EXPECT_EQ(texts[0], std::string(kStopBanner) +
                          "\n\n官方直播开奖网址，点击进入可查询结果:https://lottery.example.com/lottery/2/1060");
  const auto pauses = time->sleeps();
  EXPECT_EQ(std::vector(pauses.begin() + static_cast<std::ptrdiff_t>(pauses_before), pauses.end()),
            (std::vector<Sleeper::Duration>{300ms, 300ms}));
  EXPECT_EQ(sounds, std::vector<std::string>{"1.wav"});
  EXPECT_EQ(rec.count_log("ok", "[群a] 第501期封盘"), 1u);
  EXPECT_EQ(rec.events("data:changed").size(), 1u);

  pass_at(30);  // locked already: nothing more
  EXPECT_EQ(sent_lines().size(), 4u);
  EXPECT_EQ(sounds.size(), 1u);
}

TEST_F(RoundCountdownTest, WithoutAChatLinkNoReminderIsSpentButTheLockStillHolds) {
  game("R:a");
  pass_at(55);
  EXPECT_TRUE(sent_lines().empty());
  EXPECT_TRUE(reminders->first_time_for_round("R:a", 501, 30)) << "not sent, so not recorded";
  pass_at(40);
  EXPECT_TRUE(store::get_game_config(*db, "R:a")->betting_locked);
  EXPECT_EQ(sounds.size(), 1u);
  EXPECT_TRUE(rec.has_log("ok", "[群a] 第501期封盘"));
}

TEST_F(RoundCountdownTest, NoCountdownWithoutALeadOrAGameButTheIssueFollows) {
  connect();
  game("R:a", "", /*lock_before_sec=*/0);
  game("R:b", "", 40, /*enabled=*/false);
  pass_at(45);
  pass_at(30);
  EXPECT_TRUE(sent_lines().empty());
  EXPECT_TRUE(sounds.empty());
  EXPECT_FALSE(store::get_game_config(*db, "R:a")->betting_locked);
  EXPECT_FALSE(store::get_game_config(*db, "R:b")->betting_locked);
  EXPECT_EQ(store::get_game_config(*db, "R:a")->current_issue, 501);
  EXPECT_EQ(store::get_game_config(*db, "R:b")->current_issue, 501);
}

// Our wall clock 3 minutes off the chat's and the site's, or stepped by 10
// minutes inside an open round: the round still locks at its lead before
// the real draw, every bet sent before that is stored, none after it. The
// players' messages carry the chat's clock; the state was worked out (as the
// lottery loop does, onto our clock) when the round opened.
TEST_F(RoundCountdownTest, AWallClockThatIsOffOrStepsMovesNeitherTheLockNorTheBets) {
  struct Case {
    const char* name;
    std::chrono::seconds off;   // our wall clock against the chat's and the site's
    std::chrono::seconds step;  // our wall clock set by this 60 s into the round
  };
  constexpr std::int64_t kDrawIn = 170;  // true seconds from the opening to the draw
  constexpr std::int64_t kLead = 40;
  std::chrono::seconds wall_off{0};  // our wall clock against the chat's, over all cases
  for (const Case& c : {Case{"3 min fast", 180s, 0s}, Case{"3 min slow", -180s, 0s}, Case{"stepped back", 0s, -600s},
                        Case{"stepped forward", 0s, 600s}, Case{"fast, then stepped back", 180s, -600s}}) {
    SCOPED_TRACE(c.name);
    seen = std::make_shared<SeenDeliveries>();
    const std::string room = std::string("R:") + c.name;
    game(room);
    ASSERT_TRUE(store::set_current_issue(*db, room, 501));
    time->step_wall(c.off);
    wall_off += c.off;
    LotteryState s = draw(500, "1,2,3", kDrawIn);  // on our clock, as the loop reads the site
    s.server_time = local_time(now_secs());
    s.built_at = time->steady_now();
    lottery->set_state(s);

    std::optional<std::int64_t> locked_at;
    std::vector<std::int64_t> stored;
    for (std::int64_t t = 0; t <= kDrawIn + 5; ++t) {
      if (t == 60) {
        time->step_wall(c.step);
        wall_off += c.step;
      }
      if (t % 10 == 5) {
        const std::string player = "u" + std::to_string(t);
        fund(room, player, player, 1000);
        ChatMessage bet;
        bet.conversation_id = room;
        bet.sender = player;
        bet.sender_name = player;
        bet.text = "单100";
        bet.server_id = player;
        const std::int64_t wall_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(time->now().time_since_epoch()).count();
        bet.send_time_ms = wall_ms - std::chrono::milliseconds(wall_off).count() - 400;  // 0.4 s on the way
        BetArrival arrival(wall_ms / 1000);
        arrival.at = time->steady_now();
        arrival.on_the_way = seen->on_the_way(bet.send_time_ms, *arrival.at, wall_ms, kStaleMessageAge);
        EXPECT_EQ(stale_message_age(arrival.on_the_way), std::nullopt) << t;
        const GameConfig config = store::get_game_config(*db, room).value();
        const ChatActions answer =
            bet_message_actions(*db, *voids, lottery->state(), lottery->source(), bet, config, arrival);
        if (!answer.empty() && answer.front().kind == ChatAction::Kind::kLog) stored.push_back(t);
      }
      run([&]() -> awaitable<void> {
        auto timing = run_round_timing(flow(), lottery->source(), s, round_flow_rooms(*db));
        co_await std::move(timing);
      });
      if (!locked_at && store::get_game_config(*db, room)->betting_locked) locked_at = t;
      time->advance(1s);
    }
    EXPECT_EQ(locked_at, kDrawIn - kLead);
    std::vector<std::int64_t> sent_before_lock;
    for (std::int64_t t = 5; t < kDrawIn - kLead; t += 10) sent_before_lock.push_back(t);
    EXPECT_EQ(stored, sent_before_lock);
    EXPECT_EQ(store::round_bets(*db, room, 501).value().size(), sent_before_lock.size());
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
}

// A lead saved out of range by an older version: the rounds lock at the
// default lead, and the operator hears of it once.
TEST_F(RoundCountdownTest, ALockLeadStoredOutOfRangeLocksAtTheDefaultAndIsToldOnce) {
  for (const char* stored : {"1000000000", "-7"}) {
    SCOPED_TRACE(stored);
    const std::string room = std::string("R:") + stored;
    game(room);
    ASSERT_TRUE(store::set_setting(*db, "lock_sec_1060", stored));  // as an older version wrote it
    pass_at(41);
    EXPECT_FALSE(store::get_game_config(*db, room)->betting_locked);
    pass_at(40);
    EXPECT_TRUE(store::get_game_config(*db, room)->betting_locked);
    EXPECT_EQ(rec.count_log("warn", std::string("封盘提前秒数（lock_sec_1060）存储值 ") + stored +
                                        " 不在 0 到 3600 之间，按默认 40 秒封盘"),
              1u);
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
}

TEST(ReminderRegisterTest, RemembersOneIssuePerRoomAndMark) {
  ReminderRegister r;
  EXPECT_TRUE(r.first_time_for_round("R:a", 7, 30));
  EXPECT_FALSE(r.first_time_for_round("R:a", 7, 30));
  EXPECT_TRUE(r.first_time_for_round("R:a", 7, 20));
  EXPECT_TRUE(r.first_time_for_round("R:b", 7, 30));
  EXPECT_TRUE(r.first_time_for_round("R:a", 8, 30));
  EXPECT_TRUE(r.first_time_for_round("R:a", 7, 30)) << "the entry was replaced by issue 8";
}

TEST(StopBannerTest, IsTheBannerOfTwoHundredTwentyNineBytes) { EXPECT_EQ(kStopBanner.size(), 229u); }

}  // namespace
}  // namespace zelk
