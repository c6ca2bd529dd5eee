/*
 * Reads and writes the per-room player rows of game_players and renders them and the lifetime
 * figures as ordered JSON. A single player's lookup and the room's list share one column list and
 * read_player, which reads the two extra columns only when the list query supplies them. Creation
 * (through ensure_player_locked) and reset (through push_shared_player_stats) each run as one
 * transaction; the other calls take one hold each. Room and player ids are trimmed before any
 * query.
 */
#include "db/players.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// The record's columns in the order read_player expects; one player's read
// stops before is_shill and home_room, the room's list takes them too.
#define ZELK_PLAYER_COLUMNS                                                                               \
  "id, room_wxid, player_wxid, player_name, player_avatar, score, total_bet, total_win, rounds, is_admin, " \
  "total_up, total_down, update_time, is_draw_admin, is_super_admin, bet_banned, is_chief_admin, agent_id, " \
  "agent_name"

// The number of columns in ZELK_PLAYER_COLUMNS. A result with more columns than this is taken to
// carry is_shill and home_room at positions 19 and 20.
constexpr int kRequiredColumns = 19;

constexpr const char* kSelectPlayer =
    "SELECT " ZELK_PLAYER_COLUMNS " FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// Admins first, then the highest score, then the most recently updated.
constexpr const char* kListPlayers =
    "SELECT " ZELK_PLAYER_COLUMNS ", is_shill, home_room FROM game_players WHERE room_wxid=?1 "
    "ORDER BY is_admin DESC, score DESC, update_time DESC";

#undef ZELK_PLAYER_COLUMNS

// From the single-player query, is_shill and home_room keep the values a default-constructed
// GamePlayer gives them.
GamePlayer read_player(SQLite::Statement& q) {
  GamePlayer p;
  p.id = q.getColumn(0).getInt64();
  p.room_wxid = q.getColumn(1).getString();
  p.player_wxid = q.getColumn(2).getString();
  p.player_name = q.getColumn(3).getString();
  p.player_avatar = q.getColumn(4).getString();
  // Money figures are read as doubles, counts and times as 64-bit integers.
  p.score = q.getColumn(5).getDouble();
  p.total_bet = q.getColumn(6).getDouble();
  p.total_win = q.getColumn(7).getDouble();
  p.rounds = q.getColumn(8).getInt64();
  p.is_admin = q.getColumn(9).getInt64() != 0;
  p.total_up = q.getColumn(10).getDouble();
  p.total_down = q.getColumn(11).getDouble();
  p.update_time = q.getColumn(12).getInt64();
  p.is_draw_admin = q.getColumn(13).getInt64() != 0;
  p.is_super_admin = q.getColumn(14).getInt64() != 0;
  p.bet_banned = q.getColumn(15).getInt64() != 0;
  p.is_chief_admin = q.getColumn(16).getInt64() != 0;
  p.agent_id = q.getColumn(17).getString();
  p.agent_name = q.getColumn(18).getString();
  if (q.getColumnCount() > kRequiredColumns) {
    p.is_shill = q.getColumn(19).getInt64() != 0;
    p.home_room = q.getColumn(20).getString();
  }
  return p;
}

// Expects ids that are already trimmed. No matching row gives nullopt, not an error.
std::optional<GamePlayer> find_player(Locked& l, const std::string& room, const std::string& player) {
  auto& q = l.prepare(kSelectPlayer);
  q.bind(1, room);
  q.bind(2, player);
  if (!q.executeStep()) return std::nullopt;
  return read_player(q);
}

}  // namespace

// ordered_json keeps the keys in the order written here. The player and agent names pass through
// one_line_name, and every other text goes out as stored.
void to_json(nlohmann::ordered_json& j, const GamePlayer& p) {
  j = nlohmann::ordered_json{
      {"id", p.id},
      {"room_wxid", p.room_wxid},
      {"player_wxid", p.player_wxid},
      {"player_name", one_line_name(p.player_name)},
      {"player_avatar", p.player_avatar},
      {"score", p.score},
      {"total_bet", p.total_bet},
      {"total_win", p.total_win},
      {"rounds", p.rounds},
      {"is_admin", p.is_admin},
      {"is_draw_admin", p.is_draw_admin},
      {"is_super_admin", p.is_super_admin},
      {"total_up", p.total_up},
      {"total_down", p.total_down},
      {"bet_banned", p.bet_banned},
      {"is_chief_admin", p.is_chief_admin},
      {"is_shill", p.is_shill},
      {"agent_id", p.agent_id},
      {"agent_name", one_line_name(p.agent_name)},
      {"home_room", p.home_room},
      {"update_time", p.update_time},
  };
}

