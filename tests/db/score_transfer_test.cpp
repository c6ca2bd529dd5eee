/*
 * Tests the chat transfer adjust_score_in_chat and the back-office move adjust_score on a fixture
 * database. The fixture creates players at a role and funds them through back-office moves, so
 * every balance has a record and ledger_holds can check the two against each other after each
 * step. One matrix test, driven by kTransferCases, covers the role, binding and balance rules. The
 * other tests cover input refused at once, trimming, balances shared by the rooms of a kind,
 * rollback after a late failure, and results that would not be finite.
 */
#include "db/score_transfer.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "db/database.h"
#include "db/ledger_invariant.h"
#include "db/player_fixture.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/score_records.h"
#include "util/time.h"

namespace zelk {
namespace {

using testing::ledger_holds;
using testing::PlayerDbTest;

constexpr const char* kRoomA = "10001@chatroom";
constexpr const char* kRoomB = "20002@chatroom";
constexpr const char* kDiceA = "10001@chatroom#dice";
constexpr const char* kOp = "wx_op";
constexpr const char* kTarget = "wx_t";
// As a level, this means the player gets no row at all.
constexpr int kNoRow = -1;

class ScoreTransferTest : public PlayerDbTest {
 protected:
  // A back-office move, so every balance of a scenario has its score record
  // and the ledger can be checked.
  void fund(const std::string& room, const std::string& player, double amount) {
    auto done = store::adjust_score(db(), room, player, "", amount, kBackOfficeOperator, "超级管理员", "后台");
    ASSERT_TRUE(done) << done.error().full();
  }

  // Gives `player` a row in `room` at `level` (kNoRow: none) holding `score`.
  void make_player(const std::string& room, const std::string& player, int level, double score) {
    // A kRolePlayer gets no role call, so ranked keeps its default. A zero score makes no funding
    // move, which would otherwise leave a record of 0.
    if (level == kNoRow) return;
    ASSERT_TRUE(store::ensure_player(db(), room, player, ""));
    Result<void> ranked;
    if (level == kRoleAdmin) ranked = store::set_player_admin(db(), room, player, true);
    if (level == kRoleSuperAdmin) ranked = store::set_player_super_admin(db(), room, player, true);
    if (level == kRoleChiefAdmin) ranked = store::set_player_chief_admin(db(), room, player, true);
    ASSERT_TRUE(ranked) << ranked.error().full();
    if (score != 0) fund(room, player, score);
  }

