/*
 * Tests the bet store. Covered: the order of place_bet's checks and the reason each refusal
 * carries; one open row per player, direction, source room and issue; repeated message ids
 * recognised before balance and lock; stakes whose win cannot be paid; balances shared between
 * linked lottery rooms; concurrent placement; clearing and refunds; live summaries with hedge
 * rake; the lock judged by arrival moment; and giving back bets that arrived after a draw.
 * BetDbTest's open_game and grant set up each room and its funds, and most tests end by asserting
 * ledger_holds on the store.
 */
#include "db/bets.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bet_fixture.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/rounds.h"

namespace zelk {
namespace {

using testing::BetDbTest;
using testing::ledger_holds;

constexpr const char* kRoomA = "10001@chatroom";
constexpr const char* kRoomB = "20002@chatroom";
// A room id ending in "#dice" is a store of its own kind: its balance is not shared with the
// lottery room of the same base id.
constexpr const char* kDiceA = "10001@chatroom#dice";
constexpr std::int64_t kIssue = 20240501;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class BetPlacementTest : public BetDbTest {};
class OpenBetsTest : public BetDbTest {};

// One call of place_bet against one room state; `refusal` empty means taken,
// else `reason` is what the refusal carries beside its words.
struct PlacementCase {
  const char* name;
  const char* refusal;
  // Read only when refusal is not empty; the default is left in place for cases that are taken.
  BetRefusal reason = BetRefusal::kGameOff;
  double amount = 100;
  const char* direction = "单";
  std::int64_t issue = kIssue;
  bool enabled = true;
  bool locked = false;
  bool settled = false;  // a round row of this room and issue exists
  double bet_min = 0;
  double bet_max = 0;
  const char* player = "wx_p";
  const char* room = kRoomA;
};

// Each "X beats Y" case sets both conditions, so the expected refusal shows which check runs
// first. The order is: game on, issue above 0, lock or settled issue, exact direction (no
// trimming), finite amount, positive amount and non-blank player, multiple of 50, minimum,
// maximum, then balance.
TEST_F(BetPlacementTest, ChecksRunInOrderAndARefusalStoresNothing) {
  const std::vector<PlacementCase> cases = {
      {.name = "off beats issue 0 and lock", .refusal = "本群游戏未开启", .reason = BetRefusal::kGameOff,
       .issue = 0, .enabled = false, .locked = true},
      {.name = "issue 0 beats lock", .refusal = "暂未获取到开奖期号，请稍后再试", .reason = BetRefusal::kNoIssue,
       .issue = 0, .locked = true},
      {.name = "negative issue", .refusal = "暂未获取到开奖期号，请稍后再试", .reason = BetRefusal::kNoIssue,
       .issue = -3},
      {.name = "locked beats direction", .refusal = "本期已封盘", .reason = BetRefusal::kClosed, .direction = "左",
       .locked = true},
      {.name = "settled issue", .refusal = "本期已封盘", .reason = BetRefusal::kClosed, .amount = kNaN,
       .settled = true},
      {.name = "settled issue of a dice room is no bar", .refusal = "", .settled = true, .room = kDiceA},
      {.name = "direction beats amount", .refusal = "投注方向无效", .reason = BetRefusal::kBadDirection,
       .amount = kNaN, .direction = " 单"},
      {.name = "trailing space", .refusal = "投注方向无效", .reason = BetRefusal::kBadDirection, .direction = "双 "},
      {.name = "NaN", .refusal = "投注金额无效", .reason = BetRefusal::kBadAmount, .amount = kNaN},
      {.name = "inf", .refusal = "投注金额无效", .reason = BetRefusal::kBadAmount, .amount = kInf},
      {.name = "-inf", .refusal = "投注金额无效", .reason = BetRefusal::kBadAmount, .amount = -kInf},
      {.name = "zero", .refusal = "投注无效", .reason = BetRefusal::kInvalid, .amount = 0},
      {.name = "negative", .refusal = "投注无效", .reason = BetRefusal::kInvalid, .amount = -50},
      {.name = "blank player", .refusal = "投注无效", .reason = BetRefusal::kInvalid, .player = " \u3000"},
      {.name = "not a unit", .refusal = "下注金额须为 50 的整数倍", .reason = BetRefusal::kNotUnit, .amount = 120},
      {.name = "half", .refusal = "下注金额须为 50 的整数倍", .reason = BetRefusal::kNotUnit, .amount = 0.5},
      {.name = "unit beats minimum", .refusal = "下注金额须为 50 的整数倍", .reason = BetRefusal::kNotUnit,
       .amount = 120, .bet_min = 200},
      {.name = "below minimum", .refusal = "投注 100 低于最小限额 200", .reason = BetRefusal::kBelowMin,
       .bet_min = 200},
      {.name = "above maximum beats balance", .refusal = "投注 550 超过最大限额 500", .reason = BetRefusal::kAboveMax,
       .amount = 550, .bet_max = 500},
      {.name = "over balance", .refusal = "余额不足：当前 150，本次需 200", .reason = BetRefusal::kBalanceTooLow,
       .amount = 200},
      {.name = "whole balance", .refusal = "", .amount = 150},
      {.name = "within 1e-6 of a unit", .refusal = "", .amount = 149.9999995},
      {.name = "equal to both limits", .refusal = "", .bet_min = 100, .bet_max = 100},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const PlacementCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case gets an empty store of its own, so a bet taken in one case cannot merge with or
    // repeat into the next.
    fresh_store("case" + std::to_string(i));
    // The game opens at issue 1, then the case's issue, which may be 0 or negative, is set below.
    open_game(c.room, 1, c.bet_min, c.bet_max);
    grant(c.room, "wx_p", 150);
    ASSERT_TRUE(store::set_current_issue(db(), c.room, c.issue));
    ASSERT_TRUE(store::set_betting_locked(db(), c.room, c.locked));
    if (!c.enabled) {
      auto config = store::get_game_config(db(), c.room);
      ASSERT_TRUE(config);
      config->enabled = false;
      ASSERT_TRUE(store::save_game_config(db(), *config));
    }
    if (c.settled) {
      sql("INSERT INTO game_rounds(room_wxid, round_no, create_time) VALUES('" + std::string(c.room) + "', " +
          std::to_string(kIssue) + ", 1)");
    }

    auto placed = store::place_bet(db(), c.room, c.player, "阿强", c.direction, c.amount, c.issue, "m1", "", "");
    // An empty refusal means the bet is expected to be taken. 149.9999995 lies within 1e-6 of 150,
    // passes the unit check and is debited unrounded.
    if (*c.refusal == '\0') {
      ASSERT_TRUE(placed) << placed.error().full();
      EXPECT_EQ(placed->amount, c.amount) << "stored unrounded";
      EXPECT_EQ(score(c.room, "wx_p"), 150 - c.amount);
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().full(), c.refusal);
      EXPECT_EQ(placed.error().kind(), ErrorKind::kRefused);
      // Callers decide on the reason, so every refusal must carry one along with its words.
      EXPECT_TRUE(placed.error().detail_is(c.reason)) << "callers decide on the reason, not the words";
      EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets"), 0);
      EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries"), 0);
      // Only the row made by grant: a refused bet must not create or keep any player row.
      EXPECT_EQ(number("SELECT COUNT(*) FROM game_players"), 1) << "no row for a refused bettor";
      EXPECT_EQ(score(c.room, "wx_p"), 150);
    }
    EXPECT_TRUE(ledger_holds(db()));
  }
}

TEST_F(BetPlacementTest, RefusedBetOfANewPlayerLeavesNoRowBehind) {
  open_game(kRoomA, kIssue);
  auto placed = bet(kRoomA, "wx_new", "单", 100, kIssue);
  ASSERT_FALSE(placed);
  // A player who has never held points is told his balance is 0, and the refusal leaves no row for
  // him.
  EXPECT_EQ(placed.error().full(), "余额不足：当前 0，本次需 100");
  EXPECT_FALSE(has_row(kRoomA, "wx_new"));
}

TEST_F(BetPlacementTest, MessagesOfOneDirectionAndRoomMergeIntoOneOpenBet) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);

  // The room, player and name are trimmed before they are stored, as the next checks show.
  auto first = bet(" 10001@chatroom ", " wx_p ", "单", 100, kIssue, "m1", "", " 阿强 ");
  ASSERT_TRUE(first) << first.error().full();
  // Backdating the row shows that the merging second message sets a fresh create_time.
  sql("UPDATE game_bets SET create_time=5");
  auto second = bet(kRoomA, "wx_p", "单", 50, kIssue, "m2", "", "");
  ASSERT_TRUE(second) << second.error().full();

  EXPECT_EQ(first->room_wxid, kRoomA);
  EXPECT_EQ(first->player_wxid, "wx_p");
  EXPECT_EQ(first->player_name, "阿强");
  EXPECT_EQ(first->source_room, kRoomA) << "a blank source is the game's room";
  EXPECT_EQ(second->id, first->id);
  // 100 + 50 on the same direction, room and issue merge into the first row's id.
  EXPECT_EQ(second->amount, 150);
  // The merged row takes the latest message's name even when it is empty; the player's own row
  // keeps his name.
  EXPECT_EQ(second->player_name, "");

  auto open = store::round_bets(db(), kRoomA, kIssue);
  ASSERT_TRUE(open) << open.error().full();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0], *second) << "the latest message's name and time";
  EXPECT_GT((*open)[0].create_time, 5);
  // The two messages leave one entry each beneath the single merged row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries"), 2);
  EXPECT_EQ(score(kRoomA, "wx_p"), 850);
  EXPECT_EQ(text_column(kRoomA, "wx_p", "player_name"), "阿强") << "an empty name never replaces his";

  // The other direction and the linked room each get their own row.
  ASSERT_TRUE(bet(kRoomA, "wx_p", "双", 50, kIssue, "m3"));
  // A different source room makes a row of its own. home_room collects the rooms comma-joined in
  // the order of first use.
  auto linked = bet(kRoomA, "wx_p", "单", 50, kIssue, "m4", kRoomB);
  ASSERT_TRUE(linked) << linked.error().full();
  EXPECT_NE(linked->id, first->id);
  EXPECT_EQ(linked->source_room, kRoomB);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets"), 3);
  EXPECT_EQ(text_column(kRoomA, "wx_p", "home_room"), std::string(kRoomA) + "," + kRoomB);
  // 1000 - 150 - 50 - 50 = 750.
  EXPECT_EQ(score(kRoomA, "wx_p"), 750);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(BetPlacementTest, ARepeatedMessageIdDebitsOnce) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);

  auto first = store::place_bet(db(), kRoomA, "wx_p", "阿强", "单", 100, kIssue, "m1", "local1", "");
  ASSERT_TRUE(first) << first.error().full();
  sql("UPDATE game_bets SET create_time=5");
  // Either id alone recognises the message.
  for (auto [msg, local] : {std::pair{"m1", ""}, std::pair{"", "local1"}, std::pair{" m1 ", "other"}}) {
    // A message id matches after trimming (" m1 "), and either id alone is enough to find the
    // earlier message. The repeat returns the stored row and debits nothing.
    auto again = store::place_bet(db(), kRoomA, "wx_p", "新名", "单", 100, kIssue, msg, local, "");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->amount, 100);
    EXPECT_EQ(again->create_time, 5) << "the stored row, unchanged";
  }
  // Only the first of the four calls debited 100.
  EXPECT_EQ(score(kRoomA, "wx_p"), 900);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries"), 1);

  // Messages without ids are never taken for repeats.
  ASSERT_TRUE(bet(kRoomA, "wx_p", "双", 100, kIssue));
  // With both ids empty, nothing can be matched, so each call debits: 900 - 200 = 700.
  ASSERT_TRUE(bet(kRoomA, "wx_p", "双", 100, kIssue));
  EXPECT_EQ(score(kRoomA, "wx_p"), 700);
  EXPECT_TRUE(ledger_holds(db()));
}

