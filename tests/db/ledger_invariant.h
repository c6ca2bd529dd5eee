#pragma once

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"

namespace zelk::testing {

// The ledger's invariant, read straight from the tables: for every player and
// game kind (dice rooms, whose id ends with "#dice", and all other rooms),
//
//   balance = his score moves + his round results - his open stakes
//
// where
//   balance      the score of his rows of that kind (which must all be equal:
//                the figures are shared),
//   score moves  the deltas of the permanent score archive (game_score_archive, which no clearing touches) that
//                target him, less the deltas of the chat transfers he ordered
//                (source "群总管", "群超级管理员" or "群管理员": the operator
//                pays what the target gets; back-office changes take the
//                points from nowhere),
//   results      the deltas of his win-archive rows of kind settle and
//                resettle,
//   open stakes  the amounts of his open bets (game_bets),
// all summed over the rooms of that kind, with a tolerance of 1e-6.
//
// Usage: EXPECT_TRUE(ledger_holds(db()));
inline ::testing::AssertionResult ledger_holds(Database& db) {
  constexpr double kTolerance = 1e-6;
  using Key = std::pair<std::string, bool>;  // player, dice kind
  struct Figures {
    double low = 0, high = 0;  // smallest and largest balance of his rows
    bool has_row = false;
    double moves = 0, results = 0, stakes = 0;
  };

  std::map<Key, Figures> ledger;
  auto read = db.with_lock([&](Locked& l) -> Result<void> {
    // Each query gives (player, dice kind, figure).
    auto sum_into = [&](const char* sql, auto&& add) {
      auto q = l.fresh(sql);
      while (q.executeStep()) {
        add(ledger[{q.getColumn(0).getString(), q.getColumn(1).getInt64() != 0}], q.getColumn(2).getDouble());
      }
    };
    {
      auto q = l.fresh(
          "SELECT player_wxid, room_wxid LIKE '%#dice', MIN(score), MAX(score) FROM game_players GROUP BY 1, 2");
      while (q.executeStep()) {
        Figures& f = ledger[{q.getColumn(0).getString(), q.getColumn(1).getInt64() != 0}];
        f.has_row = true;
        f.low = q.getColumn(2).getDouble();
        f.high = q.getColumn(3).getDouble();
      }
    }
    sum_into("SELECT target_wxid, room_wxid LIKE '%#dice', SUM(delta) FROM game_score_archive GROUP BY 1, 2",
             [](Figures& f, double v) { f.moves += v; });
    sum_into(
        "SELECT operator_wxid, room_wxid LIKE '%#dice', SUM(delta) FROM game_score_archive "
        "WHERE source IN ('群总管', '群超级管理员', '群管理员') GROUP BY 1, 2",
        [](Figures& f, double v) { f.moves -= v; });
    sum_into(
        "SELECT player_wxid, room_wxid LIKE '%#dice', SUM(delta) FROM game_win_archive "
        "WHERE kind IN ('settle', 'resettle') GROUP BY 1, 2",
        [](Figures& f, double v) { f.results += v; });
    sum_into("SELECT player_wxid, room_wxid LIKE '%#dice', SUM(amount) FROM game_bets GROUP BY 1, 2",
             [](Figures& f, double v) { f.stakes += v; });
    return {};
  });
  if (!read) return ::testing::AssertionFailure() << "ledger not readable: " << read.error().full();

  std::ostringstream faults;
  faults.precision(17);
  for (const auto& [key, f] : ledger) {
    const char* kind = key.second ? "dice" : "lottery";
    const double expected = f.moves + f.results - f.stakes;
    const double balance = f.has_row ? f.high : 0;
    if (f.high - f.low > kTolerance) {
      faults << "\n  " << key.first << " (" << kind << "): his rows differ, " << f.low << " .. " << f.high;
    }
    if (std::fabs(balance - expected) > kTolerance) {
      faults << "\n  " << key.first << " (" << kind << "): balance " << balance << (f.has_row ? "" : " (no row)")
             << " != moves " << f.moves << " + results " << f.results << " - open stakes " << f.stakes << " = "
             << expected;
    }
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ledger invariant broken:" << faults.str();
}

}  // namespace zelk::testing
