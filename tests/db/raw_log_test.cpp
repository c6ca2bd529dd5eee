/*
 * Exercises the raw message log store on a test database. Each insert first prunes by the
 * retention and count settings and cuts raw_json to its character limit. Reads go through
 * get_raw_log and list_raw_logs, and clear_raw_logs and stats report counts. The RawLog fixture
 * writes the three limit settings, inserts rows at chosen create_time values, lists ids newest
 * first, and calls prune_raw_logs with an explicit clock under the database lock. ScopedZone pins
 * TZ so the day-boundary checks do not depend on the machine's own zone.
 */
#include "db/raw_log.h"

#include <time.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/monitor_rooms.h"
#include "db/settings.h"
#include "db_fixture.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

// Seconds in a day; all retention and local-midnight arithmetic below is in whole seconds.
constexpr std::int64_t kDay = 86400;

// Sets TZ for the life of the object. The zone is reloaded after TZ is set
// and again after it is put back (members go away in reverse order).
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_("TZ", std::string(zone)) { ::tzset(); }

 private:
  struct Reload {
    ~Reload() { ::tzset(); }
  } reload_;
  testing::ScopedEnv env_;
};

// Builds n copies of unit. With a one-code-point unit the result has exactly n code points,
// whatever its byte length.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

class RawLog : public testing::DbTest {
 protected:
  // Writes all three limits as text settings. The default json_chars of 20000 keeps truncation out
  // of the way of the count and age checks.
  void limits(std::int64_t days, std::int64_t max_count, std::int64_t json_chars = 20000) {
    ASSERT_TRUE(store::set_setting(db(), "raw_log_retention_days", std::to_string(days)));
    ASSERT_TRUE(store::set_setting(db(), "raw_log_max_count", std::to_string(max_count)));
    ASSERT_TRUE(store::set_setting(db(), "raw_log_max_json_chars", std::to_string(json_chars)));
  }

  // On failure the test is marked failed and 0 is returned, so the caller keeps running and later
  // id comparisons fail visibly.
  std::int64_t insert(std::int64_t create_time, const std::string& room = "R:1", bool is_group = true,
                      const std::string& json = "{}") {
    RawMessageLog log;
    log.room_wxid = room;
    log.is_group = is_group;
    log.raw_json = json;
    log.create_time = create_time;
    auto id = store::insert_raw_log(db(), log);
    EXPECT_TRUE(id) << id.error().full();
    return id ? *id : 0;
  }

  // Returns ids in the order list_raw_logs gives them, newest first. The default limit of 1000 is
  // the listing cap checked further down, so every row of these small cases is shown.
  std::vector<std::int64_t> ids(std::optional<std::string_view> room = std::nullopt, bool only_group = false,
                                std::int64_t limit = 1000) {
    auto logs = store::list_raw_logs(db(), room, only_group, limit);
    EXPECT_TRUE(logs) << logs.error().full();
    std::vector<std::int64_t> out;
    if (logs) {
      for (const auto& log : *logs) out.push_back(log.id);
    }
    return out;
  }

  // Returns -1 on failure so it cannot be mistaken for a prune that deleted nothing.
  std::int64_t prune(std::int64_t days, std::int64_t max_count, std::int64_t now) {
    auto deleted = db().with_lock(
        [&](Locked& l) -> Result<std::int64_t> { return prune_raw_logs(l, days, max_count, now); });
    EXPECT_TRUE(deleted) << deleted.error().full();
    return deleted ? *deleted : -1;
  }
};

TEST_F(RawLog, StoresEveryFieldUnchangedAndReadsItBack) {
  // The store must replace the id given here with its own. The padded and full-width-space texts
  // check that insert keeps fields exactly as given, without trimming.
  RawMessageLog log{.id = 999,  // ignored
                    .event_type = 3,
                    .msg_type = 49,
                    .is_group = true,
                    .room_wxid = " R:1 ",
                    .room_name = "牌友群\u3000",
                    .room_avatar = "http://a/1.png",
                    .sender_wxid = "wx_2",
                    .sender_name = " 小王",
                    .raw_content = "<msg/>",
                    .text_content = "单100 ",
                    .raw_json = R"({"a":1})",
                    .create_time = 1700000000};
  auto id = store::insert_raw_log(db(), log);
  ASSERT_TRUE(id) << id.error().full();
  EXPECT_NE(*id, 999);

  auto stored = store::get_raw_log(db(), *id);
  ASSERT_TRUE(stored) << stored.error().full();
  ASSERT_TRUE(stored->has_value());
  log.id = *id;
  EXPECT_EQ(**stored, log);

  // A missing id is a successful read of an empty optional, not an error.
  auto missing = store::get_raw_log(db(), *id + 1);
  ASSERT_TRUE(missing) << missing.error().full();
  EXPECT_FALSE(missing->has_value());
}

