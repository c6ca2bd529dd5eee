#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/game_config.h"
#include "util/error.h"

namespace zelk {

class App;
class Database;

// The game workbench's configuration, play kind, session and preview:
// immediate command bodies (see command_kit.h). The store trims room ids; a
// store failure answers its error's own message ("Query returned no rows")
// and sends no event. The commands that store a change send "data:changed"
// ({}) after it.

// Created with its kind's defaults when the room has none (no event then).
[[nodiscard]] Result<GameConfig> get_game_config(Database& db, std::string room_wxid);
// Answers the configuration as the store reads it back after saving.
[[nodiscard]] Result<GameConfig> save_game_config(const App& app, Database& db, GameConfig config);
// "单双", "大小" or "混合"; never fails.
[[nodiscard]] Result<std::string> get_play_kind(Database& db, std::string room_wxid);
[[nodiscard]] Result<void> set_play_kind(const App& app, Database& db, std::string room_wxid, std::string kind);
// The room whose game the group joins through a link, else the group itself;
// never fails.
[[nodiscard]] Result<std::string> resolve_primary_room(Database& db, std::string room_wxid);
// Answers the new session number.
[[nodiscard]] Result<std::int64_t> start_game_session(const App& app, Database& db, std::string room_wxid);
// The dice trend chart of the group's dice room, current session, newest 120
// rounds, as "data:image/png;base64,...". Sends nothing anywhere. A rendering
// failure answers the error with its causes. Renders on the blocking pool.
boost::asio::awaitable<Result<std::string>> preview_dice_trend(std::shared_ptr<Database> db, std::string room_wxid);

}  // namespace zelk