// The same message delivered again after the balance it spent is gone, or
// after the lock: it was taken the first time, so it is answered as taken
// and debits nothing; nobody is told it failed. One given back since stays
// given back.
TEST_F(BetPlacementTest, ARepeatIsKnownBeforeTheBalanceOrTheLockIsChecked) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 100);
  auto first = bet(kRoomA, "wx_p", "单", 100, kIssue, "m1");
  ASSERT_TRUE(first) << first.error().full();
  ASSERT_EQ(score(kRoomA, "wx_p"), 0);

  // Once with no balance left and once under the lock, the repeat of m1 is still answered with the
  // stored bet.
  for (bool locked : {false, true}) {
    ASSERT_TRUE(store::set_betting_locked(db(), kRoomA, locked));
    auto again = bet(kRoomA, "wx_p", "单", 100, kIssue, "m1");
    ASSERT_TRUE(again) << (locked ? "locked: " : "no balance: ") << again.error().full();
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->amount, 100);
  }
  EXPECT_EQ(score(kRoomA, "wx_p"), 0);
  // m2 is a new message, so the lock refuses it.
  auto fresh = bet(kRoomA, "wx_p", "单", 100, kIssue, "m2");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().full(), kBetClosed) << "a new message is checked as ever";

  ASSERT_TRUE(store::set_betting_locked(db(), kRoomA, false));
  ASSERT_EQ(*store::clear_current_bets(db(), kRoomA), 100);
  // After the refund, the repeat of m1 counts as taken but finds no open row: it answers with id 0
  // and amount 0 and leaves the refunded 100 in place.
  auto after_refund = bet(kRoomA, "wx_p", "单", 100, kIssue, "m1");
  ASSERT_TRUE(after_refund) << after_refund.error().full();
  EXPECT_EQ(after_refund->id, 0);
  EXPECT_EQ(after_refund->amount, 0);
  EXPECT_EQ(score(kRoomA, "wx_p"), 100);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets"), 0);
  EXPECT_TRUE(ledger_holds(db()));
}

