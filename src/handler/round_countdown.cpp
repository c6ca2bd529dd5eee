/*
 * Runs the countdown part of each tick. run_round_timing walks the monitored rooms and keeps their
 * game rooms on the current issue. It asks the shared ReminderRegister so that each reminder mark
 * goes out once per room and issue, and then lets lock_betting close the round. The register keys
 * an entry by room and mark and stores the last issue, so a new issue just overwrites that entry.
 */
#include "handler/round_countdown.h"

#include <limits>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "handler/bot_log.h"
#include "handler/game_broadcast.h"
#include "handler/round_lock.h"
#include "handler/round_timing.h"
#include "util/saturating.h"

namespace zelk {

namespace {

}  // namespace

bool ReminderRegister::first_time_for_round(std::string_view room_wxid, std::int64_t issue, std::int64_t mark) {
  std::string key = fmt::format("{}|{}", room_wxid, mark);
  std::lock_guard hold(mu_);
  // try_emplace inserts only a new key. For room R and mark 20: issue 100 gives true, 100 again
  // gives false, and 101 overwrites the entry and gives true.
  auto [it, added] = sent_.try_emplace(std::move(key), issue);
  if (added) return true;
  if (it->second == issue) return false;
  it->second = issue;
  return true;
}

std::shared_ptr<ReminderRegister> process_reminders() {
  // A function-local static is created once even under concurrent first calls, and every caller
  // shares it.
  static const auto reminders = std::make_shared<ReminderRegister>();  // lives until the process ends
  return reminders;
}

boost::asio::awaitable<void> run_round_timing(RoundFlow flow, LotteryState state, std::vector<MonitorRoom> rooms) {
  const HandlerCtx& ctx = flow.ctx;
  const std::int64_t s_draw = secs_until(state.draw_time, flow_now_secs(flow));
  for (const MonitorRoom& room : rooms) {
    auto config = ctx.db->get_game_config(room.room_wxid);
    // A configuration that cannot be read now is read again at the next tick.
    if (!config || config->mode == "dice") continue;
    // Every game follows the lottery, also while switched off, so that it
    // opens at the right issue when switched on.
    for (const std::string& game_room : ctx.db->game_rooms(room.room_wxid)) {
      (void)ctx.db->set_current_issue(game_room, state.draw_issue);
    }

    const std::int64_t lead = lock_lead_secs(ctx, config->lock_before_sec);
    // This is the time left until the lock: a draw 95 s away with a 60 s lead leaves 35.
    const std::int64_t s_lock = saturating_sub(s_draw, lead);
    const bool counting = config->enabled && config->lock_before_sec > 0 && !config->betting_locked;
    if (!counting) continue;

    if (s_lock > 0 && can_send_to_groups(ctx)) {
      for (const std::int64_t mark : kReminderMarks) {
        // With s_lock 25, only mark 30 is due. A later tick at 15 finds 30 already recorded and
        // sends 20. A start at 5 sends 30, 20 and 10 in one tick.
        if (s_lock > mark || !flow.reminders->first_time_for_round(room.room_wxid, state.draw_issue, mark)) continue;
        std::string text = fmt::format("🟡还有{}秒封盘——下注快一点🟡", mark);
        auto broadcast = broadcast_to_game_rooms(ctx, room.room_wxid, std::move(text), flow.sleeper);
        co_await std::move(broadcast);
        emit_bot_log(ctx.app, "ok", fmt::format("[{}] 第{}期封盘前{}秒提醒", room.room_name, state.draw_issue, mark));
      }
    }
    // Once betting_locked is stored, the counting test above skips the room on later ticks, so the
    // lock is not repeated. A draw already past (negative) never locks.
    if (s_draw >= 0 && s_draw <= lead) {
      auto locking = lock_betting(flow, room.room_wxid, room.room_name, state.draw_issue);
      co_await std::move(locking);
    }
  }
}

}  // namespace zelk
