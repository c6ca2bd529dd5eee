#include "handler/rounds/round_lock.h"

#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "handler/rounds/bet_list_send.h"
#include "handler/rounds/reminder_register.h"
#include "handler/bot_log.h"
#include "runtime/sleeper.h"

namespace zelk {

namespace {

// kStopBanner with the lottery-site link appended.
std::string stop_banner(const HandlerCtx& ctx) { return append_lottery_site_link(std::string(kStopBanner), ctx); }

}  // namespace

boost::asio::awaitable<void> announce_lock(RoundFlow flow, std::string room, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  auto broadcast = queue_broadcast(flow, room, stop_banner(ctx), SendKind::kLockNotice, issue);
  co_await std::move(broadcast);
  // The bets as they stand at the lock: a queue that runs late must not list
  // a round settled meanwhile as empty.
  auto stored = store::round_bets(*ctx.db, room, issue);
  std::vector<GameBet> bets = stored ? std::move(*stored) : std::vector<GameBet>{};
  const std::vector<std::string> rooms = store::game_rooms(*ctx.db, room);
  const bool shared = rooms.size() >= 2;
  for (const std::string& target : rooms) {
    auto queued = queue_send(
        flow, target,
        [ctx, target, issue, bets, shared, sleeper = flow.sleeper, draws = flow.draws]() {
          return send_room_bet_list(ctx, target, issue, bets, shared, sleeper, draws);
        },
        SendTag{SendKind::kBetList, issue, {}});
    co_await std::move(queued);
  }
  flow.sound(kLockSound);
}

boost::asio::awaitable<void> lock_betting(RoundFlow flow, std::string room, std::string room_name,
                                          std::int64_t issue) {
  // A lock that cannot be written still closes betting through the bet
  // handler's own clock test, and is written again at the next call; the
  // players are told either way, once. Closed now: a bet that reached the
  // program before still counts when its turn comes.
  const auto now = flow.clock->steady_now();
  for (const std::string& game_room : store::game_rooms(*flow.ctx.db, room)) {
    (void)store::lock_betting(*flow.ctx.db, game_room, now);
  }
  if (!flow.reminders->first_time_for_round(room, issue, kLockMark)) co_return;
  auto announcing = announce_lock(flow, room, issue);
  co_await std::move(announcing);
  emit_bot_log(flow.ctx.app, "ok", fmt::format("[{}] 第{}期封盘", log_room_name(room_name, room), issue));
  flow.ctx.app.emit("data:changed", nlohmann::json::object());
}

}  // namespace zelk