// A stake whose win would pay no finite number of points would stop its
// round's settlement for everyone: it is refused when it is placed, alone or
// merged into his open bet, and nothing of it is stored.
TEST_F(BetPlacementTest, AStakeWhoseWinCannotBePaidIsRefused) {
  // big = 25 * 2^1016. At odds 10 the win is 250 * 2^1016, which stays below 2^1024; at odds 11 it
  // is 275 * 2^1016, which exceeds the largest double.
  const double big = std::ldexp(25.0, 1016);  // a multiple of 50; ten wins of it still fit in a double
  const struct {
    const char* name;
    double odds;
    double rake_rate;
    // In the third case 1.4e308 at odds 2 is 2.8e308, too large. In the fourth, the merged row of
    // 2 * big at odds 10 overflows, although either stake alone fits.
    double first;   // 0: none
    double second;  // the stake checked
    bool taken;
  } cases[] = {
      {"odds 10", 10, 0, 0, big, true},
      {"odds 11", 11, 0, 0, big, false},
      {"odds 2, stake near the largest double", 2, 0.05, 0, 1.4e308, false},
      {"odds 10, merged into a row it would overflow", 10, 0, big, big, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_store("payout" + std::to_string(i++));
    open_game(kRoomA, kIssue, 0, 0, c.rake_rate);
    // open_game sets no odds, so they are written straight into the configuration.
    sql("UPDATE game_configs SET odds=" + std::to_string(c.odds));
    // 1.6e308 covers every stake here, including two of big (about 3.5e307 together), so no
    // refusal comes from the balance check.
    grant(kRoomA, "wx_p", 1.6e308);
    if (c.first > 0) {
      ASSERT_TRUE(bet(kRoomA, "wx_p", "单", c.first, kIssue, "m1"));
    }
    const double before = score(kRoomA, "wx_p");
    auto placed = bet(kRoomA, "wx_p", "单", c.second, kIssue, "m2");
    if (c.taken) {
      ASSERT_TRUE(placed) << placed.error().full();
      EXPECT_EQ(score(kRoomA, "wx_p"), before - c.second);
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().full(), kBetBadAmount);
      EXPECT_EQ(score(kRoomA, "wx_p"), before);
      // The refused message leaves no entry, so it could be placed later.
      EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE msg_id='m2'"), 0);
    }
    EXPECT_TRUE(ledger_holds(db()));
  }
}

