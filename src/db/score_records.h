#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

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

}  // namespace zelk
