#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "handler/handler_fixture.h"
#include "runtime/sleeper.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace zelk::testing {

// The senders of the bills against a real store, a fake chat client and a
// manual clock; images land below a temporary APPDATA.
class ReportsTest : public HandlerTest {
 protected:
  // The bets and rounds are written as the ledger would have left them, so
  // that each test states only what its list or bill needs.
  void add_bet(const std::string& room, std::int64_t round, const std::string& player, const std::string& name,
               const std::string& direction, double amount, const std::string& source, std::int64_t time) {
    auto done = db->with_lock([&](Locked& locked) -> Result<void> {
      auto& insert = locked.prepare(
          "INSERT INTO game_bets(room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
          "create_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      insert.bind(1, room);
      insert.bind(2, static_cast<std::int64_t>(round));
      insert.bind(3, player);
      insert.bind(4, name);
      insert.bind(5, direction);
      insert.bind(6, amount);
      insert.bind(7, source);
      insert.bind(8, static_cast<std::int64_t>(time));
      insert.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // One settled round whose details hold `results`.
  void add_round(const std::string& room, std::int64_t round, const nlohmann::json& results) {
    const std::string details = nlohmann::json{{"results", results}}.dump();
    auto done = db->with_lock([&](Locked& locked) -> Result<void> {
      auto& insert = locked.prepare(
          "INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, "
          "create_time) VALUES (?1, ?2, 3, '3,5,9', '单', ?3, ?4)");
      insert.bind(1, room);
      insert.bind(2, static_cast<std::int64_t>(round));
      insert.bind(3, details);
      insert.bind(4, static_cast<std::int64_t>(now_ts()));
      insert.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  static nlohmann::json result(const std::string& player, const std::string& name, double bet, double delta) {
    return {{"player_wxid", player}, {"player_name", name}, {"direction", "单"},        {"bet", bet},
            {"delta", delta},        {"rake", 0.0},         {"remaining_score", 1000.0}};
  }

  // A monitored, switched-on group whose game is on; `linked` joins its game.
  void game_room(const std::string& room, const std::string& linked = "") {
    MonitorRoom monitored;
    monitored.room_wxid = room;
    monitored.room_name = "群" + room;
    monitored.enabled = true;
    ASSERT_TRUE(store::upsert_room(*db, monitored));
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    config.linked_room = linked;
    ASSERT_TRUE(store::save_game_config(*db, config));
  }

  std::vector<std::chrono::milliseconds> pauses() const {
    std::vector<std::chrono::milliseconds> out;
    for (auto d : clock->sleeps()) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return out;
  }

  // The requests to the chat client: ("text" or "image", target, text).
  struct Sent {
    std::string kind;
    std::string target;
    std::string text;
  };
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    for (const auto& r : chat.requests()) {
      if (r.target != "/api/send" && r.target != "/api/send-image") continue;
      const auto body = nlohmann::json::parse(r.body);
      out.push_back({r.target == "/api/send" ? "text" : "image", body.value("target", ""), body.value("text", "")});
    }
    return out;
  }

  TempDir data;
  ScopedEnv appdata{"APPDATA", data.path().string()};
  std::shared_ptr<ManualTime> clock = std::make_shared<ManualTime>();
};

}  // namespace zelk::testing
