#include "handler/rounds/late_bets.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "handler/bot_log.h"
#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "util/time.h"

namespace zelk {

void void_bets_after_draw(const HandlerCtx& ctx, const std::string& room, const LotteryState& state) {
  const auto drawn = drawn_at(state);
  if (!drawn) return;  // nobody knows when it came out: the lock alone held
  // Sites write a draw's time to the second it came out in, so the draw is
  // no earlier than the written second's start. A bet inside that second may
  // have come after the result: no bet may go on a known result, so it is
  // late too.
  auto voided = store::void_bets_arrived_after(*ctx.db, room, state.pre_draw_issue, *drawn, now_ts());
  if (!voided) {
    emit_bot_log(ctx.app, "error", fmt::format("开奖后落子作废失败: {}", voided.error().to_string()));
    return;
  }
  for (const VoidedStake& stake : *voided) {
    const std::string name = display_name(stake.player_name, stake.player_wxid);
    ctx.voids->push(room, VoidedBet{name, stake.direction, stake.amount});
    emit_bot_log(ctx.app, "warn", fmt::format("封盘后落子作废：{} {}{:.0f}", name, stake.direction, stake.amount));
  }
  if (!voided->empty()) ctx.app.emit("data:changed", nlohmann::json::object());
}

}  // namespace zelk
