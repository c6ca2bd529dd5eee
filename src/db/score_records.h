#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/row_columns.h"
#include "util/error.h"

namespace zelk {

class Database;

// One move of points onto or off a player's balance, from the working table
// or from the permanent archive (which every move is copied into when it is
// written, and which no clearing touches).
struct ScoreRecord {
  std::int64_t id = 0;  // the row's id in the table listed (the archive's own id there)
  std::string room_wxid;
  std::string operator_wxid;  // "super_admin" for a back-office move
  std::string operator_name;
  std::string target_wxid;
  std::string target_name;
  double delta = 0;  // positive: given to the target; negative: taken from him
  double balance_after = 0;
  double operator_balance_after = 0;  // unchanged by a back-office move
  std::string source;                 // the admin's role name, or the back-office's text
  std::int64_t create_time = 0;

  friend bool operator==(const ScoreRecord&, const ScoreRecord&) = default;
};

// The columns of game_score_records after its id, as the table stores them
// (see db/row_columns.h); game_score_archive has the same after its own id
// and `src_id`, the record's id. Every insert, copy and read of a record and
// the page's record go through this list.
inline constexpr auto kScoreRecordColumns = row_columns(
    column("room_wxid", &ScoreRecord::room_wxid), column("operator_wxid", &ScoreRecord::operator_wxid),
    column("operator_name", &ScoreRecord::operator_name), column("target_wxid", &ScoreRecord::target_wxid),
    column("target_name", &ScoreRecord::target_name), column("delta", &ScoreRecord::delta),
    column("balance_after", &ScoreRecord::balance_after),
    column("operator_balance_after", &ScoreRecord::operator_balance_after), column("source", &ScoreRecord::source),
    column("create_time", &ScoreRecord::create_time));

// The back-office moves of a window, summed.
struct ScoreSummary {
  double total_up = 0;    // sum of the positive deltas
  double total_down = 0;  // sum of the sizes of the negative ones
  double diff = 0;        // total_up - total_down

  friend bool operator==(const ScoreSummary&, const ScoreSummary&) = default;
};

// Operator id of every back-office move.
inline constexpr const char* kBackOfficeOperator = "super_admin";

// The page's forms: the fields in declaration order.
void to_json(nlohmann::ordered_json& j, const ScoreRecord& r);
void to_json(nlohmann::ordered_json& j, const ScoreSummary& s);

namespace store {

// ---- Score records ----
//
// Each score move (db/score_transfer.h) writes one of these records, which
// the store copies into the permanent archive. The clearing runs in one
// transaction: all of it is stored or none.

// The room's working records (at most 500) or archive records (at most
// 2000) in the window (see time_window), newest first, of equal times the
// higher id first. A filter absent or blank matches all; otherwise its
// trimmed text must equal the id. A limit below 2 gives one row.
[[nodiscard]] Result<std::vector<ScoreRecord>> list_score_records(Database& db, std::string_view room_wxid,
                                                                  std::optional<std::string_view> target_wxid,
                                                                  std::optional<std::string_view> operator_wxid,
                                                                  std::optional<std::int64_t> since_ts,
                                                                  std::optional<std::int64_t> until_ts,
                                                                  std::int64_t limit);
[[nodiscard]] Result<std::vector<ScoreRecord>> list_score_archive(Database& db, std::string_view room_wxid,
                                                                  std::optional<std::string_view> target_wxid,
                                                                  std::optional<std::string_view> operator_wxid,
                                                                  std::optional<std::int64_t> since_ts,
                                                                  std::optional<std::int64_t> until_ts,
                                                                  std::int64_t limit);
// Deletes the room's working records of the window and sets each affected
// player's total_up and total_down, on all his rows of the room's kind, to
// the sums of his records left in all rooms of that kind (the totals are
// shared, so another room's moves still count). Balances and the archive
// stay.
// Answers the number of records deleted.
[[nodiscard]] Result<std::uint64_t> clear_score_records(Database& db, std::string_view room_wxid,
                                                        std::optional<std::int64_t> since_ts,
                                                        std::optional<std::int64_t> until_ts);
// The room's working records of the window whose operator is exactly
// kBackOfficeOperator, summed; a clearing lowers it.
[[nodiscard]] Result<ScoreSummary> super_admin_score_summary(Database& db, std::string_view room_wxid,
                                                            std::optional<std::int64_t> since_ts,
                                                            std::optional<std::int64_t> until_ts);

}  // namespace store

}  // namespace zelk
