#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/bets.h"
#include "db/round_details.h"
#include "db/row_columns.h"
#include "util/error.h"

namespace zelk {

class Database;
class Locked;

// One settled round of one game room (a row of `game_rounds`, unique per
// room and round). The round's details (`detail_json`, see
// db/round_details.h) are the only record of its results once its open bets
// are gone.
struct GameRound {
  std::int64_t id = 0;
  std::string room_wxid;
  std::int64_t round_no = 0;       // the lottery issue, or a dice room's own count
  std::int64_t red_packet_id = 0;  // 0 for every round this system settles
  std::string banker_wxid;         // empty
  std::string banker_name;         // empty
  double banker_amount = 0;        // the settled number
  std::string banker_digits;       // the draw code (a dice round: its label, "6红")
  std::string banker_hand;         // the round's result word
  std::string detail_json;
  std::int64_t create_time = 0;  // unix seconds of the latest settlement
  std::int64_t session_no = 1;   // the room's session at settlement
  std::int64_t display_issue = 0;  // the round number shown to players
  // Not stored: the stakes the settlement that answers this record gave back
  // instead of deciding them (a win that could not be paid), summed.
  double given_back = 0;

  friend bool operator==(const GameRound&, const GameRound&) = default;
};

// A round as a settlement stored it, and the details record it built, which
// the announcers take as it is: the stored text is for stored history.
struct SettledRound : GameRound {
  RoundDetailsRecord details;
};

// One row of the permanent win archive (`game_win_archive`), which no clear
// touches: a player's result in one round ("settle"), or the correction of it
// ("resettle"). Each settlement or correction writes one row per player and
// round, summing his results when he had several bets or lines in it.
struct WinArchiveEntry {
  std::int64_t id = 0;
  std::string room_wxid;
  std::int64_t round_no = 0;
  std::int64_t display_issue = 0;
  std::string player_wxid;
  std::string player_name;  // at settlement
  std::string direction;    // his directions in the round, comma-separated when several
  double bet_amount = 0;    // his stake in the round
  bool won = false;         // whether a bet of his won
  double delta = 0;         // his result ("settle") or the correction of it ("resettle")
  double rake = 0;
  double balance_after = 0;
  std::string draw_code;
  std::string win_dir;  // the round's result word
  std::string kind;     // "settle" or "resettle"
  std::int64_t create_time = 0;

