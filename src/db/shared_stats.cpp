/*
 * Keeps a player's nine shared figures equal across all his game_players rows of one game kind,
 * dice rooms or the rest, through SQLite statements run under the caller's Locked hold. Figures
 * are read from one row: his own in a room, or, for a pull, his most recent row elsewhere in the
 * kind. Changes are computed on plain SharedFigures, and one UPDATE filtered by player and kind
 * writes them to every row of that kind. Parameters are bound by fixed numbers, so read_figures
 * and bind_figures must follow the kSharedColumns order. ensure_player_locked creates a row and
 * then pulls, so a new row starts from the figures the kind already holds.
 */
#include "db/shared_stats.h"

#include <exception>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/game_config.h"
#include "util/text.h"

namespace zelk {

namespace {

// Both filters are appended after an existing WHERE condition, hence the leading AND; each kind
// query uses exactly one of them.
const std::string kDiceFilter = std::string(" AND ") + kDiceRoomSql;
const std::string kLotteryFilter = std::string(" AND NOT ") + kDiceRoomSql;

// The nine shared columns, in the order every statement below binds them.
constexpr const char* kSharedColumns =
    "score, total_bet, total_win, rounds, total_up, total_down, lifetime_win, lifetime_bet, lifetime_rounds";
// ?10 is the update time; each statement numbers its own parameters from ?11, so these ten indexes
// are shared by every write.
constexpr const char* kSharedAssignments =
    "score=?1, total_bet=?2, total_win=?3, rounds=?4, total_up=?5, total_down=?6, "
    "lifetime_win=?7, lifetime_bet=?8, lifetime_rounds=?9, update_time=?10";

// The SQL texts of each kind are built once; they hold no outside input.
struct KindSql {
  // His newest row in another room of the kind: ?1 is the player, ?2 the room to exclude, and ties
  // on update_time go to the larger id.
  std::string pull_source;
  // Writes the figures to every row of the player in the kind, the room's own row included.
  std::string push_all;
  std::string named_push_all;   // push_all, and his row in the room (?12) takes his name (?13) unless empty
  // Unlike the name, the home-room list is written even when ?14 is empty.
  std::string homed_push_all;   // named_push_all, and that row takes his home rooms (?14)
};

KindSql make_kind_sql(const std::string& filter) {
  return KindSql{
      std::string("SELECT ") + kSharedColumns + " FROM game_players WHERE player_wxid=?1 AND room_wxid<>?2" +
          filter + " ORDER BY update_time DESC, id DESC LIMIT 1",
      std::string("UPDATE game_players SET ") + kSharedAssignments + " WHERE player_wxid=?11" + filter,
      std::string("UPDATE game_players SET ") + kSharedAssignments +
          ", player_name=CASE WHEN room_wxid=?12 AND ?13<>'' THEN ?13 ELSE player_name END WHERE player_wxid=?11" +
          filter,
      std::string("UPDATE game_players SET ") + kSharedAssignments +
          ", player_name=CASE WHEN room_wxid=?12 AND ?13<>'' THEN ?13 ELSE player_name END, "
          "home_room=CASE WHEN room_wxid=?12 THEN ?14 ELSE home_room END WHERE player_wxid=?11" +
          filter,
  };
}

// The function-local statics are built once, on the first call; C++ makes that initialisation
// thread-safe.
const KindSql& kind_sql(std::string_view trimmed_room) {
  static const KindSql dice = make_kind_sql(kDiceFilter);
  static const KindSql lottery = make_kind_sql(kLotteryFilter);
  return is_dice_room(trimmed_room) ? dice : lottery;
}

const std::string kReadOwnRow =
    std::string("SELECT ") + kSharedColumns + " FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// home_room is selected tenth, so it is read at column 9, after the nine figures.
const std::string kReadOwnRowAndHome =
    std::string("SELECT ") + kSharedColumns + ", home_room FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// Writes only the room's own row; the pull uses it to copy figures in from another row.
const std::string kWriteOwnRow =
    std::string("UPDATE game_players SET ") + kSharedAssignments + " WHERE room_wxid=?11 AND player_wxid=?12";

// An empty name or avatar never overwrites a stored one, while update_time always moves to now,
// which makes the row the newest for later pulls.
constexpr const char* kUpsertPlayer =
    "INSERT INTO game_players(room_wxid, player_wxid, player_name, player_avatar, update_time) "
    "VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(room_wxid, player_wxid) DO UPDATE SET "
    "player_name=CASE WHEN excluded.player_name<>'' THEN excluded.player_name ELSE game_players.player_name END, "
    "player_avatar=CASE WHEN excluded.player_avatar<>'' THEN excluded.player_avatar "
    "ELSE game_players.player_avatar END, "
    "update_time=excluded.update_time";

// One row's shared figures, read from a statement that selected them first
// (in kSharedColumns order), and bound as ?1..?9 with the time as ?10.
SharedFigures read_figures(SQLite::Statement& q) {
  // rounds and lifetime_rounds are read as 64-bit integers and the rest as doubles, matching
  // SharedFigures.
  return SharedFigures{q.getColumn(0).getDouble(), q.getColumn(1).getDouble(), q.getColumn(2).getDouble(),
                       q.getColumn(3).getInt64(),  q.getColumn(4).getDouble(), q.getColumn(5).getDouble(),
                       q.getColumn(6).getDouble(), q.getColumn(7).getDouble(), q.getColumn(8).getInt64()};
}

void bind_figures(SQLite::Statement& q, const SharedFigures& f, std::int64_t now) {
  q.bind(1, f.score);
  q.bind(2, f.total_bet);
  q.bind(3, f.total_win);
  q.bind(4, f.rounds);
  q.bind(5, f.total_up);
  q.bind(6, f.total_down);
  q.bind(7, f.lifetime_win);
  q.bind(8, f.lifetime_bet);
  q.bind(9, f.lifetime_rounds);
  q.bind(10, now);
}

}  // namespace

// The pointer is into a static string, so it stays valid for the life of the program.
const char* shared_kind_filter(std::string_view room_wxid) {
  return (is_dice_room(room_wxid) ? kDiceFilter : kLotteryFilter).c_str();
}

Result<std::optional<SharedFigures>> read_player_figures(Locked& locked, const std::string& room,
                                                         const std::string& player, std::string* home_room) {
  std::optional<SharedFigures> figures;
  auto read = guarded([&] {
    auto& own = locked.prepare(home_room ? kReadOwnRowAndHome : kReadOwnRow);
    own.bind(1, room);
    own.bind(2, player);
    if (!own.executeStep()) return;
    figures = read_figures(own);
    if (home_room) {
      // A NULL home_room column reads as empty text.
      const auto home = own.getColumn(9);
      *home_room = home.isNull() ? std::string() : home.getString();
    }
    own.reset();
  });
  if (!read) return std::move(read).error();
  return figures;
}

Result<void> write_player_figures(Locked& locked, const std::string& room, const std::string& player,
                                  const SharedFigures& figures, const PlayerRowText& text, std::int64_t now) {
  return guarded([&] {
    const KindSql& sql = kind_sql(room);
    // A given home_room forces the named form even with an empty name, because homed_push_all also
    // needs ?12 and ?13; an empty ?13 then keeps the stored name.
    const bool named = !text.player_name.empty() || text.home_room;
    // Of three statements, picks the one that does the least: figures only, figures and name, or
    // both plus home rooms.
    auto& write = locked.prepare(text.home_room ? sql.homed_push_all : named ? sql.named_push_all : sql.push_all);
    bind_figures(write, figures, now);
    write.bind(11, player);
    if (named) {
      write.bind(12, room);
      write.bind(13, std::string(text.player_name));
    }
    if (text.home_room) write.bind(14, std::string(*text.home_room));
    write.exec();
  });
}

FiguresMove FiguresMove::score_change(double delta) {
  // Splits a change by its sign: a delta of -5 gives score -5, total_up 0 and total_down 5, and a
  // delta of 0 moves nothing.
  return FiguresMove{.score = delta, .total_up = delta > 0 ? delta : 0.0, .total_down = delta < 0 ? -delta : 0.0};
}

SharedFigures FiguresMove::applied_to(SharedFigures f) const {
  f.score += score;
  // A figure that gets zero is skipped outright, so its stored value is not rewritten by adding
  // zero.
  if (total_up != 0 || total_down != 0) {
    f.total_up += total_up;
    f.total_down += total_down;
  }
  if (win != 0) {
    f.total_win += win;
    f.lifetime_win += win;
  }
  return f;
}

Result<std::optional<SharedFigures>> move_player_figures(Locked& locked, const std::string& room,
                                                         const std::string& player, const FiguresMove& move,
                                                         std::int64_t now) {
  auto figures = read_player_figures(locked, room, player);
  // A failure or a missing row is returned as it came, so nothing is written when the room has no
  // row.
  if (!figures || !*figures) return figures;
  **figures = move.applied_to(**figures);
  // No text is passed, so the plain push_all form runs and the name and home rooms stay as stored.
  if (auto written = write_player_figures(locked, room, player, **figures, {}, now); !written) {
    return std::move(written).error();
  }
  return figures;
}

Result<std::optional<SharedFigures>> read_pull_source(Locked& locked, std::string_view room_wxid,
                                                      std::string_view player_wxid) {
  // Both ids are trimmed here because this entry takes views.
  const std::string room = trimmed(room_wxid);
  std::optional<SharedFigures> figures;
  auto read = guarded([&] {
    auto& source = locked.prepare(kind_sql(room).pull_source);
    source.bind(1, trimmed(player_wxid));
    source.bind(2, room);
    if (source.executeStep()) figures = read_figures(source);
    source.reset();
  });
  if (!read) return std::move(read).error();
  return figures;
}

Result<void> push_shared_player_stats(Locked& locked, std::string_view room_wxid, std::string_view player_wxid,
                                      std::int64_t now) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  // Reads his own row and writes the same figures to all his rows of the kind, that row included.
  auto figures = read_player_figures(locked, room, player);
  if (!figures) return std::move(figures).error();
  if (!*figures) return {};
  return write_player_figures(locked, room, player, **figures, {}, now);
}

