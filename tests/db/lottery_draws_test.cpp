/*
 * Tests the lottery draw store. insert_draw and insert_draws add draws keyed by lottery code and
 * issue, keep the first copy when a key repeats, and report whether a row was added or how many
 * were. list_draws returns draws with the newest draw time first and the higher issue first within
 * a time, under a clamped limit. SQLite failures come back as the Result's error, carrying
 * SQLite's own text.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/lottery_draws.h"
#include "db_fixture.h"
#include "util/time.h"

namespace zelk {
namespace {

class LotteryDraws : public testing::DbTest {
 protected:
  // Returns true only when the call succeeds and reports a new row; a failed call also records a
  // test failure with the full error text, so tests that only set up rows can ignore the return
  // value.
  bool insert(std::uint32_t lot, std::int64_t issue, const std::string& time, const std::string& code = "1,2,3") {
    auto stored = store::insert_draw(db(), lot, issue, code, 1, 6, "单", time);
    EXPECT_TRUE(stored) << stored.error().full();
    return stored && *stored;
  }

  // A lot of 0 lists the draws of every lottery, as SameIssueOfTwoLotteriesIsStoredForEach shows.
  // If the listing fails, a failure is recorded and the vector comes back empty.
  std::vector<std::int64_t> issues(std::int64_t lot, std::int64_t limit = 100) {
    auto draws = store::list_draws(db(), lot, limit);
    EXPECT_TRUE(draws) << draws.error().full();
    std::vector<std::int64_t> out;
    if (draws) {
      for (const auto& d : *draws) out.push_back(d.issue);
    }
    return out;
  }
};

TEST_F(LotteryDraws, RepeatedIssueIsStoredOnceWithTheFirstNumbers) {
  // Taken before the insert so the store's create_time stamp can be bounded on both sides; the
  // stored draw_time is the delivered text, not this clock.
  const std::int64_t before = now_ts();
  auto first = store::insert_draw(db(), 1060, 500, " 3,5,8 ", 3, 16, "单", "2024-05-01 10:00:00");
  ASSERT_TRUE(first) << first.error().full();
  EXPECT_TRUE(*first);
  // Same lot and issue: the call succeeds but reports false, and the checks below show that none
  // of the second call's values replaced the first's.
  auto again = store::insert_draw(db(), 1060, 500, "4,4,4", 4, 12, "双", "2024-05-01 10:05:00");
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_FALSE(*again);

  auto draws = store::list_draws(db(), 1060, 10);
  ASSERT_TRUE(draws) << draws.error().full();
  ASSERT_EQ(draws->size(), 1u);
  const LotteryDraw& d = draws->front();
  EXPECT_EQ(d.issue, 500);
  EXPECT_EQ(d.code, " 3,5,8 ");  // stored as delivered
  EXPECT_EQ(d.first_num, 3);
  EXPECT_EQ(d.sum_num, 16);
  EXPECT_EQ(d.direction, "单");
  EXPECT_EQ(d.draw_time, "2024-05-01 10:00:00");
  EXPECT_GE(d.create_time, before);
  EXPECT_LE(d.create_time, now_ts());
}

TEST_F(LotteryDraws, SameIssueOfTwoLotteriesIsStoredForEach) {
  EXPECT_TRUE(insert(1060, 500, "2024-05-01 10:00:00"));
  // The largest std::uint32_t value must key its own rows rather than wrap onto another lottery's.
  EXPECT_TRUE(insert(4294967295u, 500, "2024-05-01 10:00:00"));  // the largest code a source can have
  EXPECT_EQ(issues(1060), std::vector<std::int64_t>{500});
  EXPECT_EQ(issues(4294967295), std::vector<std::int64_t>{500});
  EXPECT_EQ(issues(0), (std::vector<std::int64_t>{500, 500}));
}

TEST_F(LotteryDraws, ListsNewestDrawTimeFirstThenHighestIssue) {
  insert(1060, 10, "2024-05-01 09:00:00");
  insert(1060, 12, "2024-05-01 11:00:00");
  insert(1060, 11, "2024-05-01 11:00:00");
  insert(1060, 9, "2024-05-02 00:00:00");  // a higher issue does not beat a later time
  insert(77, 13, "2024-05-01 10:00:00");

  // Issue 9 leads because its time is a day later; 12 and 11 share 11:00, so the higher issue
  // comes first; 10 is last. With lot 0, lot 77's issue 13 at 10:00 falls between 11 and 10.
  EXPECT_EQ(issues(1060), (std::vector<std::int64_t>{9, 12, 11, 10}));
  EXPECT_EQ(issues(0), (std::vector<std::int64_t>{9, 12, 11, 13, 10}));
  EXPECT_EQ(issues(1060, 2), (std::vector<std::int64_t>{9, 12}));
  EXPECT_TRUE(issues(5).empty());
}

TEST_F(LotteryDraws, LimitIsClampedToOneThroughFiveHundred) {
  // Writes 501 rows straight through SQL in one statement, so filling the table doesn't take 501
  // store calls.
  auto filled = db().with_lock([](Locked& l) -> Result<void> {
    l.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
        "INSERT INTO lottery_draws(lot_code, issue, code, draw_time, create_time) "
        "SELECT 1060, i, '1,2,3', '2024-05-01 10:00:00', 0 FROM n");
    return {};
  });
  ASSERT_TRUE(filled) << filled.error().full();

  const struct {
    std::int64_t limit;
    std::size_t listed;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {7, 7}, {500, 500}, {501, 500}, {100000, 500}};
  for (const auto& c : cases) {
    EXPECT_EQ(issues(1060, c.limit).size(), c.listed) << "limit " << c.limit;
  }
  // All 501 rows share one draw time, so the highest issue, 501, is the one row that limit 1
  // returns.
  EXPECT_EQ(issues(1060, 1), std::vector<std::int64_t>{501});
}

TEST_F(LotteryDraws, SqliteFailureIsReturned) {
  auto dropped = db().with_lock([](Locked& l) -> Result<void> {
    l.exec("DROP TABLE lottery_draws");
    return {};
  });
  ASSERT_TRUE(dropped) << dropped.error().full();
  auto stored = store::insert_draw(db(), 1060, 1, "1,2,3", 1, 6, "单", "2024-05-01 10:00:00");
  ASSERT_FALSE(stored);
  // The error is SQLite's message as it stands, with no extra context wrapped around it.
  EXPECT_EQ(stored.error().full(), "no such table: lottery_draws");
  auto listed = store::list_draws(db(), 1060, 10);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().full(), "no such table: lottery_draws");
}

TEST_F(LotteryDraws, ABatchIsStoredInOneGoAndCountsOnlyTheNewDraws) {
  // Issue 2 already holds "9,9,9", so the batch's issue 2 must be refused.
  ASSERT_TRUE(insert(1060, 2, "2024-05-01 10:02:00", "9,9,9"));
  std::vector<LotteryDraw> batch;
  // Issues 1, 2, 3, 3 with draw times 10:01 to 10:03. Issue 2 is already stored and the second 3
  // repeats the first, so only 1 and one 3 are new: the count is 2.
  for (std::int64_t issue : {1, 2, 3, 3}) {
    batch.push_back(LotteryDraw{.issue = issue, .code = "1,1,1", .first_num = 1, .sum_num = 3, .direction = "单",
                                .draw_time = "2024-05-01 10:0" + std::to_string(issue) + ":00"});
  }
  auto stored = store::insert_draws(db(), 1060, batch);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(*stored, 2u);
  EXPECT_EQ(issues(1060), (std::vector<std::int64_t>{3, 2, 1}));
  auto kept = store::find_draw(db(), 1060, 2);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->code, "9,9,9") << "a stored draw is never replaced";
  // An empty batch succeeds and adds nothing.
  auto none = store::insert_draws(db(), 1060, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

}  // namespace
}  // namespace zelk
