/*
 * Stores and reads the settled rounds and the permanent win archive of game rooms, through
 * prepared SQLite statements run under a lock. Round rows are read column by column in the order
 * of one shared column list, while archive rows are bound, read and turned into the page's form
 * through kWinArchiveColumns, so those three always agree. insert_win_archive first reads any row
 * already stored for the same room, round, player, kind and time, folds the new result into it,
 * and writes it back through an upsert. append_win_archive writes without that read. The listings
 * trim the room id, clamp the limit and answer newest first.
 */
#include "db/rounds.h"

#include <algorithm>
#include <exception>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "util/text.h"

namespace zelk {

namespace {

// Upper bounds for the listings' limits, applied through clamp_limit: a request for 500 rounds
// lists 200.
constexpr std::int64_t kMaxRoundsListed = 200;
constexpr std::int64_t kMaxArchiveListed = 2000;

// read_round reads these columns by position, 0 for id through 12 for display_issue, so a change
// to this list has to be made there as well.
#define ZELK_ROUND_COLUMNS                                                                                 \
  "id, room_wxid, round_no, red_packet_id, banker_wxid, banker_name, banker_amount, banker_digits, "      \
  "banker_hand, detail_json, create_time, session_no, display_issue"

constexpr const char* kLoadRound = "SELECT " ZELK_ROUND_COLUMNS " FROM game_rounds WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kListRounds = "SELECT " ZELK_ROUND_COLUMNS
                                    " FROM game_rounds WHERE room_wxid=?1 "
                                    "ORDER BY create_time DESC, id DESC LIMIT ?2";

constexpr const char* kListRoundTimes =
    "SELECT round_no, create_time FROM game_rounds WHERE room_wxid=?1 ORDER BY create_time DESC, id DESC LIMIT ?2";

#undef ZELK_ROUND_COLUMNS

// With ?2 bound to an empty text, the test `?2=''` holds for every row and the whole room is
// listed; list_win_archive binds an empty text when no player, or a blank one, is given.
const std::string kListArchive = "SELECT id, " + column_names(kWinArchiveColumns) +
                                 " FROM game_win_archive "
                                 "WHERE room_wxid=?1 AND (?2='' OR player_wxid=?2) "
                                 "ORDER BY create_time DESC, round_no DESC, id DESC LIMIT ?3";

// The row of one player, round, kind and time that a further one is merged
// into (merge_archived_row) rather than dropped by the unique index, so the
// archive's deltas always add up to the results that moved his balance.
constexpr const char* kSelectArchivedRow =
    "SELECT player_name, direction, bet_amount, won, delta, rake FROM game_win_archive "
    "WHERE room_wxid=?1 AND round_no=?2 AND player_wxid=?3 AND kind=?4 AND create_time=?5";

const std::string kAppendArchive = "INSERT INTO game_win_archive(" + column_names(kWinArchiveColumns) + ") VALUES(" +
                                   numbered_parameters(kWinArchiveColumns.size()) + ")";

// Stores the row merged already, through the conflict rather than a plain
// update, so that a merge takes up an id of the table's sequence as it
// always has: the ids of the rows archived after it stay what they were.
const std::string kInsertArchive =
    kAppendArchive +
    " ON CONFLICT(room_wxid, round_no, player_wxid, kind, create_time) DO UPDATE SET "
    "player_name=excluded.player_name, direction=excluded.direction, bet_amount=excluded.bet_amount, "
    "won=excluded.won, delta=excluded.delta, rake=excluded.rake, "
    "balance_after=excluded.balance_after, draw_code=excluded.draw_code, win_dir=excluded.win_dir";

// Answers through the unique index alone: room and round lead it, and kind
// and time are in it.
constexpr const char* kRoundArchivedAt =
    "SELECT 1 FROM game_win_archive WHERE room_wxid=?1 AND round_no=?2 AND kind=?3 AND create_time=?4 LIMIT 1";

// The ids are stored trimmed, whoever built the row.
void bind_archive(SQLite::Statement& q, const WinArchiveEntry& e) {
  // SQLite parameters count from 1 and the columns are bound from parameter 1, so a column's index
  // plus one is its parameter: room_wxid at index 0 is ?1, player_wxid at index 3 is ?4. Binding
  // them again after bind_row replaces the untrimmed ids.
  constexpr int kRoomParameter = static_cast<int>(kWinArchiveColumns.index_of(&WinArchiveEntry::room_wxid)) + 1;
  constexpr int kPlayerParameter = static_cast<int>(kWinArchiveColumns.index_of(&WinArchiveEntry::player_wxid)) + 1;
  bind_row(q, 1, e, kWinArchiveColumns);
  q.bind(kRoomParameter, trimmed(e.room_wxid));
  q.bind(kPlayerParameter, trimmed(e.player_wxid));
}

GameRound read_round(SQLite::Statement& q) {
  GameRound r;
  r.id = q.getColumn(0).getInt64();
  r.room_wxid = q.getColumn(1).getString();
  r.round_no = q.getColumn(2).getInt64();
  r.red_packet_id = q.getColumn(3).getInt64();
  r.banker_wxid = q.getColumn(4).getString();
  r.banker_name = q.getColumn(5).getString();
  r.banker_amount = q.getColumn(6).getDouble();
  r.banker_digits = q.getColumn(7).getString();
  r.banker_hand = q.getColumn(8).getString();
  r.detail_json = q.getColumn(9).getString();
  r.create_time = q.getColumn(10).getInt64();
  r.session_no = q.getColumn(11).getInt64();
  r.display_issue = q.getColumn(12).getInt64();
  return r;
}

// Column 0 is the id, so the archive columns start at column 1, matching the column list of
// kListArchive.
WinArchiveEntry read_archive(SQLite::Statement& q) {
  WinArchiveEntry e;
  e.id = q.getColumn(0).getInt64();
  read_row(q, 1, e, kWinArchiveColumns);
  return e;
}

// A limit below 2 lists one row; above `most`, `most` rows.
std::int64_t clamp_limit(std::int64_t limit, std::int64_t most) { return std::clamp<std::int64_t>(limit, 1, most); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const GameRound& r) {
  j = nlohmann::ordered_json{
      {"id", r.id},
      {"room_wxid", r.room_wxid},
      {"round_no", r.round_no},
      {"red_packet_id", r.red_packet_id},
      {"banker_wxid", r.banker_wxid},
      {"banker_name", r.banker_name},
      {"banker_amount", r.banker_amount},
      {"banker_digits", r.banker_digits},
      {"banker_hand", r.banker_hand},
      {"detail_json", r.detail_json},
      {"create_time", r.create_time},
      {"session_no", r.session_no},
      {"display_issue", r.display_issue},
  };
}

void to_json(nlohmann::ordered_json& j, const WinArchiveEntry& e) {
  j = nlohmann::ordered_json::object();
  j["id"] = e.id;
  put_row(j, e, kWinArchiveColumns);
  j[std::string(kWinArchiveColumns.name_of(&WinArchiveEntry::player_name))] = one_line_name(e.player_name);
}

// Only the result fields move; ids, round, display issue, draw code, result word, kind and time of
// `row` are not touched.
void take_result(WinArchiveEntry& row, WinArchiveEntry&& result) {
  row.player_name = std::move(result.player_name);
  row.direction = std::move(result.direction);
  row.bet_amount = result.bet_amount;
  row.won = result.won;
  row.delta = result.delta;
  row.rake = result.rake;
  row.balance_after = result.balance_after;
}

void add_result(WinArchiveEntry& into, const WinArchiveEntry& next) {
  if (!next.player_name.empty()) into.player_name = next.player_name;
  if (!next.direction.empty()) {
    if (into.direction.empty()) {
      into.direction = next.direction;
    } else if (("," + into.direction + ",").find("," + next.direction + ",") == std::string::npos) {
      into.direction += "," + next.direction;
    }
  }
  into.bet_amount += next.bet_amount;
  into.won = into.won || next.won;
  into.delta += next.delta;
  into.rake += next.rake;
  // The balance is not summed: the later result's balance is the one after both.
  into.balance_after = next.balance_after;
}

namespace {

// Folds `next` into `stored`, the row already archived with the same room,
// round, player, kind and time (insert_win_archive).
void merge_archived_row(WinArchiveEntry& stored, const WinArchiveEntry& next) {
  add_result(stored, next);
  // After add_result has summed them, a correction replaces the stake, the rake and the win, while
  // the delta stays summed. For example, a stored correction of 10 and a further one of 5 leave
  // delta 15, with the new line's stake.
  if (next.kind == kArchiveResettle) {
    stored.bet_amount = next.bet_amount;
    stored.won = next.won;
    stored.rake = next.rake;
  }
  stored.draw_code = next.draw_code;
  stored.win_dir = next.win_dir;
}

}  // namespace

Result<void> insert_win_archive(Locked& locked, const WinArchiveEntry& e) {
  return guarded([&] {
    // Starting from a copy of `e` means that, with no stored row, `e` is written as given. With a
    // stored row, only its result fields are loaded before the merge; display_issue is not in the
    // upsert's update set, so the stored one stays.
    WinArchiveEntry row = e;
    auto& stored = locked.prepare(kSelectArchivedRow);
    stored.bind(1, trimmed(e.room_wxid));
    stored.bind(2, e.round_no);
    stored.bind(3, trimmed(e.player_wxid));
    stored.bind(4, e.kind);
    stored.bind(5, e.create_time);
    if (stored.executeStep()) {
      row.player_name = stored.getColumn(0).getString();
      row.direction = stored.getColumn(1).getString();
      row.bet_amount = stored.getColumn(2).getDouble();
      row.won = stored.getColumn(3).getInt64() != 0;
      row.delta = stored.getColumn(4).getDouble();
      row.rake = stored.getColumn(5).getDouble();
      merge_archived_row(row, e);
    }
    // Resetting makes the statement ready to be run again with new bindings on the next call.
    stored.reset();
    auto& q = locked.prepare(kInsertArchive);
    bind_archive(q, row);
    q.exec();
  });
}

Result<bool> round_archived_at(Locked& locked, std::string_view room_wxid, std::int64_t round_no,
                               std::string_view kind, std::int64_t create_time) {
  return guarded<bool>([&] {
    auto& q = locked.prepare(kRoundArchivedAt);
    q.bind(1, trimmed(room_wxid));
    q.bind(2, round_no);
    q.bind(3, std::string(kind));
    q.bind(4, create_time);
    // A step that yields a row means one exists; the statement is reset before returning so it can
    // be run again.
    const bool found = q.executeStep();
    q.reset();
    return found;
  });
}

Result<void> append_win_archive(Locked& locked, const WinArchiveEntry& e) {
  return guarded([&] {
    auto& q = locked.prepare(kAppendArchive);
    bind_archive(q, e);
    q.exec();
  });
}

Result<GameRound> load_round_locked(Locked& locked, std::string_view room_wxid, std::int64_t round_no) {
  return guarded<GameRound>([&]() -> Result<GameRound> {
    auto& q = locked.prepare(kLoadRound);
    // The room is bound untrimmed, so it must match the stored id exactly.
    q.bind(1, std::string(room_wxid));
    q.bind(2, round_no);
    if (!q.executeStep()) return no_rows();
    return read_round(q);
  });
}

namespace store {

Result<std::vector<GameRound>> list_rounds(Database& db, std::string_view room_wxid, std::int64_t limit) {
  // The room is trimmed once, before the lock is taken; the lambda binds that text.
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::vector<GameRound>> {
    auto& q = l.prepare(kListRounds);
    q.bind(1, room);
    q.bind(2, clamp_limit(limit, kMaxRoundsListed));
    std::vector<GameRound> rounds;
    while (q.executeStep()) rounds.push_back(read_round(q));
    return rounds;
  });
}

Result<std::vector<RoundTime>> list_round_times(Database& db, std::string_view room_wxid, std::int64_t limit) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::vector<RoundTime>> {
    auto& q = l.prepare(kListRoundTimes);
    q.bind(1, room);
    q.bind(2, clamp_limit(limit, kMaxRoundsListed));
    std::vector<RoundTime> rounds;
    while (q.executeStep()) rounds.push_back(RoundTime{q.getColumn(0).getInt64(), q.getColumn(1).getInt64()});
    return rounds;
  });
}

Result<std::vector<WinArchiveEntry>> list_win_archive(Database& db, std::string_view room_wxid,
                                                      std::optional<std::string_view> player_wxid, std::int64_t limit) {
  // A partial archive would show figures that are short.
  if (!db.win_archive_complete()) return Error(Database::kWinArchivePendingText);
  const std::string room = trimmed(room_wxid);
  // No player, or a blank one, becomes an empty text, which the query's `?2=''` turns into the
  // whole room.
  const std::string player = player_wxid ? trimmed(*player_wxid) : std::string();
  return db.with_lock([&](Locked& l) -> Result<std::vector<WinArchiveEntry>> {
    auto& q = l.prepare(kListArchive);
    q.bind(1, room);
    q.bind(2, player);
    // A limit of 0 or below lists one row, and above 2000 lists 2000.
    q.bind(3, clamp_limit(limit, kMaxArchiveListed));
    std::vector<WinArchiveEntry> entries;
    while (q.executeStep()) entries.push_back(read_archive(q));
    return entries;
  });
}

}  // namespace store

}  // namespace zelk
