// The state of a room's game between two draws: issue, lock, session and bill
// period, and the two ways of clearing a room's game data.

#include "db/game_state.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr const char* kSelectIssue = "SELECT current_issue FROM game_configs WHERE room_wxid=?1";
constexpr const char* kSelectLockAndIssue = "SELECT betting_locked, current_issue FROM game_configs WHERE room_wxid=?1";

constexpr const char* kOpenRounds = "SELECT DISTINCT round_no FROM game_bets WHERE room_wxid=?1 ORDER BY round_no";

// Of the room's data, what a deletion removes, in this order. The archives are
// permanent and stay.
constexpr const char* kDeleteRoomData[] = {
    "DELETE FROM game_rounds WHERE room_wxid=?1",      "DELETE FROM game_bets WHERE room_wxid=?1",
    "DELETE FROM game_bet_entries WHERE room_wxid=?1", "DELETE FROM game_score_records WHERE room_wxid=?1",
    "DELETE FROM game_players WHERE room_wxid=?1",     "DELETE FROM game_configs WHERE room_wxid=?1",
};

// Runs a one-room UPDATE of the form "... ?1 (value), ?2 (time) ... ?3 (room)".
template <class T>
void update_room(Locked& l, const char* sql, const T& value, std::int64_t now, const std::string& room) {
  auto& u = l.prepare(sql);
  u.bind(1, value);
  u.bind(2, now);
  u.bind(3, room);
  u.exec();
}

}  // namespace

namespace store {

Result<void> set_current_issue(Database& db, std::string_view room_wxid, std::int64_t issue) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    update_room(l, "UPDATE game_configs SET current_issue=?1, update_time=?2 WHERE room_wxid=?3", issue, now, room);
    return {};
  });
}

Result<std::int64_t> advance_issue(Database& db, std::string_view room_wxid) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::int64_t> {
    auto& u = l.prepare("UPDATE game_configs SET current_issue=current_issue+1, update_time=?1 WHERE room_wxid=?2");
    u.bind(1, now);
    u.bind(2, room);
    u.exec();

    auto& q = l.prepare(kSelectIssue);
    q.bind(1, room);
    if (!q.executeStep()) return no_rows();
    return q.getColumn(0).getInt64();
  });
}

Result<void> set_betting_locked(Database& db, std::string_view room_wxid, bool locked) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    update_room(l, "UPDATE game_configs SET betting_locked=?1, update_time=?2 WHERE room_wxid=?3", locked ? 1 : 0,
                now, room);
    // A lock set without its moment refuses every bet, as the flag always did.
    note_lock_moment_locked(l, room, 0, std::nullopt);
    return {};
  });
}

Result<void> lock_betting(Database& db, std::string_view room_wxid, BetMoment at) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    auto& q = l.prepare(kSelectLockAndIssue);
    q.bind(1, room);
    if (!q.executeStep()) return {};  // no configuration: nothing to lock, as for the plain write
    const bool was_locked = q.getColumn(0).getInt64() != 0;
    const std::int64_t issue = q.getColumn(1).getInt64();
    q.reset();
    // Already closed: it closed earlier than `at`, so `at` would let in
    // bets that came after the lock.
    if (was_locked) return {};
    update_room(l, "UPDATE game_configs SET betting_locked=?1, update_time=?2 WHERE room_wxid=?3", 1, now, room);
    note_lock_moment_locked(l, room, issue, at);
    return {};
  });
}

Result<void> open_issue(Database& db, const std::vector<std::string>& rooms, std::int64_t issue,
                        std::optional<BetMoment> shut_at, const std::function<void()>& between_writes) {
  const std::int64_t now = now_ts();
  return db.transaction([&](Locked& l) -> Result<void> {
    for (const std::string& room_wxid : rooms) {
      const std::string room = trimmed(room_wxid);
      auto& q = l.prepare(kSelectLockAndIssue);
      q.bind(1, room);
      if (!q.executeStep()) continue;  // no configuration: nothing to open
      const bool was_locked = q.getColumn(0).getInt64() != 0;
      q.reset();
      update_room(l, "UPDATE game_configs SET current_issue=?1, update_time=?2 WHERE room_wxid=?3", issue, now, room);
      if (between_writes) between_writes();
      if (!shut_at) {
        update_room(l, "UPDATE game_configs SET betting_locked=?1, update_time=?2 WHERE room_wxid=?3", 0, now, room);
        note_lock_moment_locked(l, room, 0, std::nullopt);
      } else if (!was_locked) {
        update_room(l, "UPDATE game_configs SET betting_locked=?1, update_time=?2 WHERE room_wxid=?3", 1, now, room);
        note_lock_moment_locked(l, room, issue, shut_at);
      }
    }
    return {};
  });
}