TEST_F(RawLog, CutsRawJsonToItsLimitInCodePoints) {
  struct Case {
    std::int64_t setting;
    std::string unit;  // one code point
    std::size_t length;
    std::size_t kept;
  };
  // Each case reads as setting, unit, length, kept. Settings of 0 and 500 still keep 1000
  // characters, so a limit below 1000 acts as 1000, and a negative setting keeps all 999 of 999. 中
  // takes three bytes in UTF-8, yet 1500 of them are cut to 1000, so the limit counts code points,
  // not bytes.
  const Case cases[] = {
      {20000, "a", 20000, 20000}, {20000, "a", 20001, 20000}, {0, "a", 1001, 1000},
      {500, "a", 1001, 1000},     {1000, "a", 1000, 1000},    {1000, "中", 1500, 1000},
      {-3, "中", 999, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.setting) + " " + c.unit + " x" + std::to_string(c.length));
    // Count and age pruning are switched off, so each case sees only truncation.
    limits(0, 0, c.setting);
    const std::int64_t id = insert(1, "R:1", true, repeat(c.unit, c.length));
    auto stored = store::get_raw_log(db(), id);
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ((*stored)->raw_json, repeat(c.unit, c.kept));
  }
}

TEST_F(RawLog, KeepsTheNewestRowsWithinTheCount) {
  limits(0, 3);
  std::vector<std::int64_t> by_time;
  for (std::int64_t t : {10, 20, 30, 40, 50}) by_time.push_back(insert(t));
  // Pruning runs before each insert, so the newest row is the one over.
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{by_time[4], by_time[3], by_time[2], by_time[1]}));

  // Older times inserted later still go first; among equal times the higher
  // id is the newer row.
  ASSERT_TRUE(store::clear_raw_logs(db()));
  limits(0, 2);
  insert(5);
  const std::int64_t b = insert(5);
  const std::int64_t c = insert(5);
  // Before this insert three rows exist against a maximum of 2, so the first time-5 row goes as
  // the oldest. d then lists last because of its earlier time, despite having the highest id.
  const std::int64_t d = insert(1);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{c, b, d}));
}

// The count prune must see the rows the log holds, also where earlier
// deletions left its ids with gaps.
TEST_F(RawLog, KeepsTheNewestRowsWithinTheCountAcrossGapsInTheIds) {
  const std::int64_t now = now_ts();
  struct Case {
    const char* what;
    std::int64_t days, max_count;
    std::vector<std::int64_t> times;  // relative to now
    std::vector<std::size_t> kept;    // indexes into times, newest first
  };
  // Trace "a late old time goes first" with a maximum of 2. Before row 2 (at -9) only two rows
  // exist, so nothing is pruned. Before row 3 the -9 row is deleted as the oldest. Before row 4,
  // row 0 goes, being older than row 3 and lower in id than row 1, which leaves rows 1, 3 and the
  // new row 4.
  const std::vector<Case> cases = {
      {"ids without gaps", 0, 3, {-6, -5, -4, -3, -2, -1}, {5, 4, 3, 2}},
      {"an old row gone by age", 7, 3, {0, -30 * kDay, 0, 0, 0}, {4, 3, 2, 0}},
      {"a late old time goes first", 0, 2, {-5, -5, -9, -1, -1}, {4, 3, 1}},
      {"a gap that moves to the front", 0, 2, {-5, -5, -9, -1, -1, -1, -1}, {6, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(store::clear_raw_logs(db()));
    limits(c.days, c.max_count);
    std::vector<std::int64_t> inserted;
    for (std::int64_t t : c.times) inserted.push_back(insert(now + t));
    std::vector<std::int64_t> expected;
    for (std::size_t i : c.kept) expected.push_back(inserted[i]);
    EXPECT_EQ(ids(), expected);
  }
}

TEST_F(RawLog, AnInsertUndoneWithItsBatchLeavesTheCountRight) {
  limits(0, 2);
  const std::int64_t a = insert(1);
  // The throw rolls back both inserts inside the batch. If the prune still counted them, a would
  // already be deleted before c is inserted.
  auto undone = db().batch([&] {
    insert(2);
    insert(3);
    throw std::runtime_error("undone");
  });
  ASSERT_FALSE(undone);
  const std::int64_t b = insert(4);
  const std::int64_t c = insert(5);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{c, b, a}));
  // Before d, three rows exist against a maximum of 2, so a, the oldest, is pruned.
  const std::int64_t d = insert(6);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{d, c, b}));
}

