#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/error.h"

namespace zelk {

class Database;
class Locked;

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
// With kLater the win archive's backfill is left out: the caller runs a
// WinArchiveBackfill once the store is open (see Database::open).
//
// Must run before the Database is shared: it takes the mutex for each step.
enum class WinArchiveTiming { kNow, kLater };
[[nodiscard]] Result<void> run_migrations(Database& db, WinArchiveTiming win_archive = WinArchiveTiming::kNow);

// The steps of run_migrations that stand alone, each under a hold of its own.
// Exposed for the tests of one step; run_migrations calls them in order.

// Adds session_no and display_issue to game_rounds where missing.
[[nodiscard]] Result<void> migrate_game_rounds(Database& db);

// Archives the results of every settled round that the win archive lacks,
// from the round details: one row of kind "settle" per player and round with
// the sum of his results, stamped with the round's create_time. A round
// already archived by its settlement gains nothing (the unique index).
// Rounds with details that are not JSON or have no results list, and result
// entries without a player id, are passed over. Runs a WinArchiveBackfill to
// its end.
[[nodiscard]] Result<void> backfill_win_archive(Database& db);

// The win archive's backfill, a chunk at a time: each step archives the next
// `chunk_rounds` rounds that lack their rows, in id order, in one transaction
// of its own that also moves the checked mark past them, so the store's hold
// is taken per chunk and the program works in between, and a stop between
// two chunks resumes after the last one at the next start. Each step first
// lets every caller already waiting for the store have its hold
// (Database::yield_to_waiters), so a bet or a page read waits for one chunk
// at most, never for the whole backfill. The last step moves the mark to the
// table's highest id and tells the store the archive is complete
// (Database::win_archive_complete). One caller at a time; any thread that
// holds nothing of the store.
class WinArchiveBackfill {
 public:
  // Sized so that a chunk of rounds of a few hundred results each holds the
  // store for some 10 ms (a round of 200 results takes about 4 ms on a quiet
  // machine, three or four times that on a loaded one), so that a bet that
  // waits for a chunk answers within a tenth of a second even then.
  static constexpr std::size_t kChunkRounds = 2;

  explicit WinArchiveBackfill(Database& db, std::size_t chunk_rounds = kChunkRounds);

  // Archives the next chunk. True while rounds may be left; false once the
  // archive is complete (and on every later call).
  [[nodiscard]] Result<bool> step();

 private:
  Database& db_;
  const std::size_t chunk_rounds_;
  std::optional<std::int64_t> after_;  // the last round id looked at; none before the first step
  bool done_ = false;
};

// A settled round as the win archive's backfill reads it.
struct StoredRound {
  std::string room_wxid;
  std::int64_t round_no = 0;
  std::int64_t display_issue = 0;
  std::string detail_json;
  std::int64_t create_time = 0;
};

// Archives `round` from `round.detail_json` exactly as the backfill would,
// unless the archive already holds a settle row of its room and round (the
// round was archived by its settlement or by the backfill). For a correction
// of a round the backfill has not reached yet: run before the correction
// writes its own rows and its details, it archives the settlement that the
// correction starts from, and the backfill then passes the round over, so the
// archive counts each result once whatever the order. Inside the caller's
// hold; a SQLite failure comes back as the error.
[[nodiscard]] Result<void> archive_round_if_unarchived(Locked& locked, const StoredRound& round);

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
