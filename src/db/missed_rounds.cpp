#include "db/missed_rounds.h"

#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/bets.h"
#include "db/database.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr const char* kOpenRoundsBefore =
    "SELECT DISTINCT round_no FROM game_bets WHERE room_wxid=?1 AND round_no<?2 ORDER BY round_no ASC";
constexpr const char* kSelectDraw =
    "SELECT issue, code, first_num, sum_num, direction, draw_time, create_time FROM lottery_draws "
    "WHERE lot_code=?1 AND issue=?2";

}  // namespace

Result<std::vector<std::int64_t>> open_rounds_before(Database& db, std::string_view room_wxid, std::int64_t issue) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::vector<std::int64_t>> {
    auto& q = l.prepare(kOpenRoundsBefore);
    q.bind(1, room);
    q.bind(2, issue);
    std::vector<std::int64_t> rounds;
    while (q.executeStep()) rounds.push_back(q.getColumn(0).getInt64());
    return rounds;
  });
}

Result<std::optional<LotteryDraw>> stored_draw(Database& db, std::uint32_t lot_code, std::int64_t issue) {
  return db.with_lock([&](Locked& l) -> Result<std::optional<LotteryDraw>> {
    auto& q = l.prepare(kSelectDraw);
    q.bind(1, static_cast<std::int64_t>(lot_code));
    q.bind(2, issue);
    if (!q.executeStep()) return std::optional<LotteryDraw>{};
    LotteryDraw d;
    d.issue = q.getColumn(0).getInt64();
    d.code = q.getColumn(1).getString();
    d.first_num = q.getColumn(2).getInt64();
    d.sum_num = q.getColumn(3).getInt64();
    d.direction = q.getColumn(4).getString();
    d.draw_time = q.getColumn(5).getString();
    d.create_time = q.getColumn(6).getInt64();
    return std::optional<LotteryDraw>(std::move(d));
  });
}

Result<double> refund_open_round(Database& db, std::string_view room_wxid, std::int64_t round_no) {
  const std::int64_t now = now_ts();
  return db.transaction(
      [&](Locked& l) -> Result<double> { return refund_round_bets_locked(l, room_wxid, round_no, now); });
}

}  // namespace zelk
