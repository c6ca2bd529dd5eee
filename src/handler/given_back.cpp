/*
 * Announces that an issue's open bets were returned, formatting one line and passing it to
 * broadcast_to_game_rooms.
 */
#include "handler/given_back.h"

#include <fmt/format.h>

#include "handler/game_broadcast.h"
#include "handler/round_flow.h"
#include "runtime/sleeper.h"

namespace zelk {

std::string given_back_text(std::int64_t issue, double points) {
  return fmt::format("第{}期未结算的下注已退回（共{:.0f}分）", issue, points);
}

boost::asio::awaitable<void> announce_given_back(HandlerCtx ctx, std::string room, std::int64_t issue, double points,
                                                 std::shared_ptr<Sleeper> sleeper) {
  // A total that is NaN or not positive sends nothing.
  if (!(points > 0) || !can_send_to_groups(ctx)) co_return;
  std::string text = given_back_text(issue, points);
  auto broadcast = broadcast_to_game_rooms(std::move(ctx), std::move(room), std::move(text), std::move(sleeper));
  co_await std::move(broadcast);
}

}  // namespace zelk
