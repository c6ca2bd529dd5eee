/*
 * Reads and writes the per-room role flags, agent link and home-room list kept on game_players
 * rows, which are keyed by room id and player id. Each setter trims the ids and opens a
 * transaction through write_player_row. Inside it, ensure_player_locked creates the row if it is
 * missing, then one UPDATE writes the value and stamps update_time. Readers take only the lock and
 * answer a default (false, kRolePlayer or an empty set) when no row matches. Home rooms live in
 * one comma-joined text column: home_rooms_with decides the new text, and add_home_room_locked
 * reads and writes it under a lock the caller already holds.
 */
#include "db/roles.h"

#include <exception>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/players.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// Joins the pieces of the home_room column with no spaces around it, so lists_room compares pieces
// byte for byte.
constexpr char kHomeRoomSeparator = ',';

// Creates the row when missing (with his shared figures) and runs `write`
// on it, in one transaction, so a failed write leaves no empty row behind.
template <class F>
Result<void> write_player_row(Database& db, std::string_view room_wxid, std::string_view player_wxid, F&& write) {
  // The ids are trimmed once, so the row that is created and the row that is updated share the
  // same keys; the one timestamp serves both steps.
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  const std::int64_t now = now_ts();
  return db.transaction([&](Locked& l) -> Result<void> {
    // When creating the row fails, that error is returned and `write` never runs.
    if (auto made = ensure_player_locked(l, room, player, {}, {}, now); !made) return made;
    write(l, room, player, now);
    return {};
  });
}

// `sql` must be an UPDATE whose placeholders are ?1 the flag, ?2 update_time, ?3 the room and ?4
// the player, the order the lambda binds them. The flag is stored as 1 or 0, the values that
// is_admin_anywhere and shill_players compare against.
Result<void> set_flag(Database& db, const char* sql, std::string_view room_wxid, std::string_view player_wxid,
                      bool on) {
  return write_player_row(db, room_wxid, player_wxid,
                          [&](Locked& l, const std::string& room, const std::string& player, std::int64_t now) {
                            auto& q = l.prepare(sql);
                            q.bind(1, on ? 1 : 0);
                            q.bind(2, now);
                            q.bind(3, room);
                            q.bind(4, player);
                            q.exec();
                          });
}

// Both agent fields are written trimmed, and blank ones as empty text; that is how
// bind_player_agent clears a link.
Result<void> write_agent(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                         std::string_view agent_id, std::string_view agent_name) {
  return write_player_row(db, room_wxid, player_wxid,
                          [&](Locked& l, const std::string& room, const std::string& player, std::int64_t now) {
                            auto& q = l.prepare(
                                "UPDATE game_players SET agent_id=?1, agent_name=?2, update_time=?3 "
                                "WHERE room_wxid=?4 AND player_wxid=?5");
                            q.bind(1, trimmed(agent_id));
                            q.bind(2, trimmed(agent_name));
                            q.bind(3, now);
                            q.bind(4, room);
                            q.bind(5, player);
                            q.exec();
                          });
}

// One flag of the row, non-zero as true; false without a row.
Result<bool> read_flag(Database& db, const char* sql, std::string_view room_wxid, std::string_view player_wxid) {
  // `sql` must select the flag as its first column, with ?1 the room and ?2 the player; only the
  // first matching row is read.
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  return db.with_lock([&](Locked& l) -> Result<bool> {
    auto& q = l.prepare(sql);
    q.bind(1, room);
    q.bind(2, player);
    return q.executeStep() && q.getColumn(0).getInt64() != 0;
  });
}

// True when one comma-separated piece of `list` equals `room` exactly. Example: with list "r1,r2"
// and room "r2", the piece "r1" fails and "r1," is dropped. Then cut is npos, so substr takes all
// of "r2", which matches. A room "r" never matches "r1". An empty list is one empty piece.
bool lists_room(std::string_view list, std::string_view room) {
  while (true) {
    const auto cut = list.find(kHomeRoomSeparator);
    if (list.substr(0, cut) == room) return true;
    // Tested after the comparison, so the last piece, which has no separator after it, is still
    // compared.
    if (cut == std::string_view::npos) return false;
    list.remove_prefix(cut + 1);
  }
}

}  // namespace