  std::int64_t count(const std::string& query) {
    auto n = db().with_lock([&](Locked& l) -> Result<std::int64_t> {
      auto q = l.fresh(query);
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_TRUE(n) << n.error().full();
    return n ? *n : -1;
  }
  std::int64_t records() { return count("SELECT COUNT(*) FROM game_score_records"); }
  std::int64_t archived() { return count("SELECT COUNT(*) FROM game_score_archive"); }

  // Limit 1 returns the newest record. An empty or failed listing gives a default ScoreRecord once
  // the expectation has failed.
  ScoreRecord newest_record(const std::string& room) {
    auto listed = store::list_score_records(db(), room, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1);
    EXPECT_TRUE(listed && listed->size() == 1);
    return listed && !listed->empty() ? listed->front() : ScoreRecord{};
  }
};

struct TransferCase {
  const char* name;
  int op_level;  // kNoRow: the operator has no row in the room
  double op_score;
  int target_level;  // kNoRow: the target is new to the room
  const char* target_agent;  // bound superior of the target: "" none, kOp the operator
  double target_score;
  double delta;
  const char* refusal;  // nullptr: the transfer goes through
};

// From this case passing and the one at 100 - 2e-6 being refused, the tolerance lies between 5e-7
// and 2e-6.
constexpr double kJustShort = 100 - 5e-7;  // inside the tolerance

// An admin may move only players bound to him, and no one may move a peer or a superior. A take
// may not exceed the target's balance, a give may not exceed the operator's, and plain players or
// operators without a row are refused. Refusals print whole numbers, so 20.6 shows as 21, and the
// chief admin is sent to the back office for a refill.
const TransferCase kTransferCases[] = {
    {"super admin gives to unbound player", kRoleSuperAdmin, 100, kRolePlayer, "", 0, 100, nullptr},
    {"short by less than the tolerance", kRoleSuperAdmin, kJustShort, kRolePlayer, "", 0, 100, nullptr},
    {"admin gives to his own player", kRoleAdmin, 100, kRolePlayer, kOp, 0, 60, nullptr},
    {"admin takes all his player has", kRoleAdmin, 0, kRolePlayer, kOp, 30, -30, nullptr},
    {"chief admin takes from a player", kRoleChiefAdmin, 0, kRolePlayer, "", 500, -100, nullptr},
    {"chief admin gives to a super admin", kRoleChiefAdmin, 80, kRoleSuperAdmin, "", 0, 80, nullptr},
    {"admin, player of another agent", kRoleAdmin, 100, kRolePlayer, "wx_other", 0, 50, "只能给自己名下的玩家上下分"},
    {"admin, unbound player", kRoleAdmin, 100, kRolePlayer, "", 0, 50, "该玩家还没有归属，请先在后台把他绑定到你名下"},
    {"admin, player new to the room", kRoleAdmin, 100, kNoRow, "", 0, 50, "该玩家还没有归属，请先在后台把他绑定到你名下"},
    {"admin to admin", kRoleAdmin, 100, kRoleAdmin, kOp, 0, 50, "管理不能给同级的管理上下分"},
    {"admin to super admin", kRoleAdmin, 100, kRoleSuperAdmin, "", 0, 50, "管理不能给上级的超管上下分"},
    {"super admin to chief admin", kRoleSuperAdmin, 100, kRoleChiefAdmin, "", 0, -50, "超管不能给上级的总管上下分"},
    {"chief admin to chief admin", kRoleChiefAdmin, 100, kRoleChiefAdmin, "", 50, -50, "总管不能给同级的总管上下分"},
    {"admin takes more than his player has", kRoleAdmin, 0, kRolePlayer, kOp, 30, -50, "玩家余额不足，当前 30，本次需要 50"},
    {"chief admin takes more than a super admin has", kRoleChiefAdmin, 0, kRoleSuperAdmin, "", 30, -100,
     "超管余额不足，当前 30，本次需要 100"},
    {"chief admin short", kRoleChiefAdmin, 20, kRolePlayer, "", 0, 100, "总管余额不足，当前 20，本次需要 100（请后台充值）"},
    {"super admin short", kRoleSuperAdmin, 20, kRolePlayer, "", 0, 100, "超管余额不足，当前 20，本次需要 100（请上级充值）"},
    {"admin short", kRoleAdmin, 20, kRolePlayer, kOp, 0, 100, "管理余额不足，当前 20，本次需要 100（请上级充值）"},
    {"amounts written as whole numbers", kRoleSuperAdmin, 20.6, kRolePlayer, "", 0, 100.4,
     "超管余额不足，当前 21，本次需要 100（请上级充值）"},
    {"short by more than the tolerance", kRoleSuperAdmin, 100 - 2e-6, kRolePlayer, "", 0, 100,
     "超管余额不足，当前 100，本次需要 100（请上级充值）"},
    {"plain player orders", kRolePlayer, 100, kNoRow, "", 0, 50, "只有管理及以上可以上下分"},
    {"operator without a row", kNoRow, 0, kNoRow, "", 0, 50, "只有管理及以上可以上下分"},
};

TEST_F(ScoreTransferTest, TransferMatrix) {
  int n = 0;
  for (const TransferCase& c : kTransferCases) {
    SCOPED_TRACE(c.name);
    // Players of their own in each case: balances are shared across the
    // rooms of a kind, so no room of its own would keep the cases apart.
    const std::string room = kRoomA;
    const std::string op = "wx_op" + std::to_string(n);
    const std::string target = "wx_t" + std::to_string(n++);
    make_player(room, op, c.op_level, c.op_score);
    make_player(room, target, c.target_level, c.target_score);
    // This compares pointers, so only cases that name kOp itself bind the target to this case's
    // own operator.
    const std::string agent = c.target_agent == kOp ? op : std::string(c.target_agent);
    if (!agent.empty()) {
      ASSERT_TRUE(store::bind_player_agent(db(), room, target, agent, ""));
    }
    // This is counted after the setup moves, so only what the transfer writes is measured.
    const std::int64_t records_before = records();

    auto moved = store::adjust_score_in_chat(db(), room, op, "阿管", target, "阿强", c.delta);

    EXPECT_TRUE(ledger_holds(db()));
    if (c.refusal != nullptr) {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().full(), c.refusal);
      EXPECT_EQ(records(), records_before);
      // A refused transfer to someone new to the room must not leave the row it would have
      // created.
      EXPECT_EQ(has_row(room, target), c.target_level != kNoRow) << "a refusal leaves no new target row";
      if (c.target_level != kNoRow) {
        EXPECT_EQ(column(room, target, "score"), c.target_score);
      }
      if (c.op_level != kNoRow) {
        EXPECT_EQ(column(room, op, "score"), c.op_score);
      }
      continue;
    }
    ASSERT_TRUE(moved) << moved.error().full();
    // The target gains delta and the operator loses it: in "admin takes all his player has", the
    // player's 30 becomes 0 and the admin's 0 becomes 30.
    const ScoreTransferBalances expected{c.target_score + c.delta, c.op_score - c.delta};
    EXPECT_EQ(*moved, expected);
    EXPECT_DOUBLE_EQ(column(room, target, "score"), expected.balance_after);
    EXPECT_DOUBLE_EQ(column(room, op, "score"), expected.operator_balance_after);
    // The funding was an up-move, so total_up already holds target_score. A take of 30 then gives
    // total_up 30 and total_down 30.
    EXPECT_EQ(column(room, target, "total_up"), c.target_score + (c.delta > 0 ? c.delta : 0));
    EXPECT_EQ(column(room, target, "total_down"), c.delta < 0 ? -c.delta : 0);
    EXPECT_EQ(records(), records_before + 1);
    const ScoreRecord r = newest_record(room);
    EXPECT_EQ(r.target_wxid, target);
    EXPECT_EQ(r.delta, c.delta);
    EXPECT_DOUBLE_EQ(r.balance_after, expected.balance_after);
    EXPECT_DOUBLE_EQ(r.operator_balance_after, expected.operator_balance_after);
    EXPECT_EQ(r.source, c.op_level == kRoleChiefAdmin   ? "群总管"
                        : c.op_level == kRoleSuperAdmin ? "群超级管理员"
                                                        : "群管理员");
  }
}

// Each input is refused with no record written, no target row and the operator's 1000 untouched. A
// zero amount, negative zero included, fails the check for more than 0, and NaN or infinity gets
// kInvalidScoreAmount. A party that is blank after trimming, or a target that trims to the
// operator's own id, is refused.
TEST_F(ScoreTransferTest, RefusedBeforeTheStoreIsTouched) {
  make_player(kRoomA, kOp, kRoleChiefAdmin, 1000);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* room;
    const char* op;
    const char* target;
    double delta;
    const char* refusal;
  };
  const Case cases[] = {
      {kRoomA, kOp, kTarget, 0, "上下分金额必须大于 0"},
      {kRoomA, kOp, kTarget, -0.0, "上下分金额必须大于 0"},
      {kRoomA, kOp, kTarget, nan, kInvalidScoreAmount},
      {kRoomA, kOp, kTarget, inf, kInvalidScoreAmount},
      {kRoomA, kOp, kTarget, -inf, kInvalidScoreAmount},
      {" \u3000", kOp, kTarget, 10, "上下分对象无效"},
      {kRoomA, "  ", kTarget, 10, "上下分对象无效"},
      {kRoomA, kOp, "", 10, "上下分对象无效"},
      {kRoomA, kOp, " wx_op\u3000", 10, "不能给自己上下分"},
  };
  const std::int64_t records_before = records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto moved = store::adjust_score_in_chat(db(), c.room, c.op, "", c.target, "", c.delta);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(), c.refusal);
  }
  EXPECT_EQ(records(), records_before);
  EXPECT_FALSE(has_row(kRoomA, kTarget));
  EXPECT_EQ(column(kRoomA, kOp, "score"), 1000);
}

