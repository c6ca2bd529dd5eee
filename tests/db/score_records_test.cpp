/*
 * Tests the score record listings, the summary of back-office moves, the time window and the
 * clearing of records on a fixture database. Rows come either raw through record(), with zero
 * balances, or as real back-office moves through move(), which keep balances and totals right and
 * then backdate the row. Each test reads back through the store functions and compares ordered
 * times or ids, summary triples or player columns.
 */
#include "db/score_records.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/ledger_invariant.h"
#include "db/player_fixture.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "db/time_window.h"

namespace zelk {
namespace {

using testing::ledger_holds;
using testing::PlayerDbTest;

constexpr const char* kRoomA = "10001@chatroom";
constexpr const char* kRoomA2 = "10002@chatroom";  // same game kind as kRoomA
constexpr const char* kRoomB = "20002@chatroom";
constexpr const char* kDiceA = "10001@chatroom#dice";
// An absent value: as since or until it leaves that side of the window open, and as a target or
// operator filter it matches every record.
constexpr auto kAll = std::nullopt;

class ScoreRecordsTest : public PlayerDbTest {
 protected:
  // A record written straight into the working table at a chosen time (the
  // trigger copies it into the archive), for the listings, whose balances
  // do not matter.
  void record(const std::string& room, const std::string& target, const std::string& op, double delta,
              std::int64_t time) {
    // The balance columns are 0 and both names are empty, so only listings, filters and summaries
    // may rely on these rows.
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh(
          "INSERT INTO game_score_records(room_wxid, operator_wxid, operator_name, target_wxid, target_name, "
          "delta, balance_after, operator_balance_after, source, create_time) "
          "VALUES(?1, ?2, '', ?3, '', ?4, 0, 0, '后台', ?5)");
      q.bind(1, room);
      q.bind(2, op);
      q.bind(3, target);
      q.bind(4, delta);
      q.bind(5, time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // A real back-office move (so balances and totals follow), then dated.
  void move(const std::string& room, const std::string& target, double delta, std::int64_t time) {
    // The store stamps the move with the current time. The UPDATE then backdates the row with the
    // highest id, which is this move only while nothing else inserts between the two steps.
    ASSERT_TRUE(store::adjust_score(db(), room, target, "", delta, kBackOfficeOperator, "超级管理员", "后台"));
    sql("UPDATE game_score_records SET create_time=" + std::to_string(time) +
        " WHERE id=(SELECT MAX(id) FROM game_score_records)");
  }

  // A failed listing fails the test and yields an empty vector, so the comparison that follows
  // fails too.
  static std::vector<std::int64_t> times(const Result<std::vector<ScoreRecord>>& listed) {
    EXPECT_TRUE(listed) << listed.error().full();
    std::vector<std::int64_t> out;
    if (listed) {
      for (const auto& r : *listed) out.push_back(r.create_time);
    }
    return out;
  }

  // Like times(), but keeps ids, for rows that share a time.
  static std::vector<std::int64_t> ids(const Result<std::vector<ScoreRecord>>& listed) {
    EXPECT_TRUE(listed) << listed.error().full();
    std::vector<std::int64_t> out;
    if (listed) {
      for (const auto& r : *listed) out.push_back(r.id);
    }
    return out;
  }

  // Reads the first column of the first row, as of a COUNT. It returns -1 after reporting a failed
  // query.
  std::int64_t count(const std::string& query) {
    auto n = db().with_lock([&](Locked& l) -> Result<std::int64_t> {
      auto q = l.fresh(query);
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    EXPECT_TRUE(n) << n.error().full();
    return n ? *n : -1;
  }
};

// A missing or non-positive start becomes 0 and a missing end becomes the largest int64. An end
// below the start ends up equal to it, so {200, 100} gives 200..200 and an end of -3 gives 0..0.
TEST(TimeWindowTest, BoundsOfTheStoresWindow) {
  constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::optional<std::int64_t> since, until;
    std::int64_t lower, upper;
  };
  const Case cases[] = {
      {kAll, kAll, 0, kOpen},  {-5, kAll, 0, kOpen}, {0, 50, 0, 50},   {200, kAll, 200, kOpen},
      {200, 100, 200, 200},    {kAll, -3, 0, 0},     {100, 300, 100, 300},
  };
  for (const Case& c : cases) {
    const TimeWindow w = time_window(c.since, c.until);
    EXPECT_EQ(w.lower, c.lower);
    EXPECT_EQ(w.upper, c.upper);
  }
}

// Listing, archive and summary must pick the same rows, with the start included and the end
// excluded. Room A has +100 at 100, -30 at 200 and +5 at 300. From 200 on, only -30 and +5 remain,
// giving up 5, down 30 and diff -25. Room B's +1000 never counts, and the padded room ids are
// trimmed.
TEST_F(ScoreRecordsTest, WindowSelectsTheSameRowsForListingsAndSummary) {
  record(kRoomA, "p1", kBackOfficeOperator, 100, 100);
  record(kRoomA, "p2", kBackOfficeOperator, -30, 200);
  record(kRoomA, "p1", kBackOfficeOperator, 5, 300);
  record(kRoomB, "p1", kBackOfficeOperator, 1000, 200);

  struct Case {
    const char* name;
    std::optional<std::int64_t> since, until;
    std::vector<std::int64_t> times;  // newest first
    ScoreSummary summary;
  };
  const Case cases[] = {
      {"no bounds", kAll, kAll, {300, 200, 100}, {105, 30, 75}},
      {"start is inside", 200, kAll, {300, 200}, {5, 30, -25}},
      {"end is outside", kAll, 300, {200, 100}, {100, 30, 70}},
      {"start of 0 is no start", 0, 301, {300, 200, 100}, {105, 30, 75}},
      {"negative start is no start", -9, kAll, {300, 200, 100}, {105, 30, 75}},
      {"end before start is empty", 300, 100, {}, {0, 0, 0}},
      {"start equal to end is empty", 200, 200, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(times(store::list_score_records(db(), " 10001@chatroom ", kAll, kAll, c.since, c.until, 100)), c.times);
    EXPECT_EQ(times(store::list_score_archive(db(), kRoomA, kAll, kAll, c.since, c.until, 100)), c.times);
    auto summary = store::super_admin_score_summary(db(), " 10001@chatroom\u3000", c.since, c.until);
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(*summary, c.summary);
  }
}

// Filters are trimmed, tabs and ideographic spaces included, and must then equal the stored id
// exactly: "p1" skips "p10" and "P1" matches nothing. A blank filter filters nothing. At equal
// times the higher id comes first, so id 4, at time 50, is last.
TEST_F(ScoreRecordsTest, FiltersMatchTrimmedIdsAndBlanksMatchAll) {
  record(kRoomA, "p1", "op1", 1, 100);  // id 1
  record(kRoomA, "p2", "op1", 2, 100);  // id 2
  record(kRoomA, "p1", "op2", 3, 100);  // id 3
  record(kRoomA, "p10", "op1", 4, 50);  // id 4
  struct Case {
    std::optional<std::string_view> target, op;
    std::vector<std::int64_t> ids;  // equal times: higher id first
  };
  const Case cases[] = {
      {kAll, kAll, {3, 2, 1, 4}},
      {" p1 ", kAll, {3, 1}},
      {"\u3000 ", " ", {3, 2, 1, 4}},
      {"", "op1", {2, 1, 4}},
      {"p1", "\top1", {1}},
      {"P1", kAll, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.target.value_or("<none>") << " / " << c.op.value_or("<none>"));
    EXPECT_EQ(ids(store::list_score_records(db(), kRoomA, c.target, c.op, kAll, kAll, 100)), c.ids);
    EXPECT_EQ(ids(store::list_score_archive(db(), kRoomA, c.target, c.op, kAll, kAll, 100)), c.ids);
  }
}

TEST_F(ScoreRecordsTest, LimitsAreClampedPerTable) {
  // This builds 2100 rows for room A with times 1 to 2100, filling only the columns the listings
  // read.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2100) "
      "INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) "
      "SELECT '10001@chatroom', 'p1', 1, i FROM n");
  struct Case {
    std::int64_t limit;
    std::size_t working, archive;
  };
  // A limit below 1 becomes 1. The working listing stops at 500 rows and the archive at 2000, so
  // 777 gives 500 and 777, and 10000 gives 500 and 2000.
  const Case cases[] = {{0, 1, 1}, {-3, 1, 1}, {1, 1, 1}, {2, 2, 2}, {777, 500, 777}, {10000, 500, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto working = store::list_score_records(db(), kRoomA, kAll, kAll, kAll, kAll, c.limit);
    auto archive = store::list_score_archive(db(), kRoomA, kAll, kAll, kAll, kAll, c.limit);
    ASSERT_TRUE(working && archive);
    EXPECT_EQ(working->size(), c.working);
    EXPECT_EQ(archive->size(), c.archive);
    EXPECT_EQ(working->front().create_time, 2100);
  }
}

TEST_F(ScoreRecordsTest, ClearingRecomputesTotalsFromTheRecordsLeft) {
  // The summary starts at up 160 (100 + 50 + 10), down 30 and diff 130. The dice room's +7 has
  // figures of its own.
  move(kRoomA, "p1", 100, 100);
  move(kRoomA, "p1", -30, 200);
  move(kRoomA, "p1", 50, 300);
  move(kRoomA, "p2", 10, 200);
  move(kDiceA, "p1", 7, 200);
  ASSERT_TRUE(store::ensure_player(db(), kRoomA2, "p1", ""));  // his other row of the kind
  ASSERT_TRUE(ledger_holds(db()));
  ASSERT_EQ(*store::super_admin_score_summary(db(), kRoomA, kAll, kAll), (ScoreSummary{160, 30, 130}));

  // The window 150..250 holds p1's -30 and p2's +10. p1's totals are rebuilt from his remaining
  // +100 and +50 on both his room A and A2 rows. His score stays 120, because clearing removes
  // records and never balances.
  auto cleared = store::clear_score_records(db(), kRoomA, 150, 250);
  ASSERT_TRUE(cleared) << cleared.error().full();
  EXPECT_EQ(*cleared, 2u);
  EXPECT_EQ(times(store::list_score_records(db(), kRoomA, kAll, kAll, kAll, kAll, 100)),
            (std::vector<std::int64_t>{300, 100}));
  for (const char* room : {kRoomA, kRoomA2}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(column(room, "p1", "total_up"), 150);
    EXPECT_EQ(column(room, "p1", "total_down"), 0);
    EXPECT_EQ(column(room, "p1", "score"), 120) << "clearing moves no balance";
  }
  EXPECT_EQ(column(kRoomA, "p2", "total_up"), 0);
  EXPECT_EQ(column(kRoomA, "p2", "score"), 10);
  EXPECT_EQ(column(kDiceA, "p1", "total_up"), 7) << "his dice figures are another ledger";
  EXPECT_EQ(*store::super_admin_score_summary(db(), kRoomA, kAll, kAll), (ScoreSummary{150, 0, 150}));

  auto nothing = store::clear_score_records(db(), kRoomA, 300, 100);
  ASSERT_TRUE(nothing) << nothing.error().full();
  EXPECT_EQ(*nothing, 0u);

  // With no bounds, p1's last two room A records go and his totals fall to 0. The dice record
  // survives, and the archive keeps all five moves.
  auto rest = store::clear_score_records(db(), kRoomA, kAll, kAll);
  ASSERT_TRUE(rest) << rest.error().full();
  EXPECT_EQ(*rest, 2u);
  EXPECT_EQ(column(kRoomA2, "p1", "total_up"), 0);
  EXPECT_EQ(column(kRoomA2, "p1", "total_down"), 0);
  EXPECT_EQ(column(kRoomA, "p1", "score"), 120);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_score_records WHERE room_wxid='10001@chatroom#dice'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_score_archive"), 5) << "the archive keeps every move";
}

// The totals are one set per player and kind: clearing one room's records
// leaves what his moves in the other rooms of the kind add up to.
TEST_F(ScoreRecordsTest, ClearingOneRoomKeepsTheMovesOfHisOtherRooms) {
  move(kRoomA, "p1", 100, 100);
  move(kRoomB, "p1", 50, 100);
  move(kRoomB, "p1", -20, 100);
  move(kDiceA, "p1", 7, 100);
  ASSERT_TRUE(store::ensure_player(db(), kRoomA2, "p1", ""));

  // Only room B's +50 and -20 are left to sum, so the rows in A, A2 and B all show up 50 and down
  // 20. The score 130 is still 100 + 50 - 20.
  auto cleared = store::clear_score_records(db(), kRoomA, kAll, kAll);
  ASSERT_TRUE(cleared) << cleared.error().full();
  EXPECT_EQ(*cleared, 1u);
  for (const char* room : {kRoomA, kRoomA2, kRoomB}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(column(room, "p1", "total_up"), 50);
    EXPECT_EQ(column(room, "p1", "total_down"), 20);
    EXPECT_EQ(column(room, "p1", "score"), 130);
  }
  EXPECT_EQ(column(kDiceA, "p1", "total_up"), 7);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ScoreRecordsTest, FailedClearingChangesNothing) {
  move(kRoomA, "p1", 100, 100);
  move(kRoomA, "p2", 40, 100);
  // The trigger aborts the totals update for p2 in the middle of the clearing. The store must
  // report its message and leave every record and both players' totals unchanged.
  sql("CREATE TRIGGER refuse_totals BEFORE UPDATE OF total_up ON game_players WHEN NEW.player_wxid='p2' "
      "BEGIN SELECT RAISE(ABORT, 'totals refused'); END");

  auto cleared = store::clear_score_records(db(), kRoomA, kAll, kAll);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().full(), "totals refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM game_score_records"), 2);
  EXPECT_EQ(column(kRoomA, "p1", "total_up"), 100);
  EXPECT_EQ(column(kRoomA, "p2", "total_up"), 40);
  EXPECT_TRUE(ledger_holds(db()));
}

TEST_F(ScoreRecordsTest, ArchiveListsClearedRecordsWithItsOwnIds) {
  // A stray archive row ahead of the others, so its ids differ from the
  // working records' ids.
  sql("INSERT INTO game_score_archive(src_id, room_wxid, target_wxid, delta, create_time) "
      "VALUES(-1, 'elsewhere', 'x', 0, 0)");
  record(kRoomA, "p1", kBackOfficeOperator, 10, 100);  // working id 1
  record(kRoomA, "p1", kBackOfficeOperator, 20, 200);  // working id 2
  // Clearing empties the working table, yet the archive still lists both rows newest first under
  // its own ids 3 and 2. src_id leads archive id 3 back to working id 2.
  ASSERT_EQ(*store::clear_score_records(db(), kRoomA, kAll, kAll), 2u);
  EXPECT_TRUE(store::list_score_records(db(), kRoomA, kAll, kAll, kAll, kAll, 10)->empty());

  auto archive = store::list_score_archive(db(), kRoomA, kAll, kAll, kAll, kAll, 10);
  EXPECT_EQ(ids(archive), (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(count("SELECT src_id FROM game_score_archive WHERE id=3"), 2);
  ASSERT_TRUE(archive && archive->size() == 2);
  EXPECT_EQ((*archive)[0].delta, 20);
  EXPECT_EQ((*archive)[0].source, "后台");
}

// Only records whose operator is exactly kBackOfficeOperator count. The funding of 500 and p1's
// -40 give up 500, down 40 and diff 460. The chat transfer of 200, the move by "Super_Admin" and
// room B's move are left out.
TEST_F(ScoreRecordsTest, SummaryCountsBackOfficeMovesOnly) {
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, "wx_boss", "", 500, kBackOfficeOperator, "超级管理员", "后台"));
  ASSERT_TRUE(store::set_player_super_admin(db(), kRoomA, "wx_boss", true));
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, "p1", "", -40, kBackOfficeOperator, "超级管理员", "后台"));
  ASSERT_TRUE(store::adjust_score_in_chat(db(), kRoomA, "wx_boss", "", "p1", "", 200));
  // Another operator id through the back-office, and a move of another room.
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, "p1", "", 9, "Super_Admin", "", "后台"));
  ASSERT_TRUE(store::adjust_score(db(), kRoomB, "p1", "", 1000, kBackOfficeOperator, "", "后台"));

  auto summary = store::super_admin_score_summary(db(), kRoomA, kAll, kAll);
  ASSERT_TRUE(summary) << summary.error().full();
  EXPECT_EQ(*summary, (ScoreSummary{500, 40, 460}));
  EXPECT_TRUE(ledger_holds(db()));
}

// ordered_json keeps the aggregate's field order. Double fields print with a decimal point even
// for whole values, so a balance_after of 10 prints as 10.0.
TEST_F(ScoreRecordsTest, PageFormsKeepTheFieldOrder) {
  const ScoreRecord r{7, "r", "o", "on", "t", "tn", -2.5, 10, 20, "后台", 1700000000};
  EXPECT_EQ(nlohmann::ordered_json(r).dump(),
            R"({"id":7,"room_wxid":"r","operator_wxid":"o","operator_name":"on","target_wxid":"t",)"
            R"("target_name":"tn","delta":-2.5,"balance_after":10.0,"operator_balance_after":20.0,)"
            R"("source":"后台","create_time":1700000000})");
  EXPECT_EQ(nlohmann::ordered_json(ScoreSummary{3, 1, 2}).dump(),
            R"({"total_up":3.0,"total_down":1.0,"diff":2.0})");
}

}  // namespace
}  // namespace zelk
