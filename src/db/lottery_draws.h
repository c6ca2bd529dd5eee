#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

class Database;

// One stored draw of a lottery, as the lottery site delivered it. The lottery
// code is part of the row's key but not of the record: callers ask for the
// draws of one lottery and know which one they asked for.
struct LotteryDraw {
  std::int64_t issue = 0;
  std::string code;  // the drawn numbers, written as the source writes them
  std::int64_t first_num = 0;
  std::int64_t sum_num = 0;
  std::string direction;  // "单" or "双" by the first number, as the caller stored it
  std::string draw_time;  // "%Y-%m-%d %H:%M:%S" local time, as the source gives it
  std::int64_t create_time = 0;

  friend bool operator==(const LotteryDraw&, const LotteryDraw&) = default;
};

namespace store {

// ---- Lottery draws ----

// Stores a draw as given (nothing trimmed or checked), with `create_time`
// now. True when it was new; false when that lottery already had the issue,
// whose stored row is then left exactly as it was.
[[nodiscard]] Result<bool> insert_draw(Database& db, std::uint32_t lot_code, std::int64_t issue, std::string_view code,
                                       std::int64_t first_num, std::int64_t sum_num, std::string_view direction,
                                       std::string_view draw_time);

// Stores each of `draws` as insert_draw does (their `create_time` is not
// read: it is now), all in one transaction: either every new one is stored
// or, on a failure, none. Answers how many were new.
[[nodiscard]] Result<std::size_t> insert_draws(Database& db, std::uint32_t lot_code, const std::vector<LotteryDraw>& draws);

// The newest draws of one lottery (`lot_code` 0: of every lottery, mixed),
// by `draw_time` text descending, then highest issue first. `limit` is
// clamped to 1..500.
[[nodiscard]] Result<std::vector<LotteryDraw>> list_draws(Database& db, std::int64_t lot_code, std::int64_t limit);

// The stored draw of `issue` of lottery `lot_code`; none when it is not
// stored.
[[nodiscard]] Result<std::optional<LotteryDraw>> find_draw(Database& db, std::int64_t lot_code, std::int64_t issue);

}  // namespace store

}  // namespace zelk