namespace store {

// The setters below differ only in the column their UPDATE names; each binds in set_flag's
// placeholder order.
Result<void> set_player_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db, "UPDATE game_players SET is_admin=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

Result<void> set_player_super_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db,
                  "UPDATE game_players SET is_super_admin=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

Result<void> set_player_chief_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db,
                  "UPDATE game_players SET is_chief_admin=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

Result<void> set_player_draw_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db,
                  "UPDATE game_players SET is_draw_admin=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

Result<void> set_player_bet_banned(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db,
                  "UPDATE game_players SET bet_banned=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

Result<void> set_player_shill(Database& db, std::string_view room_wxid, std::string_view player_wxid, bool on) {
  return set_flag(db, "UPDATE game_players SET is_shill=?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4",
                  room_wxid, player_wxid, on);
}

// The three admin columns go to role_level in the order admin, super, chief. A missing row gives
// kRolePlayer, not an error.
Result<int> player_roles(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  return db.with_lock([&](Locked& l) -> Result<int> {
    auto& q = l.prepare(
        "SELECT is_admin, is_super_admin, is_chief_admin FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
    q.bind(1, room);
    q.bind(2, player);
    if (!q.executeStep()) return kRolePlayer;
    return role_level(q.getColumn(0).getInt64() != 0, q.getColumn(1).getInt64() != 0,
                      q.getColumn(2).getInt64() != 0);
  });
}

Result<bool> is_bet_banned(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  return read_flag(db, "SELECT bet_banned FROM game_players WHERE room_wxid=?1 AND player_wxid=?2", room_wxid,
                   player_wxid);
}

Result<bool> is_draw_admin(Database& db, std::string_view room_wxid, std::string_view player_wxid) {
  return read_flag(db, "SELECT is_draw_admin FROM game_players WHERE room_wxid=?1 AND player_wxid=?2", room_wxid,
                   player_wxid);
}

// Unlike the other readers, this searches the player's rows in every room. LIMIT 1 stops at the
// first row that has any admin flag at 1, so executeStep is true exactly when such a row exists.
Result<bool> is_admin_anywhere(Database& db, std::string_view player_wxid) {
  const std::string player = trimmed(player_wxid);
  if (player.empty()) return false;
  return db.with_lock([&](Locked& l) -> Result<bool> {
    auto& q = l.prepare(
        "SELECT 1 FROM game_players WHERE player_wxid=?1 "
        "AND (is_admin=1 OR is_super_admin=1 OR is_chief_admin=1) LIMIT 1");
    q.bind(1, player);
    return q.executeStep();
  });
}

// Only rows whose is_shill is exactly 1 are returned; a room without such rows gives an empty set.
Result<PlayerIdSet> shill_players(Database& db, std::string_view room_wxid) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<PlayerIdSet> {
    auto& q = l.prepare("SELECT player_wxid FROM game_players WHERE room_wxid=?1 AND is_shill=1");
    q.bind(1, room);
    PlayerIdSet ids;
    while (q.executeStep()) ids.insert(q.getColumn(0).getString());
    return ids;
  });
}

Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(Database& db, std::string_view room_wxid) {
  // A partial archive would show figures that are short.
  if (!db.win_archive_complete()) return Error(Database::kWinArchivePendingText);
  // The SQL is built before the lock is taken. The text from shared_kind_filter is spliced into
  // both subqueries, and ?1 is bound once but used by both subqueries and by the outer WHERE.
  const std::string room = trimmed(room_wxid);
  const std::string filter = shared_kind_filter(room);
  // The archives are only ever appended to; the aggregates are limited to the
  // room's players so the page's history view does not sum the whole archive
  // of every other player.
  const std::string sql =
      "SELECT p.player_wxid, p.player_name, p.score, p.lifetime_win, p.lifetime_bet, p.lifetime_rounds, "
      "COALESCE(s.up, 0), COALESCE(s.down, 0), COALESCE(s.cnt, 0), "
      "COALESCE(w.rows_, 0), COALESCE(w.sum_, 0), COALESCE(s.last_t, 0) "
      "FROM game_players p "
      "LEFT JOIN (SELECT target_wxid, SUM(CASE WHEN delta>0 THEN delta ELSE 0 END) AS up, "
      "SUM(CASE WHEN delta<0 THEN -delta ELSE 0 END) AS down, COUNT(*) AS cnt, MAX(create_time) AS last_t "
      "FROM game_score_archive "
      "WHERE target_wxid IN (SELECT player_wxid FROM game_players WHERE room_wxid=?1)" +
      filter +
      " GROUP BY target_wxid) s ON s.target_wxid = p.player_wxid "
      "LEFT JOIN (SELECT player_wxid, COUNT(*) AS rows_, SUM(delta) AS sum_ "
      "FROM game_win_archive "
      "WHERE player_wxid IN (SELECT player_wxid FROM game_players WHERE room_wxid=?1)" +
      filter +
      " GROUP BY player_wxid) w ON w.player_wxid = p.player_wxid "
      "WHERE p.room_wxid = ?1 "
      "ORDER BY p.lifetime_win DESC, p.player_wxid";
  // Columns are read by position, so the order below must match the SELECT list.
  return db.with_lock([&](Locked& l) -> Result<std::vector<PlayerLifetimeStat>> {
    auto& q = l.prepare(sql);
    q.bind(1, room);
    std::vector<PlayerLifetimeStat> stats;
    while (q.executeStep()) {
      PlayerLifetimeStat s;
      s.player_wxid = q.getColumn(0).getString();
      s.player_name = q.getColumn(1).getString();
      s.score = q.getColumn(2).getDouble();
      s.lifetime_win = q.getColumn(3).getDouble();
      s.lifetime_bet = q.getColumn(4).getDouble();
      s.lifetime_rounds = q.getColumn(5).getInt64();
      s.archive_up = q.getColumn(6).getDouble();
      s.archive_down = q.getColumn(7).getDouble();
      // Example: archive deltas of +50, -20 and +10 give up 60, down 20, net 40 and archive_count
      // 3. A player with no archive rows gets zeros through COALESCE, including last_adjust_time
      // 0.
      s.archive_net = s.archive_up - s.archive_down;
      s.archive_count = q.getColumn(8).getInt64();
      s.win_rows = q.getColumn(9).getInt64();
      s.win_sum = q.getColumn(10).getDouble();
      s.last_adjust_time = q.getColumn(11).getInt64();
      stats.push_back(std::move(s));
    }
    return stats;
  });
}

Result<void> link_player_agent(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                               std::string_view agent_id, std::string_view agent_name) {
  // A chat binding without an agent is no order to unbind.
  if (trim(agent_id).empty()) return {};
  return write_agent(db, room_wxid, player_wxid, agent_id, agent_name);
}

Result<void> bind_player_agent(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                               std::string_view agent_id, std::string_view agent_name) {
  return write_agent(db, room_wxid, player_wxid, agent_id, agent_name);
}

Result<void> add_home_room(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                           std::string_view source_room) {
  // Trimmed here because add_home_room_locked expects trimmed ids. Only the lock is taken, not a
  // transaction.
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  const std::string source = trimmed(source_room);
  return db.with_lock([&](Locked& l) { return add_home_room_locked(l, room, player, source); });
}

}  // namespace store