Result<std::int64_t> start_game_session(Database& db, std::string_view room_wxid) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<std::int64_t> {
    // The current issue becomes number 1 of the new session.
    std::int64_t base = 0;
    auto& issue = l.prepare(kSelectIssue);
    issue.bind(1, room);
    if (issue.executeStep()) base = std::max<std::int64_t>(issue.getColumn(0).getInt64() - 1, 0);

    update_room(l,
                "UPDATE game_configs SET session_no=session_no+1, session_base=?1, betting_locked=0, update_time=?2 "
                "WHERE room_wxid=?3",
                base, now, room);
    note_lock_moment_locked(l, room, 0, std::nullopt);

    auto& q = l.prepare("SELECT session_no FROM game_configs WHERE room_wxid=?1");
    q.bind(1, room);
    if (!q.executeStep()) return no_rows();
    return q.getColumn(0).getInt64();
  });
}

Result<void> set_bill_start_time(Database& db, std::string_view room_wxid) {
  return set_bill_start_time(db, room_wxid, now_ts());
}

Result<void> set_bill_start_time(Database& db, std::string_view room_wxid, std::int64_t at) {
  const std::string room = trimmed(room_wxid);
  return db.with_lock([&](Locked& l) -> Result<void> {
    auto& u = l.prepare("UPDATE game_configs SET bill_start_time=?1, update_time=?1 WHERE room_wxid=?2");
    u.bind(1, at);
    u.bind(2, room);
    u.exec();
    return {};
  });
}

Result<void> clear_all_game_stats(Database& db, std::string_view room_wxid) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.transaction([&](Locked& l) -> Result<void> {
    std::vector<std::string> players;
    auto& q = l.prepare("SELECT player_wxid FROM game_players WHERE room_wxid=?1");
    q.bind(1, room);
    while (q.executeStep()) players.push_back(q.getColumn(0).getString());

    // Balances and lifetime figures are not statistics of the room: they stay.
    auto& zero = l.prepare(
        "UPDATE game_players SET total_bet=0, total_win=0, rounds=0, total_up=0, total_down=0, update_time=?1 "
        "WHERE room_wxid=?2");
    zero.bind(1, now);
    zero.bind(2, room);
    zero.exec();

    for (const char* sql :
         {"DELETE FROM game_rounds WHERE room_wxid=?1", "DELETE FROM game_score_records WHERE room_wxid=?1"}) {
      auto& d = l.prepare(sql);
      d.bind(1, room);
      d.exec();
    }

    // The totals are shared by all of a player's rooms of this game kind.
    for (const std::string& player : players) {
      if (auto pushed = push_shared_player_stats(l, room, player, now); !pushed) return pushed;
    }
    return {};
  });
}

Result<std::vector<RoundRefund>> delete_game_room_data(Database& db, std::string_view room_wxid) {
  const std::int64_t now = now_ts();
  const std::string room = trimmed(room_wxid);
  return db.transaction([&](Locked& l) -> Result<std::vector<RoundRefund>> {
    // The stakes left the balance the players share with their other rooms:
    // deleting the bets alone would take those points from them for good.
    std::vector<RoundRefund> refunds;
    {
      auto& q = l.prepare(kOpenRounds);
      q.bind(1, room);
      while (q.executeStep()) refunds.push_back(RoundRefund{q.getColumn(0).getInt64(), 0});
    }
    for (RoundRefund& refund : refunds) {
      auto given = refund_round_bets_locked(l, room, refund.round_no, now);
      if (!given) return std::move(given).error();
      refund.amount = *given;
    }

    for (const char* sql : kDeleteRoomData) {
      auto& d = l.prepare(sql);
      d.bind(1, room);
      d.exec();
    }
    return refunds;
  });
}

}  // namespace store

}  // namespace zelk