// The limits a logged message read inside a batch that is undone were never
// stored: the next message reads the limits the table holds again.
TEST_F(RawLog, ALimitUndoneWithItsBatchNoLongerCounts) {
  limits(0, 3);
  const std::int64_t a = insert(1);
  const std::int64_t b = insert(2);
  auto undone = db().batch([&] {
    // With a maximum of 1, the insert inside the batch prunes a. The rollback brings a back
    // together with the old setting.
    EXPECT_TRUE(store::set_setting(db(), "raw_log_max_count", "1"));
    insert(3);
    throw std::runtime_error("undone");
  });
  ASSERT_FALSE(undone);
  const std::int64_t c = insert(4);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{c, b, a}));
}

TEST_F(RawLog, PrunesByAgeAndCountAndAnswersTheSum) {
  limits(0, 0);
  const std::int64_t now = 1'700'000'000;
  // The edge row survives every age prune below, so only rows strictly older than the cut-off are
  // deleted.
  const std::int64_t edge = insert(now - 7 * kDay);  // exactly at the cut-off
  insert(now - 7 * kDay - 1);
  insert(now - 30 * kDay);
  const std::int64_t recent1 = insert(now - 10);
  const std::int64_t recent2 = insert(now);

  // Off switches and a retention beyond the clock's range delete nothing.
  EXPECT_EQ(prune(0, 0, now), 0);
  EXPECT_EQ(prune(-1, -1, now), 0);
  EXPECT_EQ(prune(std::numeric_limits<std::int64_t>::max(), 5, now), 0);
  EXPECT_EQ(ids().size(), 5u);

  // With 7 days, the rows one second and 30 days past the cut-off go, and edge stays.
  EXPECT_EQ(prune(7, 0, now), 2);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{recent2, recent1, edge}));

  insert(now - 30 * kDay);
  EXPECT_EQ(prune(7, 2, now), 2);  // one by age, then the edge row by count
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{recent2, recent1}));

  EXPECT_EQ(prune(7, 0, now + 7 * kDay - 9), 1);  // recent1 is now a second too old
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{recent2}));
}

TEST_F(RawLog, InsertPrunesByAgeOnTheClock) {
  limits(7, 0);
  // Insert prunes against the real clock, so times here are relative to now_ts. The 30-day-old row
  // is gone once the next insert runs.
  const std::int64_t now = now_ts();
  insert(now - 30 * kDay);
  const std::int64_t recent = insert(now - kDay);
  const std::int64_t fresh = insert(now);
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{fresh, recent}));
}

