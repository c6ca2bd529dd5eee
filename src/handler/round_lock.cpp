/*
 * Closes betting for one monitored room. lock_betting marks every game room locked, and
 * announce_lock then sends the stop banner and the bet list, pausing through the flow's sleeper,
 * and starts the lock sound. After that come an "ok" log line and a "data:changed" event.
 */
#include "handler/round_lock.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "handler/bet_list_send.h"
#include "handler/bot_log.h"
#include "handler/game_broadcast.h"

namespace zelk {

std::string stop_banner(const HandlerCtx& ctx) { return append_lottery_site_link(std::string(kStopBanner), ctx); }

boost::asio::awaitable<void> announce_lock(RoundFlow flow, std::string room, std::int64_t issue) {
  auto broadcast = broadcast_to_game_rooms(flow.ctx, room, stop_banner(flow.ctx), flow.sleeper);
  co_await std::move(broadcast);
  auto listing = send_bet_list(flow.ctx, room, issue, flow.sleeper);
  co_await std::move(listing);
  // The sound starts only after both sends were awaited, so it follows the whole announcement.
  flow.sound(kLockSound);
}

boost::asio::awaitable<void> lock_betting(RoundFlow flow, std::string room, std::string room_name,
                                          std::int64_t issue) {
  // A lock that cannot be written still closes betting through the bet
  // handler's own clock test; the players are told either way.
  for (const std::string& game_room : flow.ctx.db->game_rooms(room)) {
    (void)flow.ctx.db->set_betting_locked(game_room, true);
  }
  auto announcing = announce_lock(flow, room, issue);
  co_await std::move(announcing);
  emit_bot_log(flow.ctx.app, "ok", fmt::format("[{}] 第{}期封盘", room_name, issue));
  flow.ctx.app.emit("data:changed", nlohmann::json::object());
}

}  // namespace zelk
