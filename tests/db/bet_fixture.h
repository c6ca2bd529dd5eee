#pragma once

#include <cstdint>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/player_fixture.h"
#include "db/shared_stats.h"
#include "util/time.h"

namespace zelk::testing {

// A store with running games and funded players, for the bet tests.
class BetDbTest : public PlayerDbTest {
 protected:
  // Replaces the store with an empty one of its own, for one case of a table.
  void fresh_store(const std::string& folder) {
    auto opened = Database::open(dir_ / folder / "vond_assistant.db");
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = std::move(*opened);
  }

  // Switches the room's game on at `issue` with the given limits.
  void open_game(const std::string& room, std::int64_t issue, double bet_min = 0, double bet_max = 0,
                 double rake_rate = 0.05) {
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    config.bet_min = bet_min;
    config.bet_max = bet_max;
    config.rake_rate = rake_rate;
    auto saved = store::save_game_config(db(), config);
    ASSERT_TRUE(saved) << saved.error().full();
    ASSERT_TRUE(store::set_current_issue(db(), room, issue));
  }

  // Gives the player points as a back-office change would: his row (made the
  // one sanctioned way), the balance on all his rows of the kind, and the
  // score record that accounts for it in the ledger.
  void grant(const std::string& room, const std::string& player, double points) {
    const std::int64_t now = now_ts();
    auto done = db().transaction([&](Locked& l) -> Result<void> {
      if (auto made = ensure_player_locked(l, room, player, "", "", now); !made) return made;
      auto up = l.fresh("UPDATE game_players SET score=score+?1 WHERE room_wxid=?2 AND player_wxid=?3");
      up.bind(1, points);
      up.bind(2, room);
      up.bind(3, player);
      up.exec();
      auto rec = l.fresh(
          "INSERT INTO game_score_records(room_wxid, operator_wxid, target_wxid, delta, source, create_time) "
          "VALUES(?1, 'backoffice', ?2, ?3, '后台', ?4)");
      rec.bind(1, room);
      rec.bind(2, player);
      rec.bind(3, points);
      rec.bind(4, now);
      rec.exec();
      return push_shared_player_stats(l, room, player, now);
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  Result<GameBet> bet(const std::string& room, const std::string& player, const std::string& direction,
                      double amount, std::int64_t issue, const std::string& msg_id = "",
                      const std::string& source = "", const std::string& name = "阿强") {
    return store::place_bet(db(), room, player, name, direction, amount, issue, msg_id, "", source);
  }

  // The single number a fixed query of the test gives.
  double number(const std::string& sql) {
    auto value = db().with_lock([&](Locked& l) -> Result<double> {
      auto q = l.fresh(sql);
      if (!q.executeStep()) return Error("no row");
      return q.getColumn(0).getDouble();
    });
    EXPECT_TRUE(value) << value.error().full();
    return value ? *value : -1;
  }

  double score(const std::string& room, const std::string& player) { return column(room, player, "score"); }
};

}  // namespace zelk::testing
