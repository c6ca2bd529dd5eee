// The manual lock and the dice draw correction against the chat client
// stand-in and a real store, with pauses and the lock sound recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "db/game_state.h"
#include "db/players.h"
#include "db/score_transfer.h"
#include "db/settings.h"
#include "handler/sends/group_replies.h"
#include "handler/handler_ctx.h"
#include "handler/intake/msg_queue.h"
#include "handler/rounds/round_flow.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lib/chat_command_fixture.h"
#include "lib/lock_commands.h"
#include "lottery/lottery_client.h"
#include "runtime/sleeper.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/rounds.h"
#include "db/settlement.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using std::chrono::milliseconds;

// The stop text that every room it tells receives; the manual lock test appends the lottery URL
// line to it.
constexpr const char* kStopBanner =
    "🔴—————停止下注——————🔴\n温馨提示:每期都以机器人录入的下注清单为准，如遇特殊情况，导致没有录入上的注，输赢都不生效，"
    "不接受任何争议，谢谢配合！";

// Runs commands against a real store with the chat logged in. Rounds use a manual clock, so pauses
// are recorded and never slept, and lock sounds are collected by file name.
class LockCommandsTest : public testing::ChatCommandTest {
 protected:
  void SetUp() override {
    ChatCommandTest::SetUp();
    // Stops SetUp before log_in if taking over the handler states failed.
    ASSERT_NO_FATAL_FAILURE(manage_handler_states());
    log_in();
  }

  // The sleeper and the clock are the same ManualTime, so each pause a flow takes shows up in
  // time_->sleeps(). The sound hook stores file names in sounds_, and no reminders are wired.
  RoundFlow flow() {
    return RoundFlow{.ctx = HandlerCtx::from_app(app_).value(),
                     .sleeper = time_,
                     .clock = time_,
                     .sound = [this](std::string_view file) { sounds_.emplace_back(file); },
                     .reminders = nullptr};
  }

  void run(std::function<awaitable<Result<void>>()> body) {
    // An io_context that has run out of work stays stopped until it is restarted, so every run()
    // after the first one needs this call.
    io_.restart();
    testing::run_async(io_, [&]() -> awaitable<void> {
      auto work = body();
      auto done = co_await std::move(work);
      // A command that fails becomes a test failure carrying its full error.
      EXPECT_TRUE(done) << done.error().full();
    });
  }

  // Enables a room's game, optionally linked to a second room, and sets its current issue.
  void game(const std::string& room, std::int64_t issue, const std::string& linked = "") {
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    config.linked_room = linked;
    ASSERT_TRUE(store::save_game_config(db(), config));
    ASSERT_TRUE(store::set_current_issue(db(), room, issue));
  }

  void bet(const std::string& room, const std::string& player, const std::string& direction, std::int64_t issue,
           const std::string& source = "") {
    // Credits 1000 first, so the 100 stake is covered; `source` records which room the bet was
    // made in.
    ASSERT_TRUE(store::adjust_score(db(), room, player, player, 1000, "super_admin", "后台", "后台"));
    auto placed = store::place_bet(db(), room, player, player, direction, 100, issue, "", "", source);
    ASSERT_TRUE(placed) << placed.error().full();
  }

  bool locked(const std::string& room) { return store::get_game_config(db(), room).value().betting_locked; }

  // Shared, because each RoundFlow built by flow() holds it as both sleeper and clock.
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>();
  std::vector<std::string> sounds_;
};

