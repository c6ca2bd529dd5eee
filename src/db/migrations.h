#pragma once

#include "util/error.h"

namespace zelk {

class Database;

// Brings a file of any earlier layout to the current one, right after the
// schema batch, at every opening, and then runs the backfills and clean-ups
// that every start needs: copies into the two archives what they lack, aligns
// each player's shared figures, resolves rooms that link each other and
// clears every room link. The file carries no layout version: every step
// checks its own condition (the columns present, a one-time flag, the data),
// so running it again is safe. Stops at the first failure and returns it
// unchanged (SQLite's message).
//
// The two table rebuilds (lottery_draws gaining lot_code, game_bets gaining
// source_room) each run in one transaction, so a failure part-way leaves the
// old table as it was and the next start rebuilds it again.
//
// Must run before the Database is shared: it takes the mutex for each step.
[[nodiscard]] Result<void> run_migrations(Database& db);

// The steps of run_migrations that stand alone, each under a hold of its own.
// Exposed for the tests of one step; run_migrations calls them in order.

// Adds session_no and display_issue to game_rounds where missing.
[[nodiscard]] Result<void> migrate_game_rounds(Database& db);

// Archives the results of every settled round that the win archive lacks,
// from the round details: one row of kind "settle" per player and round with
// the sum of his results, stamped with the round's create_time. A round
// already archived by its settlement gains nothing (the unique index).
// Rounds with details that are not JSON or have no results list, and result
// entries without a player id, are passed over.
[[nodiscard]] Result<void> backfill_win_archive(Database& db);

// Adds direction and source_room to game_bets where missing; an open bet of
// an older file takes its own room as source room and keeps its id.
[[nodiscard]] Result<void> migrate_game_bets(Database& db);

// Copies each player's most recently updated row (of equal times the larger
// id) over his other rows of the same game kind.
[[nodiscard]] Result<void> migrate_shared_player_stats(Database& db);

// Of two enabled rooms that link each other, switches off the one updated
// earlier (of equal times the one with the byte-wise greater id) together
// with its dice room.
[[nodiscard]] Result<void> migrate_dice_links(Database& db);

}  // namespace zelk