Result<void> add_home_room_locked(Locked& locked, std::string_view room_wxid, std::string_view player_wxid,
                                  std::string_view source_room) {
  if (source_room.empty()) return {};
  return guarded([&] {
    const std::string room(room_wxid);
    const std::string player(player_wxid);
    auto& read = locked.prepare("SELECT home_room FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
    read.bind(1, room);
    read.bind(2, player);
    std::string list;
    // A missing row and a NULL column both start from an empty list. With no row, the UPDATE below
    // matches nothing, so nothing is written.
    if (read.executeStep() && !read.getColumn(0).isNull()) list = read.getColumn(0).getString();
    // Resets the read before another statement is prepared on the same connection, so the read is
    // not left in the middle of a step.
    read.reset();
    const auto changed = home_rooms_with(list, source_room);
    // When the source is already listed, the UPDATE does not run at all; update_time is never
    // written here.
    if (!changed) return;
    auto& write = locked.prepare("UPDATE game_players SET home_room=?1 WHERE room_wxid=?2 AND player_wxid=?3");
    write.bind(1, *changed);
    write.bind(2, room);
    write.bind(3, player);
    write.exec();
  });
}

// Example: list "r1" with source "r2" gives "r1,r2"; an empty list with "r2" gives "r2"; "r1,r2"
// with "r2" gives none. The empty-source check comes first, so an empty piece is never appended.
std::optional<std::string> home_rooms_with(std::string_view list, std::string_view source_room) {
  if (source_room.empty() || lists_room(list, source_room)) return std::nullopt;
  std::string joined(list);
  if (!joined.empty()) joined += kHomeRoomSeparator;
  joined += source_room;
  return joined;
}

}  // namespace zelk
