/*
 * For each bet voided by a settlement, stores it under the room for the later list and logs an
 * operator warning. The page is then notified once for the whole batch.
 */
#include "handler/rounds/late_bets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "handler/bot_log.h"
#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/void_store.h"

namespace zelk {

void tell_voided_bets(const HandlerCtx& ctx, const std::string& room, const std::vector<VoidedStake>& voided) {
  for (const VoidedStake& stake : voided) {
    // The shown name comes from display_name of the stake's stored name and wxid.
    const std::string name = display_name(stake.player_name, stake.player_wxid);
    ctx.voids->push(room, VoidedBet{name, stake.direction, stake.amount});
    emit_bot_log(ctx.app, "warn", fmt::format("封盘后落子作废：{} {}{:.0f}", name, stake.direction, stake.amount));
  }
  // One event covers the whole batch, and an empty batch sends none.
  if (!voided.empty()) ctx.app.emit("data:changed", nlohmann::json::object());
}

}  // namespace zelk
