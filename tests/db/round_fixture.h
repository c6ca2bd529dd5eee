#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/bet_fixture.h"
#include "db/database.h"
#include "db/shared_stats.h"
#include "util/time.h"

namespace zelk::testing {

// A store with funded players and open bets, for settling and correcting
// rounds.
class RoundDbTest : public BetDbTest {
 protected:
  // An open bet as placement leaves it (stake debited from the balance he
  // shares across the kind, row made the sanctioned way), but with any
  // direction, amount, source room and time: the cases placement refuses.
  void stake(const std::string& room, std::int64_t round_no, const std::string& player, const std::string& name,
             const std::string& direction, double amount, const std::string& source, std::int64_t create_time) {
    const std::int64_t now = now_ts();
    auto done = db().transaction([&](Locked& l) -> Result<void> {
      if (auto made = ensure_player_locked(l, room, player, name, "", now); !made) return made;
      auto debit = l.fresh("UPDATE game_players SET score=score-?1 WHERE room_wxid=?2 AND player_wxid=?3");
      debit.bind(1, amount);
      debit.bind(2, room);
      debit.bind(3, player);
      debit.exec();
      if (auto pushed = push_shared_player_stats(l, room, player, now); !pushed) return pushed;
      auto bet = l.fresh(
          "INSERT INTO game_bets(room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
          "create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      bet.bind(1, room);
      bet.bind(2, round_no);
      bet.bind(3, player);
      bet.bind(4, name);
      bet.bind(5, direction);
      bet.bind(6, amount);
      bet.bind(7, source);
      bet.bind(8, create_time);
      bet.exec();
      auto entry = l.fresh(
          "INSERT INTO game_bet_entries(room_wxid, round_no, player_wxid, player_name, direction, amount, "
          "create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      entry.bind(1, room);
      entry.bind(2, round_no);
      entry.bind(3, player);
      entry.bind(4, name);
      entry.bind(5, direction);
      entry.bind(6, amount);
      entry.bind(7, create_time);
      entry.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // Every row of the tables a round touches, as text (reals with all their
  // digits), to show that a failed operation changed nothing.
  std::string snapshot() {
    auto text = db().with_lock([&](Locked& l) -> Result<std::string> {
      std::ostringstream out;
      out.precision(17);
      for (const char* table : {"game_players", "game_bets", "game_bet_entries", "game_rounds", "game_win_archive",
                                "game_score_records", "game_configs"}) {
        out << table << ":\n";
        auto q = l.fresh(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        while (q.executeStep()) {
          for (int i = 0; i < q.getColumnCount(); ++i) {
            const auto column = q.getColumn(i);
            if (column.getType() == SQLITE_FLOAT) {
              out << column.getDouble();
            } else {
              out << column.getString();
            }
            out << '|';
          }
          out << '\n';
        }
      }
      return ok_text(out.str());
    });
    EXPECT_TRUE(text) << text.error().full();
    return text ? *text : std::string();
  }

  // Number of rows a fixed query of the test counts.
  std::int64_t count(const std::string& sql) { return static_cast<std::int64_t>(number(sql)); }
};

}  // namespace zelk::testing
