#pragma once

#include <cstdint>
#include <string>

namespace zelk {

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

}  // namespace zelk
