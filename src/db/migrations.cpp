#include "db/migrations.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/database.h"
#include "db/game_config.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "db/score_records.h"
#include "db/settings.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

using Columns = std::vector<std::string>;

constexpr const char* kFlagLockBefore40 = "migration_lock_before_sec_40";
constexpr const char* kFlagDrawsLotCode = "migration_lottery_draws_lot_code";
constexpr const char* kFlagSharedPlayerStats = "migration_shared_player_stats";

// Draws stored before the key carried a lottery code all came from the
// default lottery source.
constexpr std::int64_t kLegacyLotCode = 1060;

bool has(const Columns& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// A column that older files lack, with the statement that adds it.
struct AddedColumn {
  const char* name;
  const char* add;
};

// Adds every listed column the table lacks, in list order; `after_added`
// runs right after each addition with the column's name.
template <class F>
void add_missing(Locked& locked, const Columns& present, std::initializer_list<AddedColumn> wanted, F&& after_added) {
  for (const AddedColumn& column : wanted) {
    if (has(present, column.name)) continue;
    locked.exec(column.add);
    after_added(std::string_view(column.name));
  }
}

void add_missing(Locked& locked, const Columns& present, std::initializer_list<AddedColumn> wanted) {
  add_missing(locked, present, wanted, [](std::string_view) {});
}

// Only exactly "true" marks a one-time migration as done. The statement is
// gone before the caller goes on, since a pending read would block the
// table rebuilds that may follow.
bool flag_set(Locked& locked, const char* flag) {
  auto q = locked.fresh("SELECT value FROM settings WHERE key=?1");
  q.bind(1, flag);
  return q.executeStep() && q.getColumn(0).getString() == "true";
}

void set_flag(Locked& locked, const char* flag) {
  auto q = locked.fresh("INSERT OR REPLACE INTO settings(key, value) VALUES(?1, 'true')");
  q.bind(1, flag);
  q.exec();
}

bool table_exists(Locked& locked, const char* table) {
  auto q = locked.fresh("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  q.bind(1, table);
  return q.executeStep();
}

// Runs `body` as one transaction on the held connection, so that a table
// rebuild that stops part-way leaves the old table as it was.
template <class F>
void in_transaction(Locked& locked, F&& body) {
  locked.exec("BEGIN IMMEDIATE");
  try {
    body();
    locked.exec("COMMIT");
  } catch (...) {
    if (sqlite3_get_autocommit(locked.conn().getHandle()) == 0) {
      try {
        locked.exec("ROLLBACK");
      } catch (const std::exception&) {
        // SQLite may have rolled back on its own already (a full disk, an
        // I/O error); the failure that led here is the one to report.
      }
    }
    throw;
  }
}

// A work table of a rebuild that an earlier release, which rebuilt without a
// transaction, may have left behind. When it is left over while the live
// table already has the current layout, that release stopped between
// dropping the old table and renaming the work table, and the schema batch
// has since made an empty live table: the work table then holds the only
// copy of the rows, so they are moved over before it goes. A work table of
// any other shape holds nothing worth keeping and is dropped.
struct WorkTable {
  const char* live;
  const char* name;
  const char* move_rows;  // copies its rows into the live table
  const char* drop;
};

constexpr WorkTable kDrawsWork{
    "lottery_draws", "lottery_draws_new",
    "INSERT OR IGNORE INTO lottery_draws(lot_code, issue, code, first_num, sum_num, direction, draw_time, "
    "create_time) "
    "SELECT lot_code, issue, code, first_num, sum_num, direction, draw_time, create_time FROM lottery_draws_new",
    "DROP TABLE lottery_draws_new"};

constexpr WorkTable kBetsWork{
    "game_bets", "game_bets_new",
    "INSERT OR IGNORE INTO game_bets(id, room_wxid, round_no, player_wxid, player_name, direction, amount, "
    "source_room, create_time) "
    "SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, create_time "
    "FROM game_bets_new",
    "DROP TABLE game_bets_new"};

Columns sorted(Columns columns) {
  std::sort(columns.begin(), columns.end());
  return columns;
}

void clear_leftover(Locked& locked, const WorkTable& work) {
  if (!table_exists(locked, work.name)) return;
  const bool same_shape = sorted(locked.table_columns(work.name)) == sorted(locked.table_columns(work.live));
  in_transaction(locked, [&] {
    if (same_shape) locked.exec(work.move_rows);
    locked.exec(work.drop);
  });
}

constexpr const char* kDrawsTimeIndex =
    "CREATE INDEX IF NOT EXISTS idx_lottery_draws_time ON lottery_draws(lot_code, draw_time DESC)";

// lottery_draws keyed by (lot_code, issue), its draws given the legacy code.
void rebuild_lottery_draws(Locked& locked) {
  in_transaction(locked, [&] {
    locked.exec(
        "DROP TABLE IF EXISTS lottery_draws_new;"
        "CREATE TABLE lottery_draws_new ("
        "  lot_code INTEGER NOT NULL DEFAULT 0,"
        "  issue INTEGER NOT NULL,"
        "  code TEXT NOT NULL DEFAULT '',"
        "  first_num INTEGER NOT NULL DEFAULT 0,"
        "  sum_num INTEGER NOT NULL DEFAULT 0,"
        "  direction TEXT NOT NULL DEFAULT '',"
        "  draw_time TEXT NOT NULL DEFAULT '',"
        "  create_time INTEGER NOT NULL,"
        "  PRIMARY KEY(lot_code, issue)"
        ")");
    {
      auto copy = locked.fresh(
          "INSERT OR IGNORE INTO lottery_draws_new(lot_code, issue, code, first_num, sum_num, direction, "
          "draw_time, create_time) "
          "SELECT ?1, issue, code, first_num, sum_num, direction, draw_time, create_time FROM lottery_draws");
      copy.bind(1, kLegacyLotCode);
      copy.exec();
    }
    locked.exec(
        "DROP TABLE lottery_draws;"
        "ALTER TABLE lottery_draws_new RENAME TO lottery_draws;");
    locked.exec(kDrawsTimeIndex);
  });
}

// game_bets with source_room in its unique key; every open bet keeps its id
// and takes its own room as source room. The id counter is carried over too,
// so ids of bets settled before the rebuild are not handed out again.
void rebuild_game_bets(Locked& locked) {
  in_transaction(locked, [&] {
    locked.exec(
        "DROP TABLE IF EXISTS game_bets_new;"
        "CREATE TABLE game_bets_new ("
        "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
        "  room_wxid TEXT NOT NULL,"
        "  round_no INTEGER NOT NULL,"
        "  player_wxid TEXT NOT NULL,"
        "  player_name TEXT NOT NULL DEFAULT '',"
        "  direction TEXT NOT NULL DEFAULT '',"
        "  amount REAL NOT NULL,"
        "  source_room TEXT NOT NULL DEFAULT '',"
        "  create_time INTEGER NOT NULL,"
        "  UNIQUE(room_wxid, round_no, player_wxid, direction, source_room)"
        ");"
        // Plain INSERT: a bet that would not fit the new key stops the
        // rebuild (and rolls it back) instead of silently losing a stake.
        "INSERT INTO game_bets_new(id, room_wxid, round_no, player_wxid, player_name, direction, amount, "
        "source_room, create_time) "
        "SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, room_wxid, create_time "
        "FROM game_bets;"
        "UPDATE sqlite_sequence SET seq=max(seq, (SELECT seq FROM sqlite_sequence WHERE name='game_bets')) "
        "WHERE name='game_bets_new' AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='game_bets');"
        "INSERT INTO sqlite_sequence(name, seq) SELECT 'game_bets_new', seq FROM sqlite_sequence "
        "WHERE name='game_bets' AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='game_bets_new');"
        "DROP TABLE game_bets;"
        "ALTER TABLE game_bets_new RENAME TO game_bets;"
        "CREATE INDEX IF NOT EXISTS idx_game_bets_round ON game_bets(room_wxid, round_no, create_time ASC);");
  });
}

// ---- game_players ----

// A player without home rooms takes the distinct source rooms of his open
// bets in the room.
void backfill_home_rooms(Locked& locked) {
  locked.exec(
      "UPDATE game_players SET home_room=("
      "  SELECT group_concat(DISTINCT b.source_room) FROM game_bets b"
      "  WHERE b.room_wxid=game_players.room_wxid AND b.player_wxid=game_players.player_wxid"
      "    AND b.source_room<>'') "
      "WHERE (home_room IS NULL OR home_room='') AND EXISTS ("
      "  SELECT 1 FROM game_bets b"
      "  WHERE b.room_wxid=game_players.room_wxid AND b.player_wxid=game_players.player_wxid"
      "    AND b.source_room<>'')");
}

void migrate_game_players(Locked& locked) {
  const Columns present = locked.table_columns("game_players");
  // A file whose open bets predate source_room has no home rooms to find;
  // naming the column there would stop the start.
  const bool bets_know_source = has(locked.table_columns("game_bets"), "source_room");
  add_missing(locked, present,
              {
                  {"player_avatar", "ALTER TABLE game_players ADD COLUMN player_avatar TEXT NOT NULL DEFAULT ''"},
                  {"is_admin", "ALTER TABLE game_players ADD COLUMN is_admin INTEGER NOT NULL DEFAULT 0"},
                  {"is_draw_admin", "ALTER TABLE game_players ADD COLUMN is_draw_admin INTEGER NOT NULL DEFAULT 0"},
                  {"agent_id", "ALTER TABLE game_players ADD COLUMN agent_id TEXT NOT NULL DEFAULT ''"},
                  {"agent_name", "ALTER TABLE game_players ADD COLUMN agent_name TEXT NOT NULL DEFAULT ''"},
                  {"is_chief_admin", "ALTER TABLE game_players ADD COLUMN is_chief_admin INTEGER NOT NULL DEFAULT 0"},
                  {"is_super_admin", "ALTER TABLE game_players ADD COLUMN is_super_admin INTEGER NOT NULL DEFAULT 0"},
                  {"total_up", "ALTER TABLE game_players ADD COLUMN total_up REAL NOT NULL DEFAULT 0"},
                  {"total_down", "ALTER TABLE game_players ADD COLUMN total_down REAL NOT NULL DEFAULT 0"},
                  {"bet_banned", "ALTER TABLE game_players ADD COLUMN bet_banned INTEGER NOT NULL DEFAULT 0"},
                  {"is_shill", "ALTER TABLE game_players ADD COLUMN is_shill INTEGER NOT NULL DEFAULT 0"},
                  {"home_room", "ALTER TABLE game_players ADD COLUMN home_room TEXT NOT NULL DEFAULT ''"},
                  {"lifetime_win", "ALTER TABLE game_players ADD COLUMN lifetime_win REAL NOT NULL DEFAULT 0"},
                  {"lifetime_bet", "ALTER TABLE game_players ADD COLUMN lifetime_bet REAL NOT NULL DEFAULT 0"},
                  {"lifetime_rounds", "ALTER TABLE game_players ADD COLUMN lifetime_rounds INTEGER NOT NULL DEFAULT 0"},
              },
              [&](std::string_view added) {
                // The lifetime figures start where the period totals stand.
                if (added == "home_room" && bets_know_source) backfill_home_rooms(locked);
                if (added == "lifetime_win") locked.exec("UPDATE game_players SET lifetime_win=total_win");
                if (added == "lifetime_bet") locked.exec("UPDATE game_players SET lifetime_bet=total_bet");
                if (added == "lifetime_rounds") locked.exec("UPDATE game_players SET lifetime_rounds=rounds");
              });
}

// ---- game_score_records ----

void migrate_score_records(Locked& locked) {
  add_missing(locked, locked.table_columns("game_score_records"),
              {{"operator_balance_after",
                "ALTER TABLE game_score_records ADD COLUMN operator_balance_after REAL NOT NULL DEFAULT 0"}});
}

// ---- game_configs, lock lead and the draw key ----

void migrate_game_configs_and_draws(Locked& locked) {
  // Once: the old default lead of 30 seconds becomes the new one. A 30 the
  // operator saves later stays.
  if (!flag_set(locked, kFlagLockBefore40)) {
    locked.exec("UPDATE game_configs SET lock_before_sec=40 WHERE lock_before_sec=30");
    set_flag(locked, kFlagLockBefore40);
  }

  const bool draws_keyed_by_code = has(locked.table_columns("lottery_draws"), "lot_code");
  if (draws_keyed_by_code) clear_leftover(locked, kDrawsWork);
  if (!flag_set(locked, kFlagDrawsLotCode)) {
    if (!draws_keyed_by_code) rebuild_lottery_draws(locked);
    set_flag(locked, kFlagDrawsLotCode);
  }
  // Not in the schema batch: an old file gains lot_code only above.
  locked.exec(kDrawsTimeIndex);
}

// ---- how far the archive backfills have looked ----

// Each archive backfill keeps, in settings, the highest id of its source table
// that it has looked at, and a later start looks only at the rows above it, so
// a start does not grow with the history. That is sound because the archives
// are insert-only and both source tables take their ids from AUTOINCREMENT,
// which never hands an id out again, even to a row an older release writes.
// A table without AUTOINCREMENT (a file of an older layout) can give a deleted
// top id to a new row, so there, and when the mark is missing or not a
// number, every row is looked at.
struct CheckedMark {
  const char* key;
  const char* table;
};

constexpr CheckedMark kScoreArchiveMark{"backfill_score_archive_checked_id", "game_score_records"};
constexpr CheckedMark kWinArchiveMark{"backfill_win_archive_checked_id", "game_rounds"};

// The id up to which the source table was looked at; 0 for every row.
std::int64_t checked_up_to(Locked& locked, const CheckedMark& mark) {
  auto q = locked.fresh(
      "SELECT max(0, CAST(value AS INTEGER)) FROM settings WHERE key=?1 "
      "AND EXISTS (SELECT 1 FROM sqlite_sequence WHERE name=?2)");
  q.bind(1, mark.key);
  q.bind(2, mark.table);
  return q.executeStep() ? q.getColumn(0).getInt64() : 0;
}

// Moves the mark to the highest id the table holds now. Run in the same
// transaction as the backfill, so the mark never passes a row that was not
// looked at; left as it is when nothing was added, so that a start without
// new rows writes nothing.
void mark_checked(Locked& locked, const CheckedMark& mark, std::int64_t checked) {
  // max(id) alone, so that SQLite reads it off the end of the table.
  auto top = locked.fresh(fmt::format("SELECT max(id) FROM {}", mark.table));
  if (!top.executeStep() || top.getColumn(0).isNull()) return;
  const std::int64_t highest = top.getColumn(0).getInt64();
  top.reset();
  if (highest <= checked) return;
  auto q = locked.fresh("INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)");
  q.bind(1, mark.key);
  q.bind(2, std::to_string(highest));
  q.exec();
}

// ---- the score archive ----

// Records written before the archive trigger existed. Those already archived
// are not offered again: an insert that the unique index ignores would still
// use up an id of the archive at every start.
void backfill_score_archive(Locked& locked) {
  in_transaction(locked, [&] {
    const std::int64_t checked = checked_up_to(locked, kScoreArchiveMark);
    auto q = locked.fresh("INSERT OR IGNORE INTO game_score_archive(src_id, " + column_names(kScoreRecordColumns) +
                          ") SELECT r.id, " + column_names(kScoreRecordColumns, "r.") +
                          " FROM game_score_records r "
                          "WHERE r.id>?1 AND NOT EXISTS (SELECT 1 FROM game_score_archive a WHERE a.src_id=r.id)");
    q.bind(1, checked);
    q.exec();
    mark_checked(locked, kScoreArchiveMark, checked);
  });
}

// ---- the win archive ----

// The round's results per player, in the order of each player's first entry,
// summed by add_result as the settlement archives a player with several bets
// in a round; only the ids and the figures of the archive row are filled.
std::vector<WinArchiveEntry> player_results(const std::vector<RoundDetailResult>& results) {
  std::vector<WinArchiveEntry> players;
  std::unordered_map<std::string, std::size_t> index;
  for (const RoundDetailResult& entry : results) {
    std::string player = trimmed(entry.player_wxid);
    if (player.empty()) continue;
    auto [slot, is_new] = index.try_emplace(player, players.size());
    if (is_new) {
      players.emplace_back();
      players.back().player_wxid = std::move(player);
    }
    add_result(players[slot->second], archived_result(entry));
  }
  return players;
}

// The ids of up to `limit` rounds above `after`, in id order, whose results
// may still lack their archive rows. A round with a settle row was archived
// as a whole, by its settlement, by a correction that came first
// (archive_round_if_unarchived) or by an earlier chunk (each in one
// transaction), and a round whose details list no results has nothing to
// archive; neither is parsed. The details are read one round at a time, so a
// chunk holds one round's details at once, whatever the history.
// ("results": [] is the one text the details form gives an empty list of
// results; inside a text value its quotes would be escaped.)
std::vector<std::int64_t> pending_round_ids(Locked& locked, std::int64_t after, std::size_t limit) {
  auto& q = locked.prepare(
      "SELECT r.id FROM game_rounds r WHERE r.id>?1 AND NOT EXISTS (SELECT 1 FROM game_win_archive a "
      "WHERE a.room_wxid=r.room_wxid AND a.round_no=r.round_no AND a.kind=?3) "
      "AND instr(r.detail_json, '\"results\": []')=0 ORDER BY r.id LIMIT ?2");
  q.bind(1, after);
  q.bind(2, static_cast<std::int64_t>(limit));
  q.bind(3, std::string(kArchiveSettle));
  std::vector<std::int64_t> ids;
  ids.reserve(limit);
  while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
  q.reset();
  return ids;
}

std::optional<StoredRound> read_round(Locked& locked, std::int64_t id) {
  auto& q = locked.prepare(
      "SELECT room_wxid, round_no, display_issue, detail_json, create_time FROM game_rounds WHERE id=?1");
  q.bind(1, id);
  std::optional<StoredRound> round;
  if (q.executeStep()) {
    round = StoredRound{q.getColumn(0).getString(), q.getColumn(1).getInt64(), q.getColumn(2).getInt64(),
                        q.getColumn(3).getString(), q.getColumn(4).getInt64()};
  }
  q.reset();
  return round;
}

void set_checked(Locked& locked, const CheckedMark& mark, std::int64_t checked) {
  auto& q = locked.prepare("INSERT OR REPLACE INTO settings(key, value) VALUES(?1, ?2)");
  q.bind(1, mark.key);
  q.bind(2, std::to_string(checked));
  q.exec();
  q.reset();
}

// Archives the row bound to ?1.. in kWinArchiveColumns' order, unless a row
// of its room, round, player, kind and time is stored already.
const std::string& archive_unless_present_sql() {
  const auto parameter = [](auto field) { return kWinArchiveColumns.index_of(field) + 1; };
  static const std::string sql = fmt::format(
      "INSERT OR IGNORE INTO game_win_archive({}) SELECT {} WHERE NOT EXISTS (SELECT 1 FROM game_win_archive "
      "WHERE room_wxid=?{} AND round_no=?{} AND player_wxid=?{} AND kind=?{} AND create_time=?{})",
      column_names(kWinArchiveColumns), numbered_parameters(kWinArchiveColumns.size()),
      parameter(&WinArchiveEntry::room_wxid), parameter(&WinArchiveEntry::round_no),
      parameter(&WinArchiveEntry::player_wxid), parameter(&WinArchiveEntry::kind),
      parameter(&WinArchiveEntry::create_time));
  return sql;
}

void archive_round(Locked& locked, const StoredRound& round) {
  const StoredRoundDetails details = read_round_details(round.detail_json);
  const std::string room = trimmed(round.room_wxid);

  for (WinArchiveEntry& row : player_results(details.results)) {
    // A row the settlement wrote is left exactly as it is, and not offered
    // again either (an ignored insert would use up an id at every start).
    row.room_wxid = room;
    row.round_no = round.round_no;
    row.display_issue = round.display_issue;
    row.draw_code = details.code;
    row.win_dir = details.win_direction;
    row.kind = std::string(kArchiveSettle);
    row.create_time = round.create_time;
    auto& q = locked.prepare(archive_unless_present_sql());
    bind_row(q, 1, row, kWinArchiveColumns);
    q.exec();
  }
}

}  // namespace

// The same test as pending_round_ids' for one round: any settle row of its
// room and round means that the round was archived as a whole.
Result<void> archive_round_if_unarchived(Locked& locked, const StoredRound& round) {
  return guarded([&] {
    auto& q = locked.prepare(
        "SELECT 1 FROM game_win_archive WHERE room_wxid=?1 AND round_no=?2 AND kind=?3 LIMIT 1");
    q.bind(1, round.room_wxid);
    q.bind(2, round.round_no);
    q.bind(3, std::string(kArchiveSettle));
    const bool archived = q.executeStep();
    q.reset();
    if (!archived) archive_round(locked, round);
  });
}

Result<void> migrate_game_rounds(Database& db) {
  return db.with_lock([](Locked& locked) -> Result<void> {
    add_missing(locked, locked.table_columns("game_rounds"),
                {
                    {"session_no", "ALTER TABLE game_rounds ADD COLUMN session_no INTEGER NOT NULL DEFAULT 1"},
                    {"display_issue", "ALTER TABLE game_rounds ADD COLUMN display_issue INTEGER NOT NULL DEFAULT 0"},
                });
    return {};
  });
}

WinArchiveBackfill::WinArchiveBackfill(Database& db, std::size_t chunk_rounds)
    : db_(db), chunk_rounds_(std::max<std::size_t>(chunk_rounds, 1)) {}

Result<bool> WinArchiveBackfill::step() {
  if (done_) return false;
  // The store's mutex is not fair: taken again at once, it would go to this
  // thread chunk after chunk while bets and the page wait for all of them.
  db_.yield_to_waiters();
  bool more = false;
  std::int64_t last = 0;
  auto chunk = db_.transaction([&](Locked& locked) -> Result<void> {
    const std::int64_t checked = checked_up_to(locked, kWinArchiveMark);
    if (!after_) after_ = checked;
    const std::vector<std::int64_t> ids = pending_round_ids(locked, *after_, chunk_rounds_);
    for (const std::int64_t id : ids) {
      if (std::optional<StoredRound> round = read_round(locked, id)) archive_round(locked, *round);
    }
    more = ids.size() == chunk_rounds_;
    if (more) {
      last = ids.back();
      // Every round up to the last of the chunk has been looked at; a stop
      // before the next chunk resumes after it.
      if (ids.back() > checked) set_checked(locked, kWinArchiveMark, ids.back());
    } else {
      mark_checked(locked, kWinArchiveMark, checked);
    }
    return {};
  });
  if (!chunk) return std::move(chunk).error();
  // Kept here too: without AUTOINCREMENT the stored mark is not read back.
  if (more) after_ = last;
  done_ = !more;
  if (done_) db_.set_win_archive_complete();
  return more;
}

Result<void> backfill_win_archive(Database& db) {
  WinArchiveBackfill backfill(db);
  for (;;) {
    Result<bool> more = backfill.step();
    if (!more) return std::move(more).error();
    if (!*more) return {};
  }
}

Result<void> migrate_game_bets(Database& db) {
  return db.with_lock([](Locked& locked) -> Result<void> {
    const Columns present = locked.table_columns("game_bets");
    add_missing(locked, present,
                {{"direction", "ALTER TABLE game_bets ADD COLUMN direction TEXT NOT NULL DEFAULT ''"}});
    if (has(present, "source_room")) {
      clear_leftover(locked, kBetsWork);
    } else {
      rebuild_game_bets(locked);
    }
    return {};
  });
}

// Files of releases before the figures were shared hold players whose rows
// disagree: each row of the kind of his most recently updated row (of equal
// times the larger id) takes that row's figures, in one statement that
// writes only the rows that differ. Once a start has done it, the figures
// stay equal (every write keeps them so) and later starts skip it: it would
// read every row of every player.
Result<void> migrate_shared_player_stats(Database& db) {
  return db.with_lock([](Locked& locked) -> Result<void> {
    if (flag_set(locked, kFlagSharedPlayerStats)) return {};
    in_transaction(locked, [&] {
      // latest names no room: room_wxid is the updated row's.
      auto q = locked.fresh(
          std::string("WITH latest AS (SELECT * FROM (SELECT player_wxid, (") + kDiceRoomSql +
          ") AS dice, score, total_bet, "
          "total_win, rounds, total_up, total_down, lifetime_win, lifetime_bet, lifetime_rounds, "
          "row_number() OVER (PARTITION BY player_wxid ORDER BY update_time DESC, id DESC) AS nth "
          "FROM game_players WHERE player_wxid<>'') WHERE nth=1) "
          "UPDATE game_players SET score=l.score, total_bet=l.total_bet, total_win=l.total_win, rounds=l.rounds, "
          "total_up=l.total_up, total_down=l.total_down, lifetime_win=l.lifetime_win, "
          "lifetime_bet=l.lifetime_bet, lifetime_rounds=l.lifetime_rounds, update_time=?1 "
          "FROM latest l WHERE game_players.player_wxid=l.player_wxid "
          "AND (" + kDiceRoomSql + ")=l.dice "
          "AND (game_players.score IS NOT l.score OR game_players.total_bet IS NOT l.total_bet "
          "OR game_players.total_win IS NOT l.total_win OR game_players.rounds IS NOT l.rounds "
          "OR game_players.total_up IS NOT l.total_up OR game_players.total_down IS NOT l.total_down "
          "OR game_players.lifetime_win IS NOT l.lifetime_win OR game_players.lifetime_bet IS NOT l.lifetime_bet "
          "OR game_players.lifetime_rounds IS NOT l.lifetime_rounds)");
      q.bind(1, now_ts());
      q.exec();
      set_flag(locked, kFlagSharedPlayerStats);
    });
    return {};
  });
}

Result<void> migrate_dice_links(Database& db) {
  return db.with_lock([](Locked& locked) -> Result<void> {
    struct LinkedRoom {
      std::string room_wxid;
      std::string linked_room;
      std::int64_t update_time = 0;
    };
    std::vector<LinkedRoom> rooms;
    {
      auto q = locked.fresh(
          "SELECT room_wxid, linked_room, update_time FROM game_configs "
          "WHERE enabled=1 AND linked_room<>'' AND mode<>'dice'");
      while (q.executeStep()) {
        rooms.push_back(LinkedRoom{q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getInt64()});
      }
    }
    std::unordered_map<std::string, const LinkedRoom*> by_id;
    for (const LinkedRoom& room : rooms) by_id.emplace(room.room_wxid, &room);

    const std::int64_t now = now_ts();
    std::set<std::string> handled;
    for (const LinkedRoom& a : rooms) {
      if (handled.contains(a.room_wxid)) continue;
      auto found = by_id.find(a.linked_room);
      if (found == by_id.end() || found->second->linked_room != a.room_wxid) continue;
      const LinkedRoom& b = *found->second;
      // The older switch goes; of equal times the byte-wise greater id, so
      // the outcome does not depend on the order the rows come in.
      const LinkedRoom& off = a.update_time != b.update_time         ? (a.update_time < b.update_time ? a : b)
                              : a.room_wxid.compare(b.room_wxid) > 0 ? a
                                                                     : b;
      auto& q = locked.prepare(
          "UPDATE game_configs SET enabled=0, linked_room='', update_time=?1 WHERE room_wxid=?2 OR room_wxid=?3");
      q.bind(1, now);
      q.bind(2, off.room_wxid);
      q.bind(3, room_for_mode(off.room_wxid, game_kind_word(GameKind::kDice)));
      q.exec();
      handled.insert(a.room_wxid);
      handled.insert(b.room_wxid);
    }
    return {};
  });
}

namespace {

// The raw log's time index of older files runs descending, so the id inside
// it runs against the time and both the prune and the listing sorted; it is
// built again ascending, once.
void migrate_raw_log_time_index(Locked& locked) {
  auto q = locked.fresh("SELECT sql FROM sqlite_master WHERE type='index' AND name='idx_raw_logs_time'");
  const bool descending = q.executeStep() && q.getColumn(0).getString().find("DESC") != std::string::npos;
  q.reset();
  if (descending) {
    locked.exec(
        "DROP INDEX idx_raw_logs_time; "
        "CREATE INDEX idx_raw_logs_time ON raw_message_logs(create_time);");
  }
}

// Older files keyed a bet message by its round too, so a message delivered
// again after its round was settled was taken again. The keys are built
// again without the round, once; of the entries that the new keys would
// refuse (such repeats) the first stays, since entries only recognise
// messages.
void migrate_bet_entry_keys(Locked& locked) {
  auto q = locked.fresh("SELECT sql FROM sqlite_master WHERE type='index' AND name='idx_game_bet_entries_msg_id'");
  const bool by_round = q.executeStep() && q.getColumn(0).getString().find("round_no") != std::string::npos;
  q.reset();
  if (!by_round) return;
  in_transaction(locked, [&] {
    locked.exec(
        "DROP INDEX IF EXISTS idx_game_bet_entries_msg_id; "
        "DROP INDEX IF EXISTS idx_game_bet_entries_new_msg_id; "
        "DELETE FROM game_bet_entries WHERE msg_id<>'' AND id NOT IN ("
        "SELECT MIN(id) FROM game_bet_entries WHERE msg_id<>'' GROUP BY room_wxid, player_wxid, msg_id); "
        "DELETE FROM game_bet_entries WHERE new_msg_id<>'' AND id NOT IN ("
        "SELECT MIN(id) FROM game_bet_entries WHERE new_msg_id<>'' GROUP BY room_wxid, player_wxid, new_msg_id); "
        "CREATE UNIQUE INDEX idx_game_bet_entries_msg_id ON game_bet_entries(room_wxid, player_wxid, msg_id) "
        "WHERE msg_id <> ''; "
        "CREATE UNIQUE INDEX idx_game_bet_entries_new_msg_id ON game_bet_entries(room_wxid, player_wxid, new_msg_id) "
        "WHERE new_msg_id <> '';");
  });
}

// Older files keyed the players' room index with the score too: no statement
// reads the score through it (the room's lists sort anyway), while every bet
// rewrote its entry on each of the player's rows. Keyed by room alone once
// found.
void key_players_room_index_by_room(Locked& locked) {
  {
    // Its statement ends before the index goes: SQLite drops nothing a running statement reads.
    auto keyed_by_score = locked.fresh("SELECT 1 FROM pragma_index_info('idx_game_players_room') WHERE name='score'");
    if (!keyed_by_score.executeStep()) return;
  }
  locked.exec(
      "DROP INDEX idx_game_players_room; "
      "CREATE INDEX idx_game_players_room ON game_players(room_wxid);");
}

// No link between rooms survives a restart.
void clear_room_links(Locked& locked) { locked.exec("UPDATE game_configs SET linked_room='' WHERE linked_room<>''"); }

// Runs one step, which throws what fails, under a hold of its own; the hold
// turns a throw into the returned error.
Result<void> under_hold(Database& db, void (*step)(Locked&)) {
  return db.with_lock([step](Locked& locked) -> Result<void> {
    step(locked);
    return {};
  });
}

}  // namespace

Result<void> run_migrations(Database& db, WinArchiveTiming win_archive) {
  if (auto r = under_hold(db, store_fresh_settings); !r) return r;
  if (auto r = under_hold(db, ensure_game_configs_table); !r) return r;
  if (auto r = under_hold(db, migrate_game_players); !r) return r;
  if (auto r = under_hold(db, key_players_room_index_by_room); !r) return r;
  if (auto r = under_hold(db, migrate_raw_log_time_index); !r) return r;
  if (auto r = under_hold(db, migrate_bet_entry_keys); !r) return r;
  if (auto r = under_hold(db, migrate_score_records); !r) return r;
  if (auto r = under_hold(db, migrate_game_configs_and_draws); !r) return r;
  if (auto r = under_hold(db, backfill_score_archive); !r) return r;
  if (auto r = migrate_game_rounds(db); !r) return r;
  if (win_archive == WinArchiveTiming::kNow) {
    if (auto r = backfill_win_archive(db); !r) return r;
  }
  if (auto r = migrate_game_bets(db); !r) return r;
  if (auto r = migrate_shared_player_stats(db); !r) return r;
  if (auto r = migrate_dice_links(db); !r) return r;
  // Secrets that an older file kept in plain text are sealed once found.
  if (auto r = under_hold(db, seal_plain_secrets); !r) return r;
  return under_hold(db, clear_room_links);
}

}  // namespace zelk
