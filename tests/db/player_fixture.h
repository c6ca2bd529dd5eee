#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace zelk::testing {

// A fresh store plus raw access to the player rows, for arranging figures
// that only later operations (bets, settlement, transfers) would write.
class PlayerDbTest : public DbTest {
 protected:
  // Runs fixed statements of the test itself.
  void sql(const std::string& text) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(text);
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // One column of a player's row, NaN when the row is missing. `column` is a
  // fixed name of the test.
  double column(const std::string& room, const std::string& player, const std::string& column) {
    auto value = db().with_lock([&](Locked& l) -> Result<double> {
      auto q = l.fresh("SELECT " + column + " FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
      q.bind(1, room);
      q.bind(2, player);
      return q.executeStep() ? q.getColumn(0).getDouble() : std::nan("");
    });
    EXPECT_TRUE(value) << value.error().full();
    return value ? *value : std::nan("");
  }

  std::string text_column(const std::string& room, const std::string& player, const std::string& column) {
    auto value = db().with_lock([&](Locked& l) -> Result<std::optional<std::string>> {
      auto q = l.fresh("SELECT " + column + " FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
      q.bind(1, room);
      q.bind(2, player);
      if (!q.executeStep()) return std::nullopt;
      return std::optional<std::string>(q.getColumn(0).getString());
    });
    EXPECT_TRUE(value) << value.error().full();
    return value && *value ? **value : std::string("<no row>");
  }

  bool has_row(const std::string& room, const std::string& player) {
    return text_column(room, player, "player_wxid") != "<no row>";
  }

  // Gives the player a row in `room` holding these figures, as if bets and
  // transfers had put them there.
  void put_figures(const std::string& room, const std::string& player, double score, double total_bet,
                   double lifetime_win, std::int64_t update_time) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh(
          "INSERT INTO game_players(room_wxid, player_wxid, score, total_bet, total_win, rounds, total_up, "
          "total_down, lifetime_win, lifetime_bet, lifetime_rounds, update_time) "
          "VALUES(?1, ?2, ?3, ?4, ?5, 3, 40, 10, ?5, ?4, 7, ?6)");
      q.bind(1, room);
      q.bind(2, player);
      q.bind(3, score);
      q.bind(4, total_bet);
      q.bind(5, lifetime_win);
      q.bind(6, update_time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }
};

}  // namespace zelk::testing
