/*
 * Lists, clears and sums a room's score-move records. Both listings share one SQL shape built from
 * kScoreRecordColumns and one helper, list_records, which differs only by table and row cap; each
 * call binds the trimmed room, the filters and the time_window bounds under the database lock and
 * reads each row with read_record. Clearing deletes a window of working records and then, in the
 * same transaction, recomputes every affected player's shared up and down totals from what is
 * left. The back-office summary sums the window's super_admin moves with the same up/down
 * expression.
 */
#include "db/score_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/shared_stats.h"
#include "db/time_window.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// Caps on what one listing hands to the page.
constexpr std::int64_t kMaxWorkingRecords = 500;
constexpr std::int64_t kMaxArchiveRecords = 2000;

// The filters match the (room, time), (room, target, time) and (room,
// operator, time) indexes of both tables.
std::string score_listing(std::string_view table) {
  // An absent filter is bound as '', which makes its OR true for every row. The id is selected
  // first, so the record's fields start at result column 1, which read_record relies on; the
  // bounds are half-open, create_time >= lower and < upper.
  return "SELECT id, " + column_names(kScoreRecordColumns) + " FROM " + std::string(table) +
         " WHERE room_wxid=?1 AND (?2='' OR target_wxid=?2) AND (?3='' OR operator_wxid=?3) "
         "AND create_time>=?4 AND create_time<?5 ORDER BY create_time DESC, id DESC LIMIT ?6";
}

const std::string kListWorking = score_listing("game_score_records");
// The archive listing selects the archive's own id, not src_id.
const std::string kListArchive = score_listing("game_score_archive");

// Positive deltas add to the first sum, and the sizes of negative ones to the second; COALESCE
// turns the NULL SUM of no matching rows into 0. For example, deltas 50, -20 and -5 give up 50 and
// down 25.
#define ZELK_UP_DOWN_SUMS                                   \
  "SELECT COALESCE(SUM(CASE WHEN delta>0 THEN delta ELSE 0 END), 0), " \
  "COALESCE(SUM(CASE WHEN delta<0 THEN -delta ELSE 0 END), 0) FROM game_score_records "

// The player's up and down totals are shared by his rooms of one kind, so
// they are summed over the records of all those rooms (the kind filter of
// shared_stats.h follows).
constexpr const char* kPlayerSumsOfKind = ZELK_UP_DOWN_SUMS "WHERE target_wxid=?1";
// The literal 'super_admin' is the same text as kBackOfficeOperator, so only back-office moves are
// summed.
constexpr const char* kBackOfficeSums =
    ZELK_UP_DOWN_SUMS "WHERE room_wxid=?1 AND operator_wxid='super_admin' AND create_time>=?2 AND create_time<?3";

#undef ZELK_UP_DOWN_SUMS

// Read before the delete, because afterwards the deleted rows can no longer tell whose totals need
// recomputing.
constexpr const char* kAffectedTargets =
    "SELECT DISTINCT target_wxid FROM game_score_records WHERE room_wxid=?1 AND create_time>=?2 AND create_time<?3";
constexpr const char* kDeleteWindow =
    "DELETE FROM game_score_records WHERE room_wxid=?1 AND create_time>=?2 AND create_time<?3";
// Ends at its WHERE clause so that clear_score_records can append shared_kind_filter(room) to it,
// the same way as kPlayerSumsOfKind.
constexpr const char* kWriteTotalsOfKind =
    "UPDATE game_players SET total_up=?1, total_down=?2, update_time=?3 WHERE player_wxid=?4";

// An absent filter, or one of only spaces, trims to '' and so matches every row in the listing.
std::string filter_text(std::optional<std::string_view> filter) { return filter ? trimmed(*filter) : std::string(); }

ScoreRecord read_record(SQLite::Statement& q) {
  ScoreRecord r;
  r.id = q.getColumn(0).getInt64();
  // Column 0 was the id; the listed fields follow from column 1 in kScoreRecordColumns order, the
  // order score_listing selected them.
  read_row(q, 1, r, kScoreRecordColumns);
  return r;
}

Result<std::vector<ScoreRecord>> list_records(Database& db, const std::string& sql, std::int64_t cap,
                                              std::string_view room_wxid, std::optional<std::string_view> target,
                                              std::optional<std::string_view> op, std::optional<std::int64_t> since,
                                              std::optional<std::int64_t> until, std::int64_t limit) {
  const std::string room = trimmed(room_wxid);
  const std::string target_id = filter_text(target);
  const std::string op_id = filter_text(op);
  const TimeWindow window = time_window(since, until);
  // A limit of 0 becomes 1, and 900 becomes 500 on the working table or stays 900 on the archive.
  const std::int64_t rows = std::clamp<std::int64_t>(limit, 1, cap);
  return db.with_lock([&](Locked& l) -> Result<std::vector<ScoreRecord>> {
    auto& q = l.prepare(sql);
    q.bind(1, room);
    q.bind(2, target_id);
    q.bind(3, op_id);
    q.bind(4, window.lower);
    q.bind(5, window.upper);
    q.bind(6, rows);
    std::vector<ScoreRecord> records;
    while (q.executeStep()) records.push_back(read_record(q));
    return records;
  });
}