// A message id once taken in a room is never taken again: not after its
// round is settled and the next one open (a delivery repeated after a
// restart), in a lottery room as in a dice room, until its record is older
// than any delivery that can still come.
class TakenMessageTest : public BetDbTest {
 protected:
  // Places m1 with a local id, settles the round and moves to the next issue, then checks that the
  // ids are still recognised, for a room of either kind.
  void taken_once_in(const std::string& room) {
    open_game(room, kIssue);
    grant(room, "wx_p", 1000);
    ASSERT_TRUE(store::place_bet(db(), room, "wx_p", "阿强", "单", 100, kIssue, "m1", "local1", ""));
    ASSERT_TRUE(store::settle_round(db(), room, kIssue, 4, "4,1,1", "", false));
    ASSERT_TRUE(store::set_current_issue(db(), room, kIssue + 1));
    const double settled = score(room, "wx_p");

    for (auto [msg, local] : {std::pair{"m1", ""}, std::pair{"", "local1"}}) {
      // In the later round, the repeat answers with the round it was taken for, id 0 and amount 0,
      // and debits nothing.
      auto again = store::place_bet(db(), room, "wx_p", "阿强", "单", 100, kIssue + 1, msg, local, "");
      ASSERT_TRUE(again) << again.error().full();
      EXPECT_EQ(again->round_no, kIssue) << "the round it was taken for";
      EXPECT_EQ(again->id, 0);
      EXPECT_EQ(again->amount, 0);
    }
    EXPECT_EQ(score(room, "wx_p"), settled);
    EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets"), 0);
    // The player is trimmed here too. The local id alone finds the issue, direction and amount
    // that were taken.
    EXPECT_EQ(*store::find_taken_bet_message(db(), room, " wx_p ", "", "local1"),
              (TakenBetMessage{kIssue, "单", 100}));
    EXPECT_EQ(*store::find_taken_bet_message(db(), room, "wx_q", "m1", ""), std::nullopt) << "another player's id";
    // With both ids empty there is nothing to match.
    EXPECT_EQ(*store::find_taken_bet_message(db(), room, "wx_p", "", ""), std::nullopt);

    // The next settlement drops the records older than the keep of its room's
    // rounds up to it, and only those: not a later round's, not another
    // room's.
    ASSERT_TRUE(bet(room, "wx_p", "双", 100, kIssue + 1, "m2"));
    // These two entries are as old as m1 will be. They belong to a later round and to another
    // room, so only the room and round bounds can keep them.
    sql(fmt::format("INSERT INTO game_bet_entries(room_wxid, round_no, player_wxid, amount, msg_id, create_time) "
                    "VALUES('{0}', {1}, 'wx_p', 100, 'later', 0), ('{0}-other', {2}, 'wx_p', 100, 'other', 0)",
                    room, kIssue + 2, kIssue));
    // Moves m1 back by one second more than kTakenMessageKeep, so the next settlement counts it as
    // expired.
    sql("UPDATE game_bet_entries SET create_time=create_time-" + std::to_string(kTakenMessageKeep.count() + 1) +
        " WHERE msg_id='m1'");
    ASSERT_TRUE(store::settle_round(db(), room, kIssue + 1, 4, "4,1,1", "", false));
    EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE msg_id='m1'"), 0);
    for (const char* kept : {"m2", "later", "other"}) {
      EXPECT_EQ(number(fmt::format("SELECT COUNT(*) FROM game_bet_entries WHERE msg_id='{}'", kept)), 1) << kept;
    }
    EXPECT_TRUE(ledger_holds(db()));
  }
};

// The lottery and dice rooms each run in a fresh store, so the count of game_bets and the pruning
// check see only that room's rows.
TEST_F(TakenMessageTest, AMessageTakenOnceIsNeverTakenAgainInALaterRound) {
  for (const char* room : {kRoomA, kDiceA}) {
    SCOPED_TRACE(room);
    fresh_store(std::string(room == kDiceA ? "dice" : "lottery"));
    taken_once_in(room);
  }
}