TEST_F(ScoreTransferTest, RecordCarriesTrimmedNamesOrIdsAndIsArchived) {
  make_player(kRoomA, kOp, kRoleSuperAdmin, 100);
  // This bounds the record's create_time from both sides.
  const std::int64_t before = now_ts();
  // Every argument is padded. The record stores them trimmed, and because the operator's name is
  // blank, his id is recorded as the name.
  auto first = store::adjust_score_in_chat(db(), " 10001@chatroom ", " wx_op ", " \u3000", "\u3000wx_t ", " 阿强 ", 40);
  ASSERT_TRUE(first) << first.error().full();
  ScoreRecord r = newest_record(kRoomA);
  EXPECT_EQ(r.room_wxid, kRoomA);
  EXPECT_EQ(r.operator_wxid, kOp);
  EXPECT_EQ(r.operator_name, kOp);
  EXPECT_EQ(r.target_wxid, kTarget);
  EXPECT_EQ(r.target_name, "阿强");
  EXPECT_EQ(r.source, "群超级管理员");
  EXPECT_GE(r.create_time, before);
  EXPECT_LE(r.create_time, now_ts());
  EXPECT_EQ(text_column(kRoomA, kTarget, "player_name"), "阿强");
  EXPECT_EQ(text_column(kRoomA, kTarget, "player_avatar"), "");

  // A blank target name puts the target id on the record but keeps the name on his row. The
  // operator gave 40 of 100, so a take of 15 leaves 25 and 75.
  auto second = store::adjust_score_in_chat(db(), kRoomA, kOp, "阿管", kTarget, "  ", -15);
  ASSERT_TRUE(second) << second.error().full();
  EXPECT_EQ(*second, (ScoreTransferBalances{25, 75}));
  r = newest_record(kRoomA);
  EXPECT_EQ(r.operator_name, "阿管");
  EXPECT_EQ(r.target_name, kTarget);
  EXPECT_EQ(text_column(kRoomA, kTarget, "player_name"), "阿强") << "a blank name keeps the stored one";

  // Newest first, the older transfer still shows the operator at 60.
  auto archive = store::list_score_archive(db(), kRoomA, kTarget, std::nullopt, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(archive) << archive.error().full();
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ((*archive)[0].delta, -15);
  EXPECT_EQ((*archive)[0].target_name, kTarget);
  EXPECT_EQ((*archive)[1].delta, 40);
  EXPECT_EQ((*archive)[1].operator_balance_after, 60);
  EXPECT_TRUE(ledger_holds(db()));
}

// The target's new row in the room starts with his balance of the kind: the
// "下分" sees what he holds, and the pushes keep his other rows right.
TEST_F(ScoreTransferTest, TargetNewToTheRoomMovesHisSharedBalance) {
  fund(kRoomB, kTarget, 80);
  fund(kDiceA, kTarget, 7);
  make_player(kRoomA, kOp, kRoleChiefAdmin, 0);

  // His new room A row starts at the 80 from room B, so taking 50 leaves 30 on both rows and gives
  // the chief admin 50. The dice room's 7 is apart.
  auto taken = store::adjust_score_in_chat(db(), kRoomA, kOp, "", kTarget, "", -50);
  ASSERT_TRUE(taken) << taken.error().full();
  EXPECT_EQ(taken->balance_after, 30);
  EXPECT_EQ(taken->operator_balance_after, 50);
  for (const char* room : {kRoomA, kRoomB}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(column(room, kTarget, "score"), 30);
    EXPECT_EQ(column(room, kTarget, "total_up"), 80);
    EXPECT_EQ(column(room, kTarget, "total_down"), 50);
  }
  EXPECT_EQ(column(kDiceA, kTarget, "score"), 7) << "his dice balance is another ledger";
  EXPECT_TRUE(ledger_holds(db()));

  // A "上分" to a player new to a room: added to his balance, not set to it.
  make_player(kRoomB, "wx_boss", kRoleSuperAdmin, 100);
  // Room B's give of 20 is added to wx_q's 5, and his room 30003 row follows to 25.
  fund("30003@chatroom", "wx_q", 5);
  auto given = store::adjust_score_in_chat(db(), kRoomB, "wx_boss", "", "wx_q", "", 20);
  ASSERT_TRUE(given) << given.error().full();
  EXPECT_EQ(given->balance_after, 25);
  EXPECT_EQ(column("30003@chatroom", "wx_q", "score"), 25);
  EXPECT_TRUE(ledger_holds(db()));
}

// The trigger aborts only the record insert for wx_t. The chat transfer and the back-office move
// must both roll back, leaving no target row and the operator's 100.
TEST_F(ScoreTransferTest, FailureAfterTheTargetRowLeavesNothing) {
  make_player(kRoomA, kOp, kRoleChiefAdmin, 100);
  sql("CREATE TRIGGER refuse_record BEFORE INSERT ON game_score_records WHEN NEW.target_wxid='wx_t' "
      "BEGIN SELECT RAISE(ABORT, 'record refused'); END");
  const std::int64_t records_before = records();

  auto moved = store::adjust_score_in_chat(db(), kRoomA, kOp, "", kTarget, "阿强", 30);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().full(), "record refused");
  auto office = store::adjust_score(db(), kRoomA, kTarget, "阿强", 30, kBackOfficeOperator, "", "后台");
  ASSERT_FALSE(office);
  EXPECT_EQ(office.error().full(), "record refused");

  EXPECT_FALSE(has_row(kRoomA, kTarget));
  EXPECT_EQ(column(kRoomA, kOp, "score"), 100);
  EXPECT_EQ(records(), records_before);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ScoreTransferTest, BackOfficeMoveChecksNothingAndDebitsNoOne) {
  fund(kRoomA, kTarget, 100);
  make_player(kRoomA, "wx_boss", kRoleChiefAdmin, 55);

  // With no role or balance checks, -300 on 100 leaves -200. The operator id and source are
  // trimmed and the blank name becomes the id. The boss's 55 is only copied into
  // operator_balance_after, never debited.
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, kTarget, "", -300, " wx_boss ", "", " 后台 "));
  EXPECT_EQ(column(kRoomA, kTarget, "score"), -200);
  EXPECT_EQ(column(kRoomA, kTarget, "total_up"), 100);
  EXPECT_EQ(column(kRoomA, kTarget, "total_down"), 300);
  EXPECT_EQ(column(kRoomA, "wx_boss", "score"), 55);
  ScoreRecord r = newest_record(kRoomA);
  EXPECT_EQ(r.delta, -300);
  EXPECT_EQ(r.balance_after, -200);
  EXPECT_EQ(r.operator_wxid, "wx_boss");
  EXPECT_EQ(r.operator_name, "wx_boss");
  EXPECT_EQ(r.operator_balance_after, 55);
  EXPECT_EQ(r.target_name, kTarget);
  EXPECT_EQ(r.source, "后台");

  // An operator without a row in the room is recorded at 0; a zero move
  // still leaves its record.
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, kTarget, " 阿强 ", 0, kBackOfficeOperator, "超级管理员", "后台"));
  r = newest_record(kRoomA);
  EXPECT_EQ(r.delta, 0);
  EXPECT_EQ(r.balance_after, -200);
  EXPECT_EQ(r.operator_balance_after, 0);
  // The padded name is stored trimmed, on the record and on his row.
  EXPECT_EQ(r.target_name, "阿强");
  EXPECT_EQ(text_column(kRoomA, kTarget, "player_name"), "阿强");
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ScoreTransferTest, BackOfficeMoveCreatesOrAddsToHisSharedBalance) {
  // The first move creates his row with score and total_up at 120.
  fund(kRoomA, "wx_new", 120);
  EXPECT_EQ(column(kRoomA, "wx_new", "score"), 120);
  EXPECT_EQ(column(kRoomA, "wx_new", "total_up"), 120);
  EXPECT_EQ(column(kRoomA, "wx_new", "total_down"), 0);

  // New to room B but not to the kind: his 120 stay and the move adds to them.
  ASSERT_TRUE(store::adjust_score(db(), kRoomB, "wx_new", "", -20, kBackOfficeOperator, "", "后台"));
  for (const char* room : {kRoomA, kRoomB}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(column(room, "wx_new", "score"), 100);
    EXPECT_EQ(column(room, "wx_new", "total_up"), 120);
    EXPECT_EQ(column(room, "wx_new", "total_down"), 20);
  }
  EXPECT_EQ(newest_record(kRoomB).balance_after, 100);
  // The dice room belongs to another kind and gets no row from these moves.
  EXPECT_FALSE(has_row(kDiceA, "wx_new"));
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ScoreTransferTest, BackOfficeRefusesAnAmountThatIsNoNumber) {
  const std::int64_t records_before = records();
  // The back office too refuses NaN and both infinities, leaving no row and no record.
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    auto moved = store::adjust_score(db(), kRoomA, kTarget, "", bad, kBackOfficeOperator, "", "后台");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().full(), kInvalidScoreAmount);
  }
  EXPECT_FALSE(has_row(kRoomA, kTarget));
  EXPECT_EQ(records(), records_before);
}