TEST_F(LockCommandsTest, ManualLockOfADiceRoomClosesItsGroupAndTellsBothRooms) {
  game("R:g1", 5001, "R:g2");
  bet("R:g1", "ann", "单", 5001, "R:g1");
  wx_->set_connected(true);

  // The padded room with its #dice suffix locks the base room R:g1 only. The linked R:g2 is told
  // but stays unlocked, and no config under R:g1#dice is locked.
  run([&] { return manual_lock_betting_in(flow(), " R:g1#dice "); });

  const std::string banner =
      std::string(kStopBanner) + "\n\n官方直播开奖网址，点击进入可查询结果:" + store::lottery_url(db()).value();

  EXPECT_TRUE(locked("R:g1"));
  EXPECT_FALSE(locked("R:g2"));
  EXPECT_FALSE(locked("R:g1#dice"));
  const json s = sent();
  // Both stop banners go out before either bet list.
  ASSERT_EQ(s.size(), 4u) << s.dump();
  EXPECT_EQ(s[0]["target"], "g1");
  EXPECT_EQ(s[0]["text"], banner);
  EXPECT_EQ(s[1]["target"], "g2");
  EXPECT_EQ(s[1]["text"], banner);
  // Each room gets the bets made in it.
  EXPECT_EQ(s[2]["target"], "g1");
  EXPECT_NE(s[2]["text"].get<std::string>().find("单100"), std::string::npos) << s[2]["text"];
  EXPECT_EQ(s[3]["target"], "g2");
  // The only bet has R:g1 as its source, so R:g2's list is empty.
  EXPECT_NE(s[3]["text"].get<std::string>().find("本期暂无人下注"), std::string::npos) << s[3]["text"];
  const auto sleeps = time_->sleeps();
  // Two pauses of 300 ms come first; the flow may record more after them.
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0], milliseconds(300));
  EXPECT_EQ(sleeps[1], milliseconds(300));
  EXPECT_EQ(sounds_, std::vector<std::string>{"1.wav"});
  EXPECT_TRUE(rec_.has_log("ok", "[R:g1] 手动封盘（第5001期）"));
  // A single data-change notice for the lock.
  EXPECT_EQ(changes(), 1u);
}

TEST_F(LockCommandsTest, ManualLockLeavesALockedOrUnnamedRoomAlone) {
  game("R:g1", 5001);
  ASSERT_TRUE(store::set_betting_locked(db(), "R:g1", true));
  wx_->set_connected(true);

  // Spaces, the ideographic space included, count as no room at all.
  const auto blank = run_command("manual_lock_betting", {{"roomWxid", " \u3000"}});
  EXPECT_EQ(blank.error, "请先选择群");
  // Locking a room that is already locked answers success with no value and does nothing else.
  const auto again = run_command("manual_lock_betting", {{"roomWxid", "R:g1"}});
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.value.is_null());
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec_.logs().empty());
  EXPECT_EQ(changes(), 0u);
}