// Bets of several messages committed together: each is taken or refused as
// it would be alone, and a refused one leaves not even its message behind.
TEST_F(BetPlacementTest, BetsInsideAnOpenTransactionStandEachOnTheirOwn) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 150);
  // Gives him a row in B, so a bet sourced from B has a row to share.
  grant(kRoomB, "wx_p", 0);
  auto run = [&](const char* sql_text) {
    ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(sql_text);
      return {};
    }));
  };

  // An outer transaction stays open across three placements. Each must take or refuse on its own
  // without rolling the others back.
  run("BEGIN");
  ASSERT_TRUE(bet(kRoomA, "wx_p", "单", 100, kIssue, "m1"));
  auto over = bet(kRoomA, "wx_p", "单", 100, kIssue, "m2");
  ASSERT_FALSE(over);
  // After the first 100 he has 150 - 100 = 50 left.
  EXPECT_EQ(over.error().full(), "余额不足：当前 50，本次需 100");
  // B's row shares the balance, so this 50 empties both rows.
  auto taken = bet(kRoomA, "wx_p", "单", 50, kIssue, "m3", kRoomB);
  ASSERT_TRUE(taken) << taken.error().full();
  run("COMMIT");

  EXPECT_EQ(score(kRoomA, "wx_p"), 0);
  EXPECT_EQ(score(kRoomB, "wx_p"), 0);
  EXPECT_EQ(text_column(kRoomA, "wx_p", "home_room"), std::string(kRoomA) + "," + kRoomB);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE msg_id='m2'"), 0);
  EXPECT_TRUE(ledger_holds(db()));

  // The refused message was never recorded, so once he can pay it is taken.
  grant(kRoomA, "wx_p", 100);
  // m2 merges into the open 单 row from A: 100 + 100 = 200.
  auto later = bet(kRoomA, "wx_p", "单", 100, kIssue, "m2");
  ASSERT_TRUE(later) << later.error().full();
  EXPECT_EQ(later->amount, 200);
  EXPECT_EQ(score(kRoomA, "wx_p"), 0);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(BetPlacementTest, ABetInRoomAShowsInBsBalanceAndNotInTheDiceRoom) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);
  grant(kDiceA, "wx_p", 300);
  // Granting 0 only creates the row; linked lottery rooms share one balance, so it already shows
  // A's 1000.
  grant(kRoomB, "wx_p", 0);  // his row in B, with the shared balance
  ASSERT_EQ(score(kRoomB, "wx_p"), 1000);

  ASSERT_TRUE(bet(kRoomA, "wx_p", "大", 200, kIssue, "m1"));
  EXPECT_EQ(score(kRoomA, "wx_p"), 800);
  EXPECT_EQ(score(kRoomB, "wx_p"), 800);
  // The dice room's 300 is a separate balance and is untouched.
  EXPECT_EQ(score(kDiceA, "wx_p"), 300);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(BetPlacementTest, AFirstBetInARoomSpendsTheBalanceHeHasInItsKind) {
  open_game(kRoomA, kIssue);
  grant(kRoomB, "wx_p", 500);
  ASSERT_FALSE(has_row(kRoomA, "wx_p"));

  // He has no row in A yet, but his balance of 500 in B, a room of the same kind, pays for it:
  // both rows show 300 afterwards.
  auto placed = bet(kRoomA, "wx_p", "小", 200, kIssue, "m1", kRoomB);
  ASSERT_TRUE(placed) << placed.error().full();
  EXPECT_EQ(score(kRoomA, "wx_p"), 300);
  EXPECT_EQ(score(kRoomB, "wx_p"), 300);
  EXPECT_EQ(text_column(kRoomA, "wx_p", "home_room"), kRoomB);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(BetPlacementTest, TwoLinkedRoomsBettingAtOnceNeverOverdrawHim) {
  constexpr int kTrials = 200;
  constexpr double kStake = 50;
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 0);

  // In each trial he holds one stake, and both rooms bet it at once: exactly
  // one bet may be taken. The two threads are started back to back and not
  // lined up, so their calls overlap at a different offset in each trial and
  // some land between another placement's check and its debit.
  int taken = 0;
  // Refusals other than "no balance" would show that the race hit something besides the balance
  // check.
  std::vector<std::string> odd_refusals;
  for (int trial = 0; trial < kTrials; ++trial) {
    grant(kRoomA, "wx_p", kStake);
    // Each slot starts as an error, so a thread that never ran counts as a refusal.
    Result<GameBet> placed[2] = {Error("not run"), Error("not run")};
    auto bettor = [&](int side) {
      const std::string source = side == 0 ? kRoomA : kRoomB;
      // Each side uses its own direction and message id per trial, so neither merging nor repeat
      // detection can hide a double debit.
      placed[side] = bet(kRoomA, "wx_p", side == 0 ? "单" : "双", kStake, kIssue,
                         source + "-" + std::to_string(trial), source);
    };
    std::thread a(bettor, 0);
    std::thread b(bettor, 1);
    a.join();
    b.join();
    for (const auto& p : placed) {
      if (p) {
        ++taken;
      } else if (p.error().full() != "余额不足：当前 0，本次需 50") {
        odd_refusals.push_back(p.error().full());
      }
    }
    // The running count must equal the trials so far: exactly one bet taken per trial.
    ASSERT_EQ(taken, trial + 1) << "trial " << trial;
  }

  EXPECT_TRUE(odd_refusals.empty()) << ::testing::PrintToString(odd_refusals);
  EXPECT_EQ(score(kRoomA, "wx_p"), 0);
  // 200 trials of 50 = 10000 staked, and nothing more.
  EXPECT_EQ(number("SELECT SUM(amount) FROM game_bets"), kTrials * kStake);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries"), kTrials);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(OpenBetsTest, RoundBetsAreInMessageTimeOrderAndATopUpMovesBehind) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "p1", 1000);
  grant(kRoomA, "p2", 1000);
  ASSERT_TRUE(bet(kRoomA, "p1", "单", 100, kIssue, "a"));
  ASSERT_TRUE(bet(kRoomA, "p2", "双", 100, kIssue, "b"));
  // A bet of the next issue stays out of kIssue's list.
  ASSERT_TRUE(bet(kRoomA, "p2", "双", 100, kIssue + 1, "c"));

  auto players_of = [&](std::int64_t issue) {
    std::vector<std::string> ids;
    auto open = store::round_bets(db(), kRoomA, issue);
    EXPECT_TRUE(open) << open.error().full();
    if (open) {
      for (const auto& b : *open) ids.push_back(b.player_wxid);
    }
    return ids;
  };
  sql("UPDATE game_bets SET create_time=7");
  EXPECT_EQ(players_of(kIssue), (std::vector<std::string>{"p1", "p2"})) << "equal times in id order";
  sql("UPDATE game_bets SET create_time=9 WHERE player_wxid='p1'");
  // Rows are ordered by create_time, and equal times fall back to id.
  EXPECT_EQ(players_of(kIssue), (std::vector<std::string>{"p2", "p1"}));

  sql("UPDATE game_bets SET create_time=1 WHERE player_wxid='p1'");
  // p1's row is backdated to 1, then topped up. The top-up gives the row the time of its latest
  // message, which sorts after p2's 7.
  ASSERT_TRUE(bet(kRoomA, "p1", "单", 50, kIssue, "d"));
  EXPECT_EQ(players_of(kIssue), (std::vector<std::string>{"p2", "p1"})) << "the top-up's time counts";

  ASSERT_TRUE(store::set_current_issue(db(), kRoomA, kIssue + 1));
  // current_round_bets reads the room's current issue, now kIssue + 1, which holds only p2's bet.
  auto current = store::current_round_bets(db(), kRoomA);
  ASSERT_TRUE(current) << current.error().full();
  ASSERT_EQ(current->size(), 1u);
  EXPECT_EQ((*current)[0].round_no, kIssue + 1);

  // An unknown room, padded, gives an empty list and gets a configuration row under its trimmed
  // id.
  auto fresh = store::current_round_bets(db(), " 30003@chatroom ");
  ASSERT_TRUE(fresh) << fresh.error().full();
  EXPECT_TRUE(fresh->empty());
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_configs WHERE room_wxid='30003@chatroom'"), 1);
}

TEST_F(OpenBetsTest, BlobSourceRoomReadsAsEmpty) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 100);
  ASSERT_TRUE(bet(kRoomA, "wx_p", "单", 100, kIssue));
  // A blob in source_room is read as an empty string, not as an error.
  sql("UPDATE game_bets SET source_room=x'00ff'");
  auto open = store::round_bets(db(), kRoomA, kIssue);
  ASSERT_TRUE(open) << open.error().full();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].source_room, "");
}

