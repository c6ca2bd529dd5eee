#include "handler/rounds/given_back.h"

#include <fmt/format.h>

namespace zelk {

std::string given_back_text(std::int64_t issue, double points) {
  // `{:.0f}` rounds to a whole number: 150.6 points show as 151.
  return fmt::format("第{}期未结算的下注已退回（共{:.0f}分）", issue, points);
}

boost::asio::awaitable<void> tell_given_back(RoundFlow flow, std::vector<std::string> rooms, std::int64_t issue,
                                             double points) {
  // `!(points > 0)` also rejects zero, negatives and NaN, so no notice is posted when nothing was
  // given back.
  if (!(points > 0) || !can_send_to_groups(flow.ctx)) co_return;
  auto broadcast =
      queue_broadcast_to(std::move(flow), std::move(rooms), given_back_text(issue, points), SendKind::kGivenBack, issue);
  co_await std::move(broadcast);
}

}  // namespace zelk
