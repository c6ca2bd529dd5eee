/*
 * Builds a room's late bets into one text and posts it after a draw. The bets are taken from the
 * void store before the send check, so they leave the store either way.
 */
#include "handler/rounds/void_announce.h"

#include <fmt/format.h>

#include "handler/rounds/round_flow.h"
#include "handler/sends/send_paths.h"
#include "handler/rounds/void_store.h"

namespace zelk {

std::string voided_bets_text(std::int64_t issue, const std::vector<VoidedBet>& bets) {
  if (bets.empty()) return {};
  std::string text = fmt::format("第{}期封盘后落子，本期作废如下：", issue);
  // {:.0f} prints the amount with no decimals, rounded: 12.6 shows as 13.
  for (const VoidedBet& bet : bets) text += fmt::format("\n【{}】{}{:.0f} ❌", bet.player_name, bet.direction, bet.amount);
  return text;
}

boost::asio::awaitable<void> announce_voided_bets(HandlerCtx ctx, std::string room, std::int64_t issue) {
  const std::vector<VoidedBet> bets = ctx.voids->take(room);
  if (bets.empty()) co_return;
  // Taken but not posted: a later draw must not list these under its issue.
  if (!can_send_to_groups(ctx)) co_return;
  auto send = send_room_text(ctx, room, voided_bets_text(issue, bets));
  co_await std::move(send);
}

}  // namespace zelk