TEST_F(OpenBetsTest, ClearingRefundsEveryRowToTheGameRoomAndKeepsTheEntries) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "p1", 1000);
  grant(kRoomB, "p1", 0);
  grant(kRoomA, "shill", 500);
  ASSERT_TRUE(store::set_player_shill(db(), kRoomA, "shill", true));
  ASSERT_TRUE(bet(kRoomA, "p1", "单", 100, kIssue, "a"));
  ASSERT_TRUE(bet(kRoomA, "p1", "单", 50, kIssue, "b"));
  ASSERT_TRUE(bet(kRoomA, "p1", "双", 200, kIssue, "c", kRoomB));
  ASSERT_TRUE(bet(kRoomA, "shill", "大", 300, kIssue, "d"));
  ASSERT_TRUE(bet(kRoomA, "p1", "小", 100, kIssue + 1, "e"));  // another round stays
  ASSERT_TRUE(ledger_holds(db()));

  // Only kIssue is cleared: 100 + 50 + 200 + 300 = 650. The 100 on kIssue + 1 stays.
  auto refunded = store::clear_current_bets(db(), " 10001@chatroom ");
  ASSERT_TRUE(refunded) << refunded.error().full();
  EXPECT_EQ(*refunded, 650);
  // 1000 - 450 staked + 350 refunded = 900, shown on both linked rows.
  EXPECT_EQ(score(kRoomA, "p1"), 900);
  EXPECT_EQ(score(kRoomB, "p1"), 900);
  EXPECT_EQ(score(kRoomA, "shill"), 500) << "a shill's bet is refunded too";
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bets"), 1);
  // The entries a, b, c and d stay in place, marked cancelled; e is still live.
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE round_no=" + std::to_string(kIssue) +
                   " AND cancelled=1"),
            4);
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE cancelled=0"), 1);
  EXPECT_TRUE(ledger_holds(db()));

  auto config = store::get_game_config(db(), kRoomA);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->current_issue, kIssue) << "the issue stays current";

  // A second clear finds nothing open and refunds 0.
  auto again = store::clear_current_bets(db(), kRoomA);
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(*again, 0);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(OpenBetsTest, ClearingRefundsAPlayerWhoseRowWasDeleted) {
  open_game(kRoomA, kIssue);
  grant(kRoomA, "p1", 1000);
  grant(kRoomB, "p1", 0);
  grant(kRoomA, "p2", 300);
  ASSERT_TRUE(bet(kRoomA, "p1", "单", 100, kIssue, "a", kRoomB));
  ASSERT_TRUE(bet(kRoomA, "p2", "双", 300, kIssue, "b"));
  ASSERT_TRUE(store::delete_player(db(), kRoomA, "p1"));
  ASSERT_TRUE(store::delete_player(db(), kRoomA, "p2"));

  // Refunds go to the player even when his row in the game room was deleted.
  auto refunded = store::clear_current_bets(db(), kRoomA);
  ASSERT_TRUE(refunded) << refunded.error().full();
  EXPECT_EQ(*refunded, 400);
  // p1's balance, shared through B, was 900; with his 100 back it is 1000.
  EXPECT_EQ(score(kRoomA, "p1"), 1000) << "his shared balance plus the stake";
  EXPECT_EQ(score(kRoomB, "p1"), 1000);
  EXPECT_EQ(score(kRoomA, "p2"), 300) << "a player with no other row gets his stake back";
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(OpenBetsTest, LiveSummariesSumTheCurrentRoundWithoutShills) {
  for (const char* room : {kRoomA, kRoomB}) {
    MonitorRoom monitored;
    monitored.room_wxid = room;
    monitored.room_name = room == std::string(kRoomA) ? "一号群" : "";
    monitored.enabled = true;
    ASSERT_TRUE(store::upsert_room(db(), monitored));
  }
  open_game(kRoomA, kIssue);
  // As the existing comment says, this also switches A's lottery game off, so only the dice room
  // and B are listed.
  open_game(kDiceA, 3);  // switches A's lottery game off
  open_game(kRoomB, kIssue, 0, 0, 0);
  grant(kDiceA, "p1", 1000);
  grant(kDiceA, "shill", 1000);
  grant(kRoomB, "p1", 1000);
  ASSERT_TRUE(store::set_player_shill(db(), kDiceA, "shill", true));
  ASSERT_TRUE(bet(kDiceA, "p1", "单", 300, 3, "a"));
  ASSERT_TRUE(bet(kDiceA, "p1", "双", 100, 3, "b"));
  ASSERT_TRUE(bet(kDiceA, "shill", "双", 500, 3, "c"));
  ASSERT_TRUE(bet(kDiceA, "p1", "大", 50, 2, "d"));  // not the current round
  ASSERT_TRUE(bet(kRoomB, "p1", "大", 100, kIssue, "e"));
  ASSERT_TRUE(bet(kRoomB, "p1", "小", 100, kIssue, "f"));

  auto live = store::live_bet_summaries(db());
  ASSERT_TRUE(live) << live.error().full();
  ASSERT_EQ(live->size(), 2u);
  // The dice room takes A's monitored name, while B's empty name falls back to its id. The shill's
  // 500 and the 50 on round 2 are not summed: 300 + 100 = 400.
  LiveBetSummary dice{kDiceA, "一号群", "dice", 300, 100, 0, 0, 400, 200, 5, 2};
  LiveBetSummary b{kRoomB, kRoomB, "lottery", 0, 0, 100, 100, 200, 0, 0, 2};  // rake rate 0
  EXPECT_EQ((*live)[0], dice);
  EXPECT_EQ((*live)[1], b);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(OpenBetsTest, HedgeRakeNeedsBothSidesAboveOneMillionth) {
  struct Case {
    double dan, shuang, big, small, rake_rate, hedge;
  };
  // hedge = rate * (min(单, 双) + min(大, 小)). For example 0.1 * (100 + 50) = 15, and 0.05 * 100 = 5.
  // A side of 1e-6 is not above one millionth, and a zero or negative rate gives 0.
  const std::vector<Case> cases = {
      {300, 100, 0, 0, 0.05, 5},      {300, 0, 0, 0, 0.05, 0},       {300, 100, 0, 0, 0, 0},
      {300, 1e-6, 0, 0, 0.05, 0},     {0, 0, 200, 400, 0.1, 20},     {100, 200, 50, 50, 0.1, 15},
      {300, 100, 0, 0, -0.05, 0},
  };
  MonitorRoom monitored;
  monitored.room_wxid = kRoomA;
  monitored.enabled = true;
  ASSERT_TRUE(store::upsert_room(db(), monitored));
  open_game(kRoomA, kIssue);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<double>{c.dan, c.shuang, c.big, c.small, c.rake_rate}));
    // Stakes are written straight into game_bets, skipping balances and checks, since only the
    // summary's sums are under test.
    sql("DELETE FROM game_bets");
    sql("UPDATE game_configs SET rake_rate=" + std::to_string(c.rake_rate));
    const std::pair<const char*, double> stakes[] = {
        {"单", c.dan}, {"双", c.shuang}, {"大", c.big}, {"小", c.small}};
    for (const auto& [dir, amount] : stakes) {
      // A direction with no stake gets no row.
      if (amount == 0) continue;
      auto put = db().with_lock([&](Locked& l) -> Result<void> {
        auto q = l.fresh(
            "INSERT INTO game_bets(room_wxid, round_no, player_wxid, direction, amount, create_time) "
            "VALUES(?1, ?2, 'p', ?3, ?4, 1)");
        q.bind(1, kRoomA);
        q.bind(2, kIssue);
        q.bind(3, dir);
        q.bind(4, amount);
        q.exec();
        return {};
      });
      ASSERT_TRUE(put) << put.error().full();
    }
    auto live = store::live_bet_summaries(db());
    ASSERT_TRUE(live) << live.error().full();
    ASSERT_EQ(live->size(), 1u);
    EXPECT_NEAR((*live)[0].hedge_rake, c.hedge, 1e-9);
  }
}

