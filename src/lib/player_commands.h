#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/bets.h"
#include "db/players.h"
#include "db/rounds.h"
#include "util/error.h"

namespace zelk {

class App;
struct HandlerCtx;
class Database;

// The game workbench's players, roles, bets and rounds of one game room (a
// group id, or the group id + "#dice"): immediate command bodies (see
// command_kit.h), each one store operation. The store trims the ids and
// names and carries balance and totals to the player's rows of the same game
// kind. A store failure answers its error's own message and sends no event;
// what a multi-step clear had done before failing stays done. The commands
// that change stored data send "data:changed" ({}) after it.

// Admins first, then the higher balance, then the most recently changed.
[[nodiscard]] Result<std::vector<GamePlayer>> list_game_players(Database& db, std::string room_wxid);
// Makes sure of the player's row (a blank name keeps the stored one) and
// answers it; `is_shill` and `home_room` read false and empty here.
[[nodiscard]] Result<GamePlayer> add_game_player(const App& app, Database& db, std::string room_wxid,
                                                 std::string player_wxid, std::string player_name);
// This room's row only; a player without one is no failure.
[[nodiscard]] Result<void> delete_game_player(const App& app, Database& db, std::string room_wxid,
                                              std::string player_wxid);

// The role switches: each makes sure of the row (with no name) and sets its
// one flag, leaving the others as they are. A room without a configuration
// gets the row but no configuration.
[[nodiscard]] Result<void> set_player_admin(const App& app, Database& db, std::string room_wxid,
                                            std::string player_wxid, bool on);
[[nodiscard]] Result<void> set_player_shill(const App& app, Database& db, std::string room_wxid,
                                            std::string player_wxid, bool on);
[[nodiscard]] Result<void> set_player_bet_banned(const App& app, Database& db, std::string room_wxid,
                                                 std::string player_wxid, bool on);
[[nodiscard]] Result<void> set_player_draw_admin(const App& app, Database& db, std::string room_wxid,
                                                 std::string player_wxid, bool on);
[[nodiscard]] Result<void> set_player_chief_admin(const App& app, Database& db, std::string room_wxid,
                                                  std::string player_wxid, bool on);
[[nodiscard]] Result<void> set_player_super_admin(const App& app, Database& db, std::string room_wxid,
                                                  std::string player_wxid, bool on);

// Balance and totals to 0 in every room of the kind, his score records gone
// everywhere. Blank ids change nothing but still send "data:changed".
[[nodiscard]] Result<void> reset_game_player_stats(const App& app, Database& db, std::string room_wxid,
                                                   std::string player_wxid);
// Starts the room's bill afresh: totals, rounds and score records go,
// balances and open bets stay. Logs its line ("ok") before "data:changed".
[[nodiscard]] Result<void> clear_all_game_stats(const App& app, Database& db, std::string room_wxid);
// Removes the room's game, configuration included; the archives, draws and
// the group's other game stay. The open bets are given back first; the
// rooms of the game (as they were before the deletion) are then told
// given_back_text for each issue (tell_given_back), on a task of its own.
[[nodiscard]] Result<void> delete_game_room_data(const HandlerCtx& ctx, std::string room_wxid);

// The open bets of the room's current issue, oldest first.
[[nodiscard]] Result<std::vector<GameBet>> list_game_bets(Database& db, std::string room_wxid);
// Refunds and removes the current issue's bets; answers the total refunded.
// The round stays open.
[[nodiscard]] Result<double> clear_current_game_bets(const App& app, Database& db, std::string room_wxid);
// Newest first; `limit` none: 30 (the store clamps it to 1..200).
[[nodiscard]] Result<std::vector<GameRound>> list_game_rounds(Database& db, std::string room_wxid,
                                                              std::optional<std::int64_t> limit);

}  // namespace zelk
