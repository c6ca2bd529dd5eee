#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace zelk {

class Locked;

// A player's balance and totals are one set of figures per game kind (dice
// rooms, whose trimmed id ends with "#dice", and all other rooms), kept on
// each of his rows of that kind. These steps keep those rows equal. They run
// inside the caller's hold (they never take the mutex), trim the two ids
// they are given, and stamp every row they write with `now`. A SQLite failure
// comes back as the error with SQLite's message; nothing is rolled back
// unless the caller runs them inside a transaction.
//
// Shared columns: score, total_bet, total_win, rounds, total_up, total_down,
// lifetime_win, lifetime_bet, lifetime_rounds.

// The SQL condition, with its leading "AND", that keeps the rows of the game
// kind of `room_wxid`: " AND room_wxid GLOB '*#dice'" for a dice room,
// " AND NOT room_wxid GLOB '*#dice'" otherwise (kDiceRoomSql). A fixed text.
const char* shared_kind_filter(std::string_view room_wxid);

// The nine shared figures of one row.
struct SharedFigures {
  double score = 0, total_bet = 0, total_win = 0;
  std::int64_t rounds = 0;
  double total_up = 0, total_down = 0, lifetime_win = 0, lifetime_bet = 0;
  std::int64_t lifetime_rounds = 0;
};

// The shared figures of the player's row in `room_wxid`; none without a row.
[[nodiscard]] Result<std::optional<SharedFigures>> read_shared_player_stats(Locked& locked,
                                                                            std::string_view room_wxid,
                                                                            std::string_view player_wxid);

// Writes `figures` to the player's row in `room_wxid` and to all his other
// rows of that room's kind, in one statement: what a change of his row
// followed by a push leaves, when the caller computed the changed figures
// from his row as read.
[[nodiscard]] Result<void> write_shared_player_stats(Locked& locked, std::string_view room_wxid,
                                                     std::string_view player_wxid, const SharedFigures& figures,
                                                     std::int64_t now);

// The shared figures of the player's most recently updated row in another
// room of the kind of `room_wxid` (of equal times the larger id): what
// pull_shared_player_stats would copy into his row there. None without such
// a row.
[[nodiscard]] Result<std::optional<SharedFigures>> read_pull_source(Locked& locked, std::string_view room_wxid,
                                                                    std::string_view player_wxid);

// What a bet changes on the bettor's own row besides his figures.
struct BettorRowText {
  std::string_view player_name;  // replaces the stored name unless empty
  std::string_view home_room;    // the row's home-room list, stored as given
};

// As write_shared_player_stats, and in the same statement the bettor's row
// in `room_wxid` takes `text`.
[[nodiscard]] Result<void> write_bettor_stats(Locked& locked, std::string_view room_wxid,
                                              std::string_view player_wxid, const SharedFigures& figures,
                                              const BettorRowText& text, std::int64_t now);

// Copies the shared figures of the player's row in `room_wxid`, just
// changed by the caller, to all his rows of that room's kind. Without a row
// in `room_wxid` nothing changes anywhere.
[[nodiscard]] Result<void> push_shared_player_stats(Locked& locked, std::string_view room_wxid,
                                                    std::string_view player_wxid, std::int64_t now);

// Copies into the player's row in `room_wxid` the shared figures of his most
// recently updated row in another room of the same kind (of equal times the
// larger id). Without such a row, or without a row in `room_wxid`, nothing
// changes.
[[nodiscard]] Result<void> pull_shared_player_stats(Locked& locked, std::string_view room_wxid,
                                                    std::string_view player_wxid, std::int64_t now);

// The one way a player row comes into being: inserts the row of (room,
// player) when it is missing, else takes over a non-empty name and a
// non-empty avatar; sets update_time to `now` either way; then pulls the
// shared figures from his other rows of the kind. So a new row starts with
// the balance he already has in that kind, and a push that follows never
// overwrites it with a fresh row's zeros. Every operation that may create a
// player row (bets, credits, score changes) goes through here before it
// changes the row's figures. Trims the four texts.
[[nodiscard]] Result<void> ensure_player_locked(Locked& locked, std::string_view room_wxid,
                                                std::string_view player_wxid, std::string_view player_name,
                                                std::string_view player_avatar, std::int64_t now);

// Whether every column that `figures_sql` (binding ?1 the room and ?2 the
// player) reads from the player's row is a finite number: two moves near the
// largest double make a figure infinite, which no page shows, no bet can be
// checked against and no round can settle. No row is no figure to spoil.
bool player_figures_finite(Locked& locked, const char* figures_sql, const std::string& room_wxid,
                           const std::string& player_wxid);

}  // namespace zelk
