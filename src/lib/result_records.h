#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "db/lottery_draws.h"
#include "db/raw_log.h"
#include "state/bot_status.h"

namespace zelk {

// The answer of detect_paths: where the installation's parts are. The first
// three are always empty on this system; `db_path` is the store's file.
struct DetectedPaths {
  std::string marlo_path;
  std::string dll_path;
  std::string api_mapping_path;
  std::string db_path;

  friend bool operator==(const DetectedPaths&, const DetectedPaths&) = default;
};

// The answer of close_bill: the files written for the closed bill.
struct BillExport {
  std::string image_path;
  std::string excel_path;
  std::int64_t round_count = 0;

  friend bool operator==(const BillExport&, const BillExport&) = default;
};

// The page's forms of the result records that the store's own headers do
// not write: every field under its name, in declaration order, flags as
// booleans. (GameBet, GameRound, GamePlayer, ScoreRecord and the others are
// written by their own headers in src/db.) A draw also carries the round's
// verdicts on its numbers after its fields: "sum_direction" (the parity word
// of the sum), "first_size" and "sum_size" (the size words of the first
// number and of the sum).
void to_json(nlohmann::ordered_json& j, const LotteryDraw& draw);
void to_json(nlohmann::ordered_json& j, const RawMessageLog& log);
void to_json(nlohmann::ordered_json& j, const MonitorStats& stats);
void to_json(nlohmann::ordered_json& j, const DetectedPaths& paths);
void to_json(nlohmann::ordered_json& j, const BillExport& bill);
void to_json(nlohmann::ordered_json& j, const BotStatus& status);

}  // namespace zelk