TEST_F(OpenBetsTest, JsonFormKeepsTheFieldOrder) {
  nlohmann::ordered_json j = GameBet{7, kRoomA, 3, "wx_p", "阿强", "单", 150, kRoomB, 99};
  // Fields in order: id, room, round, player, name, direction, amount, source room, create_time.
  EXPECT_EQ(j.dump(),
            R"({"id":7,"room_wxid":"10001@chatroom","round_no":3,"player_wxid":"wx_p","player_name":"阿强",)"
            R"("direction":"单","amount":150.0,"source_room":"20002@chatroom","create_time":99})");
}

// A bet that reached the program before the lock but whose turn came after
// it (queued in its shard, behind a checkpoint) is taken; one that came
// after the lock, or a lock whose moment is not known, refuses it.
TEST_F(BetPlacementTest, TheLockJudgesABetByWhenItReachedTheProgram) {
  using std::chrono::milliseconds;
  // Cases: an arrival 100 ms before the lock is taken; one at the lock or after it is refused, as
  // is an unknown arrival; and a lock set without a moment refuses even an early arrival.
  const BetMoment lock_at = BetMoment(std::chrono::hours(5));
  struct Case {
    const char* name;
    std::optional<BetMoment> arrived;
    bool lock_moment_known = true;
    bool taken = false;
  };
  for (const Case& c : {Case{"100 ms before the lock", lock_at - milliseconds(100), true, true},
                        Case{"at the lock", lock_at},
                        Case{"after the lock", lock_at + milliseconds(1)},
                        Case{"arrival unknown", std::nullopt},
                        Case{"a lock set without its moment", lock_at - milliseconds(100), false}}) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own store, so m1 is never a repeat.
    fresh_store(c.name);
    open_game(kRoomA, kIssue);
    grant(kRoomA, "wx_p", 1000);
    if (c.lock_moment_known) {
      ASSERT_TRUE(store::lock_betting(db(), kRoomA, lock_at));
      // A second lock later on keeps the first moment.
      ASSERT_TRUE(store::lock_betting(db(), kRoomA, lock_at + std::chrono::seconds(5)));
    } else {
      ASSERT_TRUE(store::set_betting_locked(db(), kRoomA, true));
    }
    const GameConfig config = *store::get_game_config(db(), kRoomA);
    EXPECT_TRUE(config.betting_locked);
    // lock_refuses gives the same verdict that place_bet acts on.
    EXPECT_EQ(store::lock_refuses(db(), config, c.arrived), !c.taken);
    auto placed = store::place_bet(db(), kRoomA, "wx_p", "阿强", "单", 100, kIssue, "m1", "", "", c.arrived);
    EXPECT_EQ(placed.has_value(), c.taken);
    if (!placed) {
      EXPECT_TRUE(placed.error().detail_is(BetRefusal::kClosed));
    }
    EXPECT_TRUE(ledger_holds(db()));
  }
}

// The page saves the room's configuration with the lock as the operator
// set it, and writes the flag without a moment: the moment the round clock
// noted stays the one that judges, so a bet that came after any lock is
// still refused, whether the page kept the lock, lifted it or set it again.
TEST_F(BetPlacementTest, APageSaveOfTheLockKeepsTheStoresRefusal) {
  using std::chrono::milliseconds;
  const BetMoment lock_at = BetMoment(std::chrono::hours(5));
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);
  ASSERT_TRUE(store::lock_betting(db(), kRoomA, lock_at));
  // A page save rewrites the whole configuration with the lock flag as set. The odds change stands
  // in for the field the operator came to edit.
  auto save_lock = [&](bool locked) {
    GameConfig config = *store::get_game_config(db(), kRoomA);
    config.betting_locked = locked;
    config.odds = 1.9;  // what the operator came to change
    ASSERT_TRUE(store::save_game_config(db(), config));
  };
  auto placed = [&](const char* msg, BetMoment arrived) {
    auto bet = store::place_bet(db(), kRoomA, "wx_p", "阿强", "单", 50, kIssue, msg, "", "", arrived);
    // Apart from being taken, the only outcome allowed is the closed refusal.
    EXPECT_TRUE(bet || bet.error().detail_is(BetRefusal::kClosed)) << bet.error().full();
    return bet.has_value();
  };
  save_lock(true);
  EXPECT_FALSE(placed("m1", lock_at + milliseconds(1))) << "kept locked";
  EXPECT_TRUE(placed("m2", lock_at - milliseconds(1))) << "came before the lock";
  save_lock(false);
  EXPECT_TRUE(placed("m3", lock_at + milliseconds(1))) << "lifted";
  save_lock(true);
  // Set again, the lock is judged by the first stored moment, lock_at. An arrival 30 s after it is
  // refused.
  EXPECT_FALSE(placed("m4", lock_at + std::chrono::seconds(30))) << "set again";
  EXPECT_TRUE(ledger_holds(db()));
}