void to_json(nlohmann::ordered_json& j, const PlayerLifetimeStat& s) {
  j = nlohmann::ordered_json{
      {"player_wxid", s.player_wxid},
      {"player_name", one_line_name(s.player_name)},
      {"score", s.score},
      {"lifetime_win", s.lifetime_win},
      {"lifetime_bet", s.lifetime_bet},
      {"lifetime_rounds", s.lifetime_rounds},
      {"archive_up", s.archive_up},
      {"archive_down", s.archive_down},
      {"archive_net", s.archive_net},
      {"archive_count", s.archive_count},
      {"win_rows", s.win_rows},
      {"win_sum", s.win_sum},
      {"last_adjust_time", s.last_adjust_time},
  };
}

namespace store {

Result<GamePlayer> ensure_player(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                 std::string_view player_name) {
  return ensure_player_with_avatar(db, room_wxid, player_wxid, player_name, {});
}

// The form without avatar is this one with an empty avatar: an empty avatar
// never replaces a stored one, and a new row's default is empty as well.
Result<GamePlayer> ensure_player_with_avatar(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                             std::string_view player_name, std::string_view player_avatar) {
  // Only the two ids are trimmed here; the name and avatar go to ensure_player_locked as given.
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  const std::int64_t now = now_ts();
  // One transaction: the upsert and the pull are stored together or not at
  // all, so no row ever exists without his shared figures.
  return db.transaction([&](Locked& l) -> Result<GamePlayer> {
    if (auto made = ensure_player_locked(l, room, player, player_name, player_avatar, now); !made) {
      // An error from the upsert ends the transaction at once and is returned as it came.
      return std::move(made).error();
    }
    // Read back inside the same transaction, so the answer shows the row as this call left it.
    auto found = find_player(l, room, player);
    if (!found) return no_rows();
    return std::move(*found);
  });
}

Result<std::optional<GamePlayer>> get_player(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  // An unknown player comes back as an empty optional inside a success.
  return db.with_lock([&](Locked& l) -> Result<std::optional<GamePlayer>> { return find_player(l, room, player); });
}

Result<std::vector<GamePlayer>> list_players(Database& db, std::string_view room_wxid) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::vector<GamePlayer>> {
    auto& q = l.prepare(kListPlayers);
    q.bind(1, room);
    std::vector<GamePlayer> players;
    while (q.executeStep()) players.push_back(read_player(q));
    return players;
  });
}

Result<double> player_score(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  return db.with_lock([&](Locked& l) -> Result<double> {
    auto& q = l.prepare("SELECT score FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
    q.bind(1, room);
    q.bind(2, player);
    // An unknown player scores 0.0, the same answer as a stored zero.
    return q.executeStep() ? q.getColumn(0).getDouble() : 0.0;
  });
}

// Removes only this room's row of the player; an absent row is no error.
Result<void> delete_player(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    auto& q = l.prepare("DELETE FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
    q.bind(1, room);
    q.bind(2, player);
    q.exec();
    return {};
  });
}

Result<void> reset_player_stats(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  // An empty id after trimming makes the call a no-op that succeeds.
  if (room.empty() || player.empty()) return {};
  // One stamp serves both the zeroed row and the push to his other rooms.
  const std::int64_t now = now_ts();
  // The zeroes, their copies in his other rooms and the removal of his score
  // records belong together: a partial reset would leave records that no
  // longer add up to his totals.
  return db.transaction([&](Locked& l) -> Result<void> {
    // Zeroes the money figures and the round count but leaves the row's name, avatar, roles and
    // ban as they are.
    auto& zero = l.prepare(
        "UPDATE game_players SET score=0, total_bet=0, total_win=0, rounds=0, total_up=0, total_down=0, "
        "update_time=?1 WHERE room_wxid=?2 AND player_wxid=?3");
    zero.bind(1, now);
    zero.bind(2, room);
    zero.bind(3, player);
    zero.exec();
    // A failed push returns its error, which ends the transaction before the records are touched.
    if (auto pushed = push_shared_player_stats(l, room, player, now); !pushed) return pushed;
    // Matched on target_wxid alone, so his score records of every room are removed, not only those
    // of this room.
    auto& records = l.prepare("DELETE FROM game_score_records WHERE target_wxid=?1");
    records.bind(1, player);
    records.exec();
    return {};
  });
}

}  // namespace store

}  // namespace zelk