Result<void> pull_shared_player_stats(Locked& locked, std::string_view room_wxid, std::string_view player_wxid,
                                      std::int64_t now) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  // The source excludes the room itself, so a player with only one row of the kind gets nothing
  // copied.
  auto figures = read_pull_source(locked, room, player);
  if (!figures) return std::move(figures).error();
  if (!*figures) return {};
  return guarded([&] {
    // Only the room's own row is written; if that row is missing, the UPDATE matches nothing.
    auto& write = locked.prepare(kWriteOwnRow);
    bind_figures(write, **figures, now);
    write.bind(11, room);
    write.bind(12, player);
    write.exec();
  });
}

Result<void> ensure_player_locked(Locked& locked, std::string_view room_wxid, std::string_view player_wxid,
                                  std::string_view player_name, std::string_view player_avatar, std::int64_t now) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  auto upserted = guarded([&] {
    auto& q = locked.prepare(kUpsertPlayer);
    q.bind(1, room);
    q.bind(2, player);
    q.bind(3, trimmed(player_name));
    q.bind(4, trimmed(player_avatar));
    q.bind(5, now);
    q.exec();
  });
  // A failed insert stops here, before any pull.
  if (!upserted) return upserted;
  // Pulls on every call, for an existing row too, so that row is overwritten by his newest other
  // row of the kind whenever one exists.
  return pull_shared_player_stats(locked, room, player, now);
}

}  // namespace zelk