// The late bets of a draw that came early: each message that reached the
// program after the draw is given back alone, its merged open bet keeps the
// rest, and a message delivered again still counts as taken.
TEST_F(BetPlacementTest, BetsThatArrivedAfterTheDrawAreGivenBack) {
  using std::chrono::milliseconds;
  const BetMoment drawn = BetMoment(std::chrono::hours(5));
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);
  grant(kRoomA, "wx_q", 1000);
  auto place = [&](const char* player, const char* msg, double amount, BetMoment at) {
    auto placed = store::place_bet(db(), kRoomA, player, player, "单", amount, kIssue, msg, "", "", at);
    ASSERT_TRUE(placed) << placed.error().full();
  };
  // m1 arrived before the draw. m2 and m3 arrived after it, and m3 merges into wx_p's 单 row (100 +
  // 200). m4 has no moment.
  place("wx_p", "m1", 100, drawn - milliseconds(300));
  place("wx_q", "m2", 50, drawn + milliseconds(900));
  place("wx_p", "m3", 200, drawn + milliseconds(500));
  ASSERT_TRUE(store::place_bet(db(), kRoomA, "wx_p", "wx_p", "双", 50, kIssue, "m4", "", ""));  // moment unknown

  // Each late message is given back on its own, leaving the rest of its merged row open. A bet
  // with no known moment is not given back.
  auto voided = store::void_bets_arrived_after(db(), kRoomA, kIssue, drawn, now_ts());
  ASSERT_TRUE(voided) << voided.error().full();
  EXPECT_EQ(*voided, (std::vector<VoidedStake>{{"wx_p", "wx_p", "单", 200}, {"wx_q", "wx_q", "单", 50}}));
  const auto left = store::round_bets(db(), kRoomA, kIssue).value();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].player_wxid, "wx_p");
  EXPECT_EQ(left[0].amount, 100);
  EXPECT_EQ(left[1].direction, "双");
  // 1000 - 100 - 200 - 50 + 200 = 850.
  EXPECT_EQ(number("SELECT score FROM game_players WHERE player_wxid='wx_p'"), 850);
  EXPECT_EQ(number("SELECT score FROM game_players WHERE player_wxid='wx_q'"), 1000);
  // Both late entries stay in place, marked cancelled.
  EXPECT_EQ(number("SELECT COUNT(*) FROM game_bet_entries WHERE cancelled=1"), 2);
  EXPECT_TRUE(ledger_holds(db()));
  // m2 was given back, but a repeat of it still counts as taken: amount 0 and no debit.
  auto again = store::place_bet(db(), kRoomA, "wx_q", "wx_q", "单", 50, kIssue, "m2", "", "", drawn);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->amount, 0) << "given back, not taken again";
  EXPECT_TRUE(store::void_bets_arrived_after(db(), kRoomA, kIssue, drawn, now_ts())->empty()) << "once";
}

// The settlement of a drawn round gives its late bets back first, in the
// same step, and settles the rest; once a round is settled, nothing of it
// is given back again, since its stakes were paid.
TEST_F(BetPlacementTest, ADrawnRoundGivesItsLateBetsBackAndASettledOneNothing) {
  using std::chrono::milliseconds;
  const BetMoment drawn = BetMoment(std::chrono::hours(5));
  open_game(kRoomA, kIssue);
  grant(kRoomA, "wx_p", 1000);
  grant(kRoomA, "wx_q", 1000);
  ASSERT_TRUE(store::place_bet(db(), kRoomA, "wx_p", "wx_p", "单", 100, kIssue, "m1", "", "", drawn - milliseconds(300)));
  ASSERT_TRUE(store::place_bet(db(), kRoomA, "wx_q", "wx_q", "单", 50, kIssue, "m2", "", "", drawn + milliseconds(500)));

  // Settling with the draw's moment gives wx_q's late 50 back in the same step, then settles only
  // wx_p's bet.
  auto settled = store::settle_drawn_round(db(), kRoomA, kIssue, 3, "3,1,1", "", false, drawn);
  ASSERT_TRUE(settled) << settled.error().full();
  EXPECT_EQ(settled->voided, (std::vector<VoidedStake>{{"wx_q", "wx_q", "单", 50}}));
  ASSERT_TRUE(settled->round);
  EXPECT_EQ(settled->round->details.results.size(), 1u) << "the late bet is no line of the round";
  EXPECT_EQ(number("SELECT score FROM game_players WHERE player_wxid='wx_q'"), 1000);
  // His score ends above 1000, so his 100 was settled and paid, not given back.
  EXPECT_GT(number("SELECT score FROM game_players WHERE player_wxid='wx_p'"), 1000);
  EXPECT_TRUE(ledger_holds(db()));

  // A round settled without its draw's moment keeps its late entries; asked
  // afterwards, they find no open stake and give nothing.
  open_game(kRoomA, kIssue + 1);
  // This round is settled by settle_round, which has no draw moment, so the late 50 stays in the
  // round and is settled with it.
  ASSERT_TRUE(store::place_bet(db(), kRoomA, "wx_q", "wx_q", "单", 50, kIssue + 1, "m3", "", "", drawn + milliseconds(500)));
  ASSERT_TRUE(store::settle_round(db(), kRoomA, kIssue + 1, 4, "4,1,1", "", false));
  const double after = number("SELECT score FROM game_players WHERE player_wxid='wx_q'");
  // Once the round is settled no open stake is left, so asking afterwards gives nothing back and
  // changes no score.
  auto voided = store::void_bets_arrived_after(db(), kRoomA, kIssue + 1, drawn, now_ts());
  ASSERT_TRUE(voided) << voided.error().full();
  EXPECT_TRUE(voided->empty());
  EXPECT_EQ(number("SELECT score FROM game_players WHERE player_wxid='wx_q'"), after);
  EXPECT_TRUE(ledger_holds(db()));
}

}  // namespace
}  // namespace zelk