// Near the largest double: a move that would leave a balance or an up/down
// total beyond any number is refused as an amount that is none would be, and
// leaves no trace. Such a balance shows as null on the page and no round
// holding a bet of his could ever settle.
TEST_F(ScoreTransferTest, AMoveThatWouldLeaveNoNumberIsRefused) {
  make_player(kRoomA, kOp, kRoleChiefAdmin, 1.5e308);
  fund(kRoomA, kTarget, 1e308);
  fund(kRoomB, "wx_low", -1e308);
  fund(kRoomA, "wx_churn", 1e308);
  fund(kRoomA, "wx_churn", -1e308);  // balance 0, both totals at 1e308
  ASSERT_TRUE(ledger_holds(db()));
  const std::int64_t records_before = records();

  auto back_office = [&](const char* room, const char* player, double delta) {
    return store::adjust_score(db(), room, player, "", delta, kBackOfficeOperator, "", "后台");
  };
  // Each move runs while the array is built, after records_before was taken. 1e308 + 1e308 and
  // -1e308 - 1e308 overflow to infinity, and wx_churn's balance would stay 0 while his total_up
  // overflowed.
  const struct {
    const char* move;
    Result<void> result;
  } cases[] = {
      {"the same 1e308 again", back_office(kRoomA, kTarget, 1e308)},
      {"below the lowest double", back_office(kRoomB, "wx_low", -1e308)},
      {"a total past it, the balance not", back_office(kRoomA, "wx_churn", 1e308)},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.move;
    EXPECT_EQ(c.result.error().full(), kInvalidScoreAmount) << c.move;
  }
  // The operator's 1.5e308 covers the give, but the target's balance would overflow.
  auto in_chat = store::adjust_score_in_chat(db(), kRoomA, kOp, "", kTarget, "", 1e308);
  ASSERT_FALSE(in_chat);
  EXPECT_EQ(in_chat.error().full(), kInvalidScoreAmount);

  EXPECT_EQ(records(), records_before);
  EXPECT_EQ(column(kRoomA, kTarget, "score"), 1e308);
  EXPECT_EQ(column(kRoomA, kOp, "score"), 1.5e308);
  EXPECT_EQ(column(kRoomB, "wx_low", "score"), -1e308);
  EXPECT_EQ(column(kRoomA, "wx_churn", "total_up"), 1e308);
  // 1e308 + 1e307 is 1.1e308, still finite.
  EXPECT_TRUE(back_office(kRoomA, kTarget, 1e307)) << "a move that stays a number still goes";
  EXPECT_TRUE(ledger_holds(db()));
}

}  // namespace
}  // namespace zelk