  friend bool operator==(const WinArchiveEntry&, const WinArchiveEntry&) = default;
};

// The columns of game_win_archive after its id, as the table stores them (see
// db/row_columns.h): every insert and read of the archive and the page's
// record go through this list.
inline constexpr auto kWinArchiveColumns = row_columns(
    column("room_wxid", &WinArchiveEntry::room_wxid), column("round_no", &WinArchiveEntry::round_no),
    column("display_issue", &WinArchiveEntry::display_issue), column("player_wxid", &WinArchiveEntry::player_wxid),
    column("player_name", &WinArchiveEntry::player_name), column("direction", &WinArchiveEntry::direction),
    column("bet_amount", &WinArchiveEntry::bet_amount), column("won", &WinArchiveEntry::won),
    column("delta", &WinArchiveEntry::delta), column("rake", &WinArchiveEntry::rake),
    column("balance_after", &WinArchiveEntry::balance_after), column("draw_code", &WinArchiveEntry::draw_code),
    column("win_dir", &WinArchiveEntry::win_dir), column("kind", &WinArchiveEntry::kind),
    column("create_time", &WinArchiveEntry::create_time));

// The result part of an archive row from one line of a round's results (a
// RoundResultLine as the settlement writes it, a RoundDetailResult as the
// details read back): the player's name, his direction, stake, win, delta
// and rake, and his balance after the line. The ids and the round's texts
// are left empty.
template <class ResultLine>
WinArchiveEntry archived_result(const ResultLine& line) {
  WinArchiveEntry result;
  result.player_name = line.player_name;
  result.direction = line.direction;
  result.bet_amount = line.bet;
  result.won = line.won;
  result.delta = line.delta;
  result.rake = line.rake;
  result.balance_after = line.remaining_score;
  return result;
}

// Moves the result part of `result` (as archived_result fills it) into
// `row`, whose ids and round's texts stay.
void take_result(WinArchiveEntry& row, WinArchiveEntry&& result);

inline constexpr std::string_view kArchiveSettle = "settle";
inline constexpr std::string_view kArchiveResettle = "resettle";

// The page's forms: the fields in declaration order, `won` as a boolean.
void to_json(nlohmann::ordered_json& j, const GameRound& round);
void to_json(nlohmann::ordered_json& j, const WinArchiveEntry& entry);

// Folds a further result of the same player, round and operation into
// `into`: stake, delta and rake added, `won` kept once set, a direction not
// yet listed appended, the later non-empty name and the later balance taken.
void add_result(WinArchiveEntry& into, const WinArchiveEntry& next);

// Internal steps, run inside the caller's hold (they never take the mutex).
// A SQLite failure comes back as the error with SQLite's message.

// Archives `entry` (its `id` ignored; room and player ids trimmed, the other
// texts stored unchanged). A row of the same room, round, player, kind and
// time that is already stored takes this one in, so no result is ever
// dropped: as add_result, except that of kind "resettle" (the same lines
// corrected again) the stake, the rake and `won` are replaced; the draw code
// and the result word of the new one are taken; its id and display issue
// stay.
// Because it merges, it is not for the start-up backfill, which must leave
// every archived round exactly as it is.
[[nodiscard]] Result<void> insert_win_archive(Locked& locked, const WinArchiveEntry& entry);

// Whether the archive holds a row of that room, round, kind and time, of
// any player. Without one, a settlement that archives each of its players
// once with that time meets no stored row (the unique index is on room,
// round, player, kind and time), so append_win_archive serves all its rows.
[[nodiscard]] Result<bool> round_archived_at(Locked& locked, std::string_view room_wxid, std::int64_t round_no,
                                             std::string_view kind, std::int64_t create_time);

// Archives `entry` as a new row, stored as insert_win_archive would store it
// into an empty archive. A row of the same room, round, player, kind and
// time already stored fails the unique index, and nothing is merged.
[[nodiscard]] Result<void> append_win_archive(Locked& locked, const WinArchiveEntry& entry);

// The round of that room and number; fails with "Query returned no rows"
// when there is none. `room_wxid` is used as given: callers pass it trimmed.
[[nodiscard]] Result<GameRound> load_round_locked(Locked& locked, std::string_view room_wxid,
                                                  std::int64_t round_no);

// What store::settle_round gives: none when nothing was settled and
// nothing written (the game is off, or a lottery room had no bets), else the
// round as stored with the details it was stored with.
using RoundSettlement = std::optional<SettledRound>;

// What store::settle_drawn_round gives: the bets given back because they
// reached the program after the draw, in the order they arrived, and the
// round as settle_round gives it.
struct DrawnRoundSettlement {
  std::vector<VoidedStake> voided;
  RoundSettlement round;
};

namespace store {

// ---- Rounds: settlement, settled rounds, win archive, correction ----
//
// Room ids are trimmed before use. The settlement and the correction each
// run their reads and every write under one hold in one transaction: all
// of a round is stored or none of it. The round's details are written in
// the text form of db/round_details.h. Each writes one win-archive row per
// player of the round (see insert_win_archive).

// Settles `round_no` of the game room against the drawn `number` (the
// first number, or the sum when `sum_mode`, which also moves the big/small
// threshold from 5 to 14): pays winners their stake plus the net win, adds
// every bet to its player's totals, archives each player's result, stores
// the round with its details and removes its open bets and bet messages.
// None, writing nothing, when the game is off or a room other than a dice
// room has no open bets; a dice room without bets still records its round.
// A winner whose row was deleted gets it back with his shared figures.
// Refuses with kSettleBadAmount a stake, odds or rake that is not finite.
// A player whose balance or totals the round would carry beyond a finite
// number is given his stakes back instead and left out of the round's
// lines and sums, so the other players' round still settles.
[[nodiscard]] Result<RoundSettlement> settle_round(Database& db, std::string_view room_wxid, std::int64_t round_no,
                                                   std::int64_t number, std::string_view draw_code,
                                                   std::string_view draw_time, bool sum_mode);
// The settlement of a drawn round: first, in the same transaction, every
// bet message of the round that reached the program after `drawn` (the
// draw's moment on our monotonic clock; none: not known) is given back as
// store::void_bets_arrived_after does, then the round is settled on what is
// left as settle_round does. A failure of either stores nothing of both,
// so a settlement tried again gives the same bets back; the moments of the
// round's bets are forgotten once it is stored. Every path that settles a
// draw (the tick, its retry, the catch-up) comes through here, so no bet
// that came after a result is ever paid on it.
[[nodiscard]] Result<DrawnRoundSettlement> settle_drawn_round(Database& db, std::string_view room_wxid,
                                                              std::int64_t round_no, std::int64_t number,
                                                              std::string_view draw_code, std::string_view draw_time,
                                                              bool sum_mode, std::optional<BetMoment> drawn);
// The room's rounds, newest settlement first (equal times: higher id
// first); `limit` clamped to 1..200.
[[nodiscard]] Result<std::vector<GameRound>> list_rounds(Database& db, std::string_view room_wxid, std::int64_t limit);
// A settled round by its number and the unix seconds of its latest
// settlement alone.
struct RoundTime {
  std::int64_t round_no = 0;
  std::int64_t create_time = 0;
};
// The room's rounds as list_rounds orders and bounds them, without their
// details: what deciding which of them to tell again reads.
[[nodiscard]] Result<std::vector<RoundTime>> list_round_times(Database& db, std::string_view room_wxid,
                                                              std::int64_t limit);
// The room's win archive, of one player when `player_wxid` is given and
// not blank; newest first by time, then round, then id; `limit` clamped to
// 1..2000.
[[nodiscard]] Result<std::vector<WinArchiveEntry>> list_win_archive(Database& db, std::string_view room_wxid,
                                                                    std::optional<std::string_view> player_wxid,
                                                                    std::int64_t limit);
// Corrects a settled round to the drawn `number` (`draw_code` stored as
// given, for a dice round its label): decides every line of its details
// again with the room's odds, rake rate and sum mode as they are now, moves
// only the difference to the old result onto each player's balance and
// win totals (a deleted row comes back with his shared figures first),
// archives it as kind "resettle", and rewrites the round's result and
// details (with `haul_charged`); a round whose settlement the win archive
// does not hold yet has it archived first, from the details before the
// correction, so the backfill never reads a corrected result as the
// settlement. Stakes, round counts, the round's time and
// display issue stay. Any round may be corrected, any number of times. A
// round the room lacks fails with "Query returned no rows". Refuses with
// kResettleBadAmount a figure that is not finite, a player's balance or
// win totals included. Answers the row as stored.
[[nodiscard]] Result<GameRound> resettle_round(Database& db, std::string_view room_wxid, std::int64_t round_no,
                                               std::int64_t number, std::string_view draw_code,
                                               bool haul_charged);

}  // namespace store

}  // namespace zelk
