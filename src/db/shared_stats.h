#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace zelk {

class Locked;

// A player's balance and totals are one set of figures per game kind (dice
// rooms, whose trimmed id ends with "#dice", and all other rooms), kept on
// each of his rows of that kind. These steps keep those rows equal. They run
// inside the caller's hold (they never take the mutex), trim the ids they
// are given as views (the figures' path below takes them trimmed), and
// stamp every row they write with `now`. A SQLite failure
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

// The one way a player's figures move: read them from his row in the room
// (read_player_figures), compute what the operation leaves (plain data, no
// store), and write that to all his rows of the kind in one statement
// (write_player_figures); move_player_figures does the three for a plain
// move. The two ids are taken as stored (trimmed by the caller): these run
// once per player in a settlement.

// The shared figures of the player's row in `room`, and into `home_room`,
// when given, the row's home-room list (empty when NULL); none without a
// row.
[[nodiscard]] Result<std::optional<SharedFigures>> read_player_figures(Locked& locked, const std::string& room,
                                                                       const std::string& player,
                                                                       std::string* home_room = nullptr);

// What an operation changes on the player's own row besides his figures.
struct PlayerRowText {
  std::string_view player_name;              // replaces the stored name unless empty
  std::optional<std::string_view> home_room;  // replaces the home-room list when given, stored as given
};

// Writes `figures` to the player's row in `room` and to all his other rows of
// that room's kind, and `text` to his row in `room`, in one statement: what
// a change of his row followed by a push leaves, when `figures` were
// computed from his row as read.
[[nodiscard]] Result<void> write_player_figures(Locked& locked, const std::string& room, const std::string& player,
                                                const SharedFigures& figures, const PlayerRowText& text,
                                                std::int64_t now);

// A move of a player's figures outside a round: what it adds to each. A
// figure it adds nothing to keeps its stored value exactly.
struct FiguresMove {
  double score = 0;
  double total_up = 0, total_down = 0;
  double win = 0;  // added to total_win and lifetime_win

  // A chat or back-office score change of `delta`: the balance, and its size
  // to the up or the down total.
  static FiguresMove score_change(double delta);
  // A round's stake given back, or paid out again by a correction of `diff`.
  static FiguresMove refund(double stake) { return FiguresMove{.score = stake}; }
  static FiguresMove correction(double diff) { return FiguresMove{.score = diff, .win = diff}; }

  SharedFigures applied_to(SharedFigures figures) const;
};

// Reads the player's figures in `room`, applies `move` and writes the result
// to all his rows of the kind (write_player_figures, no text). Answers the
// figures written; none, and nothing written, without a row in `room`.
[[nodiscard]] Result<std::optional<SharedFigures>> move_player_figures(Locked& locked, const std::string& room,
                                                                       const std::string& player,
                                                                       const FiguresMove& move, std::int64_t now);

// The shared figures of the player's most recently updated row in another
// room of the kind of `room_wxid` (of equal times the larger id): what
// pull_shared_player_stats would copy into his row there. None without such
// a row.
[[nodiscard]] Result<std::optional<SharedFigures>> read_pull_source(Locked& locked, std::string_view room_wxid,
                                                                    std::string_view player_wxid);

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


}  // namespace zelk
