/*
 * Stores and reads lottery draws in the lottery_draws table, whose rows are keyed by lottery code
 * and issue. insert_draw and insert_draws both write through store_draw, so the first row stored
 * for an issue is the one kept. insert_draw runs under the database lock alone, while insert_draws
 * runs inside one transaction. list_draws and find_draw select kDrawColumns and turn each row into
 * a record through read_draw.
 */
#include "db/lottery_draws.h"

#include <algorithm>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.h"
#include "util/time.h"

namespace zelk {

namespace {

// The page's draw list and the trend charts never need more than this.
constexpr std::int64_t kMaxDrawsListed = 500;

// read_draw reads these columns by position, 0 to 6, so adding or moving a column here means
// changing its index there too.
constexpr const char* kDrawColumns = "issue, code, first_num, sum_num, direction, draw_time, create_time";

// One row of kDrawColumns.
LotteryDraw read_draw(SQLite::Statement& q) {
  LotteryDraw d;
  d.issue = q.getColumn(0).getInt64();
  d.code = q.getColumn(1).getString();
  d.first_num = q.getColumn(2).getInt64();
  d.sum_num = q.getColumn(3).getInt64();
  d.direction = q.getColumn(4).getString();
  d.draw_time = q.getColumn(5).getString();
  d.create_time = q.getColumn(6).getInt64();
  return d;
}

}  // namespace

namespace {

// The first delivery of an issue is the one that stays: the loop delivers
// the newest draw again on every tick.
bool store_draw(Locked& l, std::uint32_t lot_code, std::int64_t issue, std::string_view code, std::int64_t first_num,
                std::int64_t sum_num, std::string_view direction, std::string_view draw_time, std::int64_t now) {
  auto& insert = l.prepare(
      "INSERT OR IGNORE INTO lottery_draws(lot_code, issue, code, first_num, sum_num, direction, draw_time, "
      "create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  insert.bind(1, static_cast<std::int64_t>(lot_code));
  insert.bind(2, issue);
  insert.bind(3, std::string(code));
  insert.bind(4, first_num);
  insert.bind(5, sum_num);
  insert.bind(6, std::string(direction));
  insert.bind(7, std::string(draw_time));
  insert.bind(8, now);
  // An issue the lottery already has is ignored and changes 0 rows, so a second delivery of issue
  // 2024001 for lot_code 1060 answers false.
  return insert.exec() > 0;
}

}  // namespace

namespace store {

Result<bool> insert_draw(Database& db, std::uint32_t lot_code, std::int64_t issue, std::string_view code,
                         std::int64_t first_num, std::int64_t sum_num, std::string_view direction,
                         std::string_view draw_time) {
  // Read once before the lock is taken, so time spent waiting for the lock is not counted in
  // create_time.
  const std::int64_t now = now_ts();
  return db.with_lock([&](Locked& l) -> Result<bool> {
    return store_draw(l, lot_code, issue, code, first_num, sum_num, direction, draw_time, now);
  });
}

Result<std::size_t> insert_draws(Database& db, std::uint32_t lot_code, const std::vector<LotteryDraw>& draws) {
  // Each draw of the batch gets this same create_time.
  const std::int64_t now = now_ts();
  return db.transaction([&](Locked& l) -> Result<std::size_t> {
    std::size_t stored = 0;
    for (const LotteryDraw& d : draws) {
      if (store_draw(l, lot_code, d.issue, d.code, d.first_num, d.sum_num, d.direction, d.draw_time, now)) ++stored;
    }
    return stored;
  });
}

Result<std::vector<LotteryDraw>> list_draws(Database& db, std::int64_t lot_code, std::int64_t limit) {
  // A limit of 0 or below becomes 1, and a limit of 1000 becomes 500.
  const std::int64_t capped = std::clamp<std::int64_t>(limit, 1, kMaxDrawsListed);
  return db.with_lock([&](Locked& l) -> Result<std::vector<LotteryDraw>> {
    // draw_time compares as text, which is time order in its fixed-width form.
    auto& q = l.prepare(
        fmt::format("SELECT {} FROM lottery_draws "
                    "WHERE (?1 = 0 OR lot_code = ?1) ORDER BY draw_time DESC, issue DESC LIMIT ?2",
                    kDrawColumns));
    // A lot_code of 0 makes the ?1 = 0 test true, so rows of every lottery match.
    q.bind(1, lot_code);
    q.bind(2, capped);
    std::vector<LotteryDraw> draws;
    while (q.executeStep()) draws.push_back(read_draw(q));
    return draws;
  });
}

Result<std::optional<LotteryDraw>> find_draw(Database& db, std::int64_t lot_code, std::int64_t issue) {
  return db.with_lock([&](Locked& l) -> Result<std::optional<LotteryDraw>> {
    auto& q = l.prepare(fmt::format("SELECT {} FROM lottery_draws WHERE lot_code=?1 AND issue=?2", kDrawColumns));
    q.bind(1, lot_code);
    q.bind(2, issue);
    // An empty optional means the issue is not stored. The (lot_code, issue) key allows at most
    // one row, so one step is enough.
    if (!q.executeStep()) return std::optional<LotteryDraw>{};
    return std::optional<LotteryDraw>(read_draw(q));
  });
}

}  // namespace store

}  // namespace zelk