struct UpDown {
  double up = 0;
  double down = 0;
};

UpDown read_sums(SQLite::Statement& q) {
  q.executeStep();  // an aggregate without GROUP BY always yields its one row
  return UpDown{q.getColumn(0).getDouble(), q.getColumn(1).getDouble()};
}

}  // namespace

// The id comes first, then the columns in stored order. The two name keys are then overwritten
// with one_line_name's text, and because an ordered_json key that is set again keeps its place,
// the key order does not change.
void to_json(nlohmann::ordered_json& j, const ScoreRecord& r) {
  j = nlohmann::ordered_json::object();
  j["id"] = r.id;
  put_row(j, r, kScoreRecordColumns);
  j[std::string(kScoreRecordColumns.name_of(&ScoreRecord::operator_name))] = one_line_name(r.operator_name);
  j[std::string(kScoreRecordColumns.name_of(&ScoreRecord::target_name))] = one_line_name(r.target_name);
}

void to_json(nlohmann::ordered_json& j, const ScoreSummary& s) {
  // diff is taken as given by the caller, not recomputed here.
  j = nlohmann::ordered_json{{"total_up", s.total_up}, {"total_down", s.total_down}, {"diff", s.diff}};
}

namespace store {

Result<std::vector<ScoreRecord>> list_score_records(Database& db, std::string_view room_wxid,
                                                    std::optional<std::string_view> target_wxid,
                                                    std::optional<std::string_view> operator_wxid,
                                                    std::optional<std::int64_t> since_ts,
                                                    std::optional<std::int64_t> until_ts, std::int64_t limit) {
  return list_records(db, kListWorking, kMaxWorkingRecords, room_wxid, target_wxid, operator_wxid, since_ts,
                      until_ts, limit);
}

Result<std::vector<ScoreRecord>> list_score_archive(Database& db, std::string_view room_wxid,
                                                    std::optional<std::string_view> target_wxid,
                                                    std::optional<std::string_view> operator_wxid,
                                                    std::optional<std::int64_t> since_ts,
                                                    std::optional<std::int64_t> until_ts, std::int64_t limit) {
  return list_records(db, kListArchive, kMaxArchiveRecords, room_wxid, target_wxid, operator_wxid, since_ts,
                      until_ts, limit);
}

Result<std::uint64_t> clear_score_records(Database& db, std::string_view room_wxid,
                                          std::optional<std::int64_t> since_ts, std::optional<std::int64_t> until_ts) {
  const std::string room = trimmed(room_wxid);
  const TimeWindow window = time_window(since_ts, until_ts);
  // One transaction: a failed recompute must not leave records deleted while
  // some players still carry totals that counted them.
  return db.transaction([&](Locked& l) -> Result<std::uint64_t> {
    std::vector<std::string> targets;
    {
      auto& q = l.prepare(kAffectedTargets);
      q.bind(1, room);
      q.bind(2, window.lower);
      q.bind(3, window.upper);
      while (q.executeStep()) targets.push_back(q.getColumn(0).getString());
    }
    auto& del = l.prepare(kDeleteWindow);
    del.bind(1, room);
    del.bind(2, window.lower);
    del.bind(3, window.upper);
    // exec answers the number of rows the delete changed, which becomes the count this function
    // returns.
    const int deleted = del.exec();
    // One timestamp for every row the recompute writes.
    const std::int64_t now = now_ts();

    // What is left of his moves in every room of the kind, written to every
    // one of his rows of the kind: the records of his other rooms still count.
    const char* kind = shared_kind_filter(room);
    const std::string sums_sql = std::string(kPlayerSumsOfKind) + kind;
    const std::string write_sql = std::string(kWriteTotalsOfKind) + kind;
    // A target with nothing left still gets 0 and 0 written, because the aggregate still yields
    // its single row.
    for (const std::string& target : targets) {
      const std::string player = trimmed(target);
      auto& sums = l.prepare(sums_sql);
      sums.bind(1, player);
      const UpDown left = read_sums(sums);
      // Reset before the next round of the loop, which prepares the same SQL again and binds the
      // next player.
      sums.reset();
      auto& write = l.prepare(write_sql);
      write.bind(1, left.up);
      write.bind(2, left.down);
      write.bind(3, now);
      write.bind(4, player);
      write.exec();
    }
    return static_cast<std::uint64_t>(deleted);
  });
}

Result<ScoreSummary> super_admin_score_summary(Database& db, std::string_view room_wxid,
                                               std::optional<std::int64_t> since_ts,
                                               std::optional<std::int64_t> until_ts) {
  const std::string room = trimmed(room_wxid);
  const TimeWindow window = time_window(since_ts, until_ts);
  return db.with_lock([&](Locked& l) -> Result<ScoreSummary> {
    auto& q = l.prepare(kBackOfficeSums);
    q.bind(1, room);
    q.bind(2, window.lower);
    q.bind(3, window.upper);
    const UpDown sums = read_sums(q);
    // For example, moves of 100 and -30 give up 100, down 30 and diff 70.
    return ScoreSummary{sums.up, sums.down, sums.up - sums.down};
  });
}

}  // namespace store

}  // namespace zelk
