/*
 * Serves the catch-up after lost draws. One query lists the distinct rounds of a room below an
 * issue that still have rows in game_bets, under a single hold of the store. The refund hands one
 * whole round to refund_round_bets_locked inside a transaction.
 */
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

// DISTINCT folds a round's many bets into one entry, and the ascending order gives the oldest
// round first.
constexpr const char* kOpenRoundsBefore =
    "SELECT DISTINCT round_no FROM game_bets WHERE room_wxid=?1 AND round_no<?2 ORDER BY round_no ASC";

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

Result<double> refund_open_round(Database& db, std::string_view room_wxid, std::int64_t round_no) {
  const std::int64_t now = now_ts();
  return db.transaction(
      [&](Locked& l) -> Result<double> { return refund_round_bets_locked(l, room_wxid, round_no, now); });
}

}  // namespace zelk