// Before the lock window only the stored lock keeps bets out: a lock that
// cannot be written is the operator's error, and the players hear nothing.
TEST_F(LockCommandsTest, ManualLockWhoseWriteFailsAnswersTheErrorAndTellsNoOne) {
  game("R:g1", 5001);
  wx_->set_connected(true);
  // Makes only the write of betting_locked fail, with a disk-style message, while reads of the
  // config still work.
  auto refused = db().with_lock([](Locked& l) -> Result<void> {
    l.exec("CREATE TRIGGER refuse_lock BEFORE UPDATE OF betting_locked ON game_configs "
           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    return {};
  });
  ASSERT_TRUE(refused) << refused.error().full();

  const auto answer = run_command("manual_lock_betting", {{"roomWxid", "R:g1"}});
  EXPECT_FALSE(answer.ok);
  // The answer puts the store's own message after the fixed prefix.
  EXPECT_TRUE(answer.error.starts_with("封盘失败：")) << answer.error;
  EXPECT_NE(answer.error.find("disk I/O error"), std::string::npos) << answer.error;
  EXPECT_FALSE(locked("R:g1"));
  EXPECT_TRUE(sent().empty()) << sent().dump();
  EXPECT_TRUE(sounds_.empty());
  EXPECT_TRUE(rec_.logs().empty());
  EXPECT_EQ(changes(), 0u);
}

class DrawCorrectionTest : public LockCommandsTest {
 protected:
  static constexpr const char* kDice = "R:g1#dice";

  // Round 1 of the dice room settled on 3 (ann's 单 won), its haul recorded
  // as charged.
  void SetUp() override {
    LockCommandsTest::SetUp();
    game(kDice, 1);
    bet(kDice, "ann", "单", 1);
    // Settles round 1 on 3, then settles it again with the flag that records the haul as charged;
    // the correction has to keep that flag.
    ASSERT_TRUE(store::settle_round(db(), kDice, 1, 3, "3", "", false));
    ASSERT_TRUE(store::resettle_round(db(), kDice, 1, 3, "3", true));
  }

  // The newest round of the dice room; at(0) throws if the room has none.
  GameRound newest() { return store::list_rounds(db(), kDice, 1).value().at(0); }
};

TEST_F(DrawCorrectionTest, CorrectsTheNewestRoundAndSendsItAgain) {
  wx_->set_connected(true);
  // The label is trimmed before it is read as a face.
  run([&] { return edit_last_draw_in(flow(), kDice, " 6红 "); });

  const GameRound round = newest();
  EXPECT_EQ(round.banker_amount, 6);
  EXPECT_EQ(round.banker_digits, "6红");
  EXPECT_EQ(json::parse(round.detail_json).value("haul_charged", false), true);
  // 1000 credited minus the 100 stake: the 单 bet loses on a 6.
  EXPECT_EQ(store::player_score(db(), kDice, "ann").value(), 900);  // his win became a loss
  const json s = sent();
  ASSERT_EQ(s.size(), 2u) << s.dump();
  EXPECT_EQ(s[0]["kind"], "text");  // the round card
  EXPECT_EQ(s[0]["target"], "g1");
  EXPECT_EQ(s[1]["kind"], "image");  // the dice trend
  EXPECT_EQ(s[1]["target"], "g1");
  // The card and the chart follow exact recorded pauses of 600 ms and 800 ms.
  EXPECT_EQ(time_->sleeps(), (std::vector<ManualTime::Duration>{milliseconds(600), milliseconds(800)}));
  EXPECT_TRUE(rec_.has_log("ok", "已改第1期开奖为 6红，已重发账单"));
  EXPECT_EQ(changes(), 1u);
}

TEST_F(DrawCorrectionTest, WhileDisconnectedCorrectsAndLogsButSendsNothing) {
  // Without a connection the correction is still stored and logged. A leading plus is accepted, so
  // "+4" is stored as 4.
  const auto a = run_command("edit_last_draw", {{"roomWxid", kDice}, {"label", "+4"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(newest().banker_digits, "4");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec_.has_log("ok", "已改第1期开奖为 4，已重发账单"));
  EXPECT_EQ(changes(), 1u);
}

TEST_F(DrawCorrectionTest, RefusesBadLabelsAndRoomsWithoutRounds) {
  // Out of range, negative, empty, and 6红 with a space inside are all refused.
  for (const char* label : {"0", "7", "-1", "", "6 红"}) {
    EXPECT_EQ(run_command("edit_last_draw", {{"roomWxid", kDice}, {"label", label}}).error,
              "点数必须是 1-5，或 6红 / 6白")
        << label;
  }
  EXPECT_EQ(newest().banker_digits, "3");
  // A dice room with no rounds has nothing to correct.
  EXPECT_EQ(run_command("edit_last_draw", {{"roomWxid", "R:none#dice"}, {"label", "2"}}).error, "暂无可修改的场次");
  EXPECT_EQ(changes(), 0u);
}

// The correction takes a dice face: a lottery room's round is neither
// settled again against it nor announced with a dice chart.
TEST_F(DrawCorrectionTest, RefusesARoomThatIsNoDiceRoom) {
  wx_->set_connected(true);
  constexpr const char* kLottery = "R:g1";
  game(kLottery, 7);
  bet(kLottery, "bob", "单", 7);
  ASSERT_TRUE(store::settle_round(db(), kLottery, 7, 3, "3,1,1", "", false));
  const GameRound before = store::list_rounds(db(), kLottery, 1).value().at(0);
  const double balance = store::player_score(db(), kLottery, "bob").value();

  // The exact room, the same room padded, and a suffix other than #dice are all refused alike.
  for (const char* room : {kLottery, " R:g1 ", "R:g1#dice2"}) {
    EXPECT_EQ(run_command("edit_last_draw", {{"roomWxid", room}, {"label", "4"}}).error, "只能修改骰子房的开奖")
        << room;
  }
  // The refused corrections left the round and bob's balance exactly as they were.
  EXPECT_EQ(store::list_rounds(db(), kLottery, 1).value().at(0), before);
  EXPECT_EQ(store::player_score(db(), kLottery, "bob").value(), balance);
  EXPECT_TRUE(sent().empty()) << sent().dump();
  EXPECT_TRUE(rec_.logs().empty());
  EXPECT_EQ(changes(), 0u);
}

}  // namespace
}  // namespace zelk
