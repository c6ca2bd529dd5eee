#pragma once

#include <nlohmann/json.hpp>

#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/settings.h"
#include "util/error.h"

namespace zelk {

// The three records the page reads and sends back whole: AppSettings,
// GameConfig and MonitorRoom. One key table per record gives both the JSON
// the page reads (every key, in the record's field order, a non-finite
// number as null) and the decoding of what it sends.
//
// Decoding a JSON object takes its members in ascending byte order of their
// keys, skips keys the record does not list (case counts), refuses null for
// every key, and fails at the first value of the wrong kind ("invalid type:
// ..."); only then is the first required key still missing reported
// ("missing field `bot_password`"). Keys left out that have a default take
// it: for AppSettings send_images false, trend_cols 15, trend_rows 10,
// special_rate 0.085, bill_as_image false; for GameConfig every field but
// room_wxid and enabled; for MonitorRoom message_count and
// last_message_time 0. A JSON array gives the fields by position, and may
// stop after the required ones ("invalid length 1, expected struct
// GameConfig with 18 elements"; too long: "... expected fewer elements in
// array"). Any other value fails with "invalid type: ..., expected struct
// AppSettings". No range, length or format is checked here.

void to_json(nlohmann::ordered_json& j, const AppSettings& settings);
void to_json(nlohmann::ordered_json& j, const GameConfig& config);
void to_json(nlohmann::ordered_json& j, const MonitorRoom& room);

[[nodiscard]] Result<AppSettings> decode_app_settings(const nlohmann::json& value);
[[nodiscard]] Result<GameConfig> decode_game_config(const nlohmann::json& value);
[[nodiscard]] Result<MonitorRoom> decode_monitor_room(const nlohmann::json& value);

}  // namespace zelk