TEST_F(RawLog, ListsNewestFirstWithFiltersAndClampedLimit) {
  limits(0, 0);
  // The expected orders below sort by create_time descending, then by id descending for the two
  // rows at 200.
  const std::int64_t a_group = insert(100, "R:A", true);
  const std::int64_t a_private = insert(300, "R:A", false);
  const std::int64_t b_group = insert(200, "R:B", true);
  const std::int64_t b_same_time = insert(200, "R:B", true);

  struct Case {
    std::optional<std::string_view> room;
    bool only_group;
    std::int64_t limit;
    std::vector<std::int64_t> expected;
  };
  // A blank filter, even one made of full-width spaces, means every room. A padded room name is
  // trimmed before matching. A limit of 0 or below still returns one row.
  const std::vector<Case> cases = {
      {std::nullopt, false, 10, {a_private, b_same_time, b_group, a_group}},
      {"  \u3000", false, 10, {a_private, b_same_time, b_group, a_group}},  // blank: every room
      {std::nullopt, true, 10, {b_same_time, b_group, a_group}},
      {" R:A ", false, 10, {a_private, a_group}},
      {"R:A", true, 10, {a_group}},
      {"R:C", false, 10, {}},
      {std::nullopt, false, 0, {a_private}},
      {std::nullopt, false, -5, {a_private}},
      {"R:B", true, 1, {b_same_time}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    EXPECT_EQ(ids(c.room, c.only_group, c.limit), c.expected);
  }

  // Far more rows than the cap.
  auto filled = db().transaction([&](Locked& l) -> Result<void> {
    auto& q = l.prepare("INSERT INTO raw_message_logs(create_time) VALUES(?1)");
    for (int i = 0; i < 1200; ++i) {
      q.reset();
      q.bind(1, i);
      q.exec();
    }
    return {};
  });
  ASSERT_TRUE(filled) << filled.error().full();
  EXPECT_EQ(ids(std::nullopt, false, 5000).size(), 1000u);
}

TEST_F(RawLog, ClearDeletesEveryRowAndAnswersTheCount) {
  limits(0, 0);
  insert(1);
  insert(2, "R:2", false);
  auto cleared = store::clear_raw_logs(db());
  ASSERT_TRUE(cleared) << cleared.error().full();
  EXPECT_EQ(*cleared, 2);
  EXPECT_TRUE(ids().empty());

  // Clearing an already empty table succeeds and reports 0.
  auto again = store::clear_raw_logs(db());
  ASSERT_TRUE(again) << again.error().full();
  EXPECT_EQ(*again, 0);
}

TEST_F(RawLog, StatsCountTodayFromLocalMidnight) {
  // POSIX TZ offsets are written with the sign inverted, so -8 here lies east of UTC.
  ScopedZone zone("XST-8");  // UTC+8 all year
  limits(0, 0);
  for (const char* room : {"R:1", "R:2", "R:3"}) ASSERT_TRUE(store::ensure_room(db(), room, "群", ""));
  auto rooms = store::list_rooms(db());
  ASSERT_TRUE(rooms && !rooms->empty());
  // Only the first listed room is enabled, which gives enabled_room_count 1 of 3.
  MonitorRoom on = rooms->front();
  on.enabled = true;
  ASSERT_TRUE(store::upsert_room(db(), on));

  // For UTC+8, shift t by eight hours and drop the remainder of the day. The three rows fall at
  // the first second of today, the last second of yesterday and the last second of today, so two
  // count as today.
  const auto midnight_of = [](std::int64_t t) { return t - (t + 8 * 3600) % kDay; };
  const std::int64_t midnight = midnight_of(now_ts());
  insert(midnight);
  insert(midnight - 1);
  insert(midnight + kDay - 1);

  auto stats = store::stats(db());
  ASSERT_TRUE(stats) << stats.error().full();
  // The check runs after stats, so a day that turned between the clock reads leaves the expected
  // today count meaningless; the test is skipped rather than failed.
  if (midnight_of(now_ts()) != midnight) GTEST_SKIP() << "the local day turned during the test";
  EXPECT_EQ(*stats, (MonitorStats{.room_count = 3, .enabled_room_count = 1, .raw_log_count = 3,
                                  .today_log_count = 2}));
}

TEST_F(RawLog, DayStartFallsBackToNowWhenMidnightIsSkipped) {
  // UTC-3, summer time (UTC-2) from the first Sunday of October at 00:00, so
  // that midnight does not exist; back on the third Sunday of February.
  ScopedZone zone("XST3XDT,M10.1.0/0,M2.3.0/0");
  const std::int64_t oct2_midnight = 1696212000;  // 2023-10-02 00:00 at UTC-2
  // Noon on an ordinary day maps back to that day's 00:00.
  EXPECT_EQ(local_day_start(oct2_midnight + 12 * 3600), oct2_midnight);
  EXPECT_EQ(local_day_start(oct2_midnight), oct2_midnight);
  // The second before has no 00:00 on its day, so the time passed in comes back unchanged.
  EXPECT_EQ(local_day_start(oct2_midnight - 1), oct2_midnight - 1);  // 2023-10-01, a day without midnight
}

}  // namespace
}  // namespace zelk
