#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

class Database;
struct RoundRefund;  // db/bets.h

namespace store {

// ---- The game state of a room ----
//
// Every room id is trimmed before use. The game-state operations act on
// exactly the room given: none follows a link, swaps a dice room for its
// base room, or creates a missing configuration. A caller acting on a whole
// game applies them to each room of `game_rooms` (db/game_config.h).

// The issue for which bets are taken.
[[nodiscard]] Result<void> set_current_issue(Database& db, std::string_view room_wxid, std::int64_t issue);
// Numbers the rounds of a room that follows no draw: adds 1 and answers the
// new issue. Fails with "Query returned no rows" when the room has no row.
[[nodiscard]] Result<std::int64_t> advance_issue(Database& db, std::string_view room_wxid);
// Sets or clears the lock; a lock set here refuses every bet the store is
// handed from now on, whenever it reached the program.
[[nodiscard]] Result<void> set_betting_locked(Database& db, std::string_view room_wxid, bool locked);
// Sets the lock as closing betting at `at` on the room's current issue (the
// program's monotonic clock): a bet that reached the program before it is
// still taken when its turn comes later (store::place_bet). A room locked
// already stays as it is, closed since then. `at` must be no later than
// now: the other writers of the flag (save_game_config) rely on every noted
// moment lying before their own write.
[[nodiscard]] Result<void> lock_betting(Database& db, std::string_view room_wxid,
                                        std::chrono::steady_clock::time_point at);
// Opens `issue` in every room of `rooms` (a game's rooms) in one
// transaction: each moves to it and is unlocked, or, with `shut_at`, locked
// from then on (a room locked already stays as it is), so that a stop
// between any two of the writes leaves every room as it was and the next
// start opens the issue again. `between_writes` (tests: a stop there) is
// called after each room's first write.
[[nodiscard]] Result<void> open_issue(Database& db, const std::vector<std::string>& rooms, std::int64_t issue,
                                      std::optional<std::chrono::steady_clock::time_point> shut_at,
                                      const std::function<void()>& between_writes = {});
// Starts the next session, so that the current issue counts as its number
// 1, and unlocks betting. Answers the new session number; fails with "Query
// returned no rows" when the room has no row.
[[nodiscard]] Result<std::int64_t> start_game_session(Database& db, std::string_view room_wxid);
// Opens the room's bill period now.
[[nodiscard]] Result<void> set_bill_start_time(Database& db, std::string_view room_wxid);
// Opens it at `at` (unix seconds; `update_time` too), so that a caller who
// computed the closed bill up to `at` (exclusive) starts the next one
// exactly there and no round settled meanwhile falls between the two.
[[nodiscard]] Result<void> set_bill_start_time(Database& db, std::string_view room_wxid, std::int64_t at);

// Starts the room's statistics afresh: zeroes its players' totals (in every
// room of the same game kind) and removes its settled rounds and score
// records. Balances, lifetime figures, open bets and the archives stay. One
// transaction.
[[nodiscard]] Result<void> clear_all_game_stats(Database& db, std::string_view room_wxid);

// Removes the room's game: rounds, bets, bet entries, score records,
// players and configuration. The open bets are first given back (as
// refund_round_bets_locked does), so their stakes reach the balance the
// players share with their other rooms of the kind. The archives, the
// monitor list and the same players' rows elsewhere stay. One transaction.
// Answers what was given back, one entry per round with open bets, lowest
// round first.
[[nodiscard]] Result<std::vector<RoundRefund>> delete_game_room_data(Database& db, std::string_view room_wxid);

}  // namespace store

}  // namespace zelk
