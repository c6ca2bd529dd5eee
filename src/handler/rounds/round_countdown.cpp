#include "handler/rounds/round_countdown.h"

#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/monitor_rooms.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/rounds/game_broadcast.h"
#include "handler/rounds/round_lock.h"
#include "handler/rounds/round_rooms.h"
#include "handler/rounds/round_telling.h"
#include "handler/rounds/round_timing.h"
#include "runtime/semaphore.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"
#include "util/saturating.h"

namespace zelk {

namespace {

enum class IssueFollow { kFollow, kAsStored };

// The countdown and the lock of `state.draw_issue` of the lottery of
// `source`. kFollow first moves every game room to that issue (a tick);
// kAsStored leaves the rooms as they are and counts only those already on it
// (the round clock).
boost::asio::awaitable<void> count_down(RoundFlow flow, LotterySource source, LotteryState state,
                                        std::vector<MonitorRoom> rooms, IssueFollow follow) {
  const HandlerCtx& ctx = flow.ctx;
  const std::int64_t s_draw = secs_until_draw(state, flow_now_secs(flow), flow.clock->steady_now());
  // The lottery's stored lead, read once for the rooms of this pass, when
  // the first room that counts needs it; a value out of range is told once.
  std::optional<StoredLockLead> stored_lead;
  for (const MonitorRoom& room : rooms) {
    auto config = store::get_game_config(*ctx.db, room.room_wxid);
    // A configuration that cannot be read now is read again at the next tick.
    if (!config || config->kind() == GameKind::kDice) continue;
    if (follow == IssueFollow::kFollow && config->enabled && config->current_issue > 0 &&
        config->current_issue != state.draw_issue) {
      // A game on left behind (its opening could not be written): moved on
      // unlocked in one write, as a draw opens it, never still locked for
      // the issue before; the lock below closes it in its own time.
      if (store::open_issue(*ctx.db, store::game_rooms(*ctx.db, room.room_wxid), state.draw_issue, std::nullopt,
                            flow.between_opening_writes)) {
        config->current_issue = state.draw_issue;
        config->betting_locked = false;
      }
    } else if (follow == IssueFollow::kFollow) {
      // Every game follows the lottery, also while switched off, so that it
      // opens at the right issue when switched on.
      for (const std::string& game_room : store::game_rooms(*ctx.db, room.room_wxid)) {
        (void)store::set_current_issue(*ctx.db, game_room, state.draw_issue);
      }
    } else if (config->current_issue != state.draw_issue) {
      continue;  // the room still names an earlier issue: its draw is the tick's to settle
    }

    if (!stored_lead) {
      stored_lead = store::read_lottery_lock_lead(*ctx.db, source.code);
      if (auto report = stored_lock_lead_report(*stored_lead, source, config->lock_before_sec)) {
        emit_bot_log(ctx.app, "warn", *report);
      }
    }
    const std::int64_t lead = lock_lead_secs(*stored_lead, source, config->lock_before_sec);
    const std::int64_t s_lock = saturating_sub(s_draw, lead);
    const bool counting = config->enabled && config->lock_before_sec > 0 && !config->betting_locked;
    if (!counting) continue;

    if (s_lock > 0 && can_send_to_groups(ctx)) {
      for (const std::int64_t mark : kReminderMarks) {
        if (s_lock > mark || !flow.reminders->first_time_for_round(room.room_wxid, state.draw_issue, mark)) continue;
        std::string text = fmt::format("🟡还有{}秒封盘——下注快一点🟡", mark);
        auto broadcast = queue_broadcast(flow, room.room_wxid, std::move(text), SendKind::kReminder, state.draw_issue);
        co_await std::move(broadcast);
        emit_bot_log(ctx.app, "ok",
                     fmt::format("[{}] 第{}期封盘前{}秒提醒", log_room_name(room.room_name, room.room_wxid),
                                 state.draw_issue, mark));
      }
    }
    if (!draw_takes_bets(s_draw, lead)) {
      auto locking = lock_betting(flow, room.room_wxid, room.room_name, state.draw_issue);
      co_await std::move(locking);
    }
  }
}

}  // namespace

boost::asio::awaitable<void> run_round_timing(RoundFlow flow, LotterySource source, LotteryState state,
                                              std::vector<MonitorRoom> rooms) {
  auto counting =
      count_down(std::move(flow), std::move(source), std::move(state), std::move(rooms), IssueFollow::kFollow);
  co_await std::move(counting);
}

boost::asio::awaitable<void> round_clock_pass(RoundFlow flow) {
  // The groups reachable again (the operator connected, the chat client
  // came back): what waits to be told goes now, not at the next draw.
  auto telling = tell_once_reachable(flow);
  co_await std::move(telling);
  const LotteryClient& lottery = *flow.ctx.lottery;
  const LotterySource source = lottery.source();
  const LotteryState state = lottery.state();
  // Before the lottery's first answer no issue is open (bets are refused);
  // a switch meanwhile leaves the state to the lottery's next answer.
  if (state.draw_issue <= 0 || lottery.source().code != source.code) co_return;
  std::optional<Permit> step;
  if (flow.steps) step = co_await flow.steps->acquire();
  auto counting = count_down(flow, source, state, round_flow_rooms(*flow.ctx.db), IssueFollow::kAsStored);
  co_await std::move(counting);
}

namespace {

// A pass every kRoundClockStep on the flow's sleeper until `stop` fires (for
// ever without one); what escapes a pass is logged ("error").
boost::asio::awaitable<void> run_round_clock(RoundFlow flow, std::optional<StopToken> stop) {
  while (!stop || !stop->fired()) {
    std::string escaped;
    try {
      auto pass = round_clock_pass(flow);
      co_await std::move(pass);
    } catch (...) {
      escaped = current_exception_text();
    }
    if (!escaped.empty()) emit_bot_log(flow.ctx.app, "error", fmt::format("封盘计时出错: {}", escaped));
    co_await flow.sleeper->sleep_for(kRoundClockStep);
  }
}

}  // namespace

void start_round_clock(RoundFlow flow) {
  App app = flow.ctx.app;
  app.spawn("round clock", [flow = std::move(flow)]() { return run_round_clock(flow, std::nullopt); });
}

}  // namespace zelk
