#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "game/round_rules.h"
#include "lottery/lottery_client.h"
#include "util/error.h"

namespace zelk {

// One draw as a lottery source delivered it.
struct FetchedDraw {
  std::string code;       // the drawn numbers as written (not trimmed)
  std::string direction;  // "单" when first_num is odd and not negative, else "双"
  std::string draw_time;  // as written
  std::int64_t issue = 0;
  std::int64_t first_num = 0;
  std::int64_t sum_num = 0;

  friend bool operator==(const FetchedDraw&, const FetchedDraw&) = default;
};

// The most draws one answer gives: more than a day holds even at one draw
// every 30 seconds. An answer with more gives its newest ones; the rest is
// never held in memory.
inline constexpr std::size_t kMaxFetchedDraws = 3000;

// The draw history of one day from the source, newest issue first (at most
// kMaxFetchedDraws, the newest): one GET
// in the form of the source's category (28: GetHistoryList with the access
// token; 5: get28HistoryList; any other: queryHistoryList for `date`, a local
// "%Y-%m-%d"). Stores nothing. Failure texts are the operator's (the access
// token never appears in them): a refused status and an answer that is no
// JSON name the request that got it ("queryHistoryList status: GET
// http://…/api/ssc/queryHistoryList/2/2024-03-10: 对方应答 HTTP 500（Internal
// Server Error）", "parse queryHistoryList json: GET http://…: 应答不是有效的
// JSON（第 1 字节）"), as the HTTP client's own failures do.
//
// The first form reads the client's current source; the second uses the
// given snapshot, for callers that must keep one source across several
// requests. Either way the token is copied once before the request.
boost::asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                            std::string date);
boost::asio::awaitable<Result<std::vector<FetchedDraw>>> fetch_draw_history(std::shared_ptr<LotteryClient> client,
                                                                            LotterySource source, std::string date);

// One history answer: its draws (as fetch_draw_history gives them) and the
// Date header it came with ("" when none).
struct DrawHistoryAnswer {
  std::vector<FetchedDraw> draws;
  std::string date;
};
boost::asio::awaitable<Result<DrawHistoryAnswer>> fetch_draw_answer(std::shared_ptr<LotteryClient> client,
                                                                   LotterySource source, std::string date);

// A draw's code is read by the round's rules (is_drawn_code, first_number,
// sum_numbers in game/round_rules.h).

// The parity word of the first number (parity_word), as a draw stores it.
std::string draw_direction(std::int64_t first_num);

// Largest issue first; equal issues keep their order.
void sort_draws_by_issue_desc(std::vector<FetchedDraw>& draws);

}  // namespace zelk
