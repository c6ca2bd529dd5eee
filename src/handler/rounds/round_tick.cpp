#include "handler/rounds/round_tick.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/settlement.h"
#include "game/round_rules.h"
#include "handler/bot_log.h"
#include "lottery/draw_history.h"
#include "runtime/semaphore.h"
#include "handler/rounds/round_announce.h"
#include "handler/rounds/round_backlog.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_rooms.h"
#include "handler/rounds/round_timing.h"
#include "util/text.h"

namespace zelk {

namespace {

constexpr std::string_view kBettingOpens = "🟢 开始下注🟢";

void emit_draw(const App& app, const LotteryState& state) {
  const nlohmann::json payload = {
      {"direction", draw_direction_word(state)},  {"draw_issue", state.draw_issue},
      {"draw_time", state.draw_time},             {"first_num", state.first_num},
      {"pre_draw_code", state.pre_draw_code},     {"pre_draw_issue", state.pre_draw_issue},
  };
  app.emit("lottery:draw", payload);
}

// Whether a bet on the state's next issue would be taken now by the clock:
// before its draw time and, where the room locks, before its lock lead. A
// draw time that cannot be read says nothing against it.
bool next_takes_bets(const RoundFlow& flow, const GameConfig& config, const LotteryState& state) {
  const std::int64_t s_next = secs_until(state.draw_time, flow_now_secs(flow));
  if (s_next < 0) return false;
  return config.lock_before_sec <= 0 || s_next > lock_lead_secs(flow.ctx, config.lock_before_sec);
}

// One room of a tick that has a draw or a placeholder newer than the
// cursor: its round of the draw and its announcement, and the opening of
// the next issue in every room of its game, as plan_room_tick decides.
// Answers whether it opened the next issue.
boost::asio::awaitable<bool> run_room(RoundFlow flow, MonitorRoom room, LotteryState state, std::int64_t cursor) {
  const HandlerCtx& ctx = flow.ctx;
  auto config = ctx.db->get_game_config(room.room_wxid);
  // Skipped this time; the next draw finds the room again.
  if (!config || config->kind() == GameKind::kDice) co_return false;
  const RoomTickPlan plan = plan_room_tick(RoomTickFacts{.room_issue = config->current_issue,
                                                         .newest = state.pre_draw_issue,
                                                         .next = state.draw_issue,
                                                         .drawn = is_drawn_code(state.pre_draw_code),
                                                         .unsettled = state.pre_draw_issue > cursor,
                                                         .resumed = cursor == 0,
                                                         .game_on = config->enabled,
                                                         .next_takes_bets = next_takes_bets(flow, *config, state)});

  if (plan.settle) {
    const std::int64_t number = config->sum_mode ? state.sum_num : state.first_num;
    auto settled = ctx.db->settle_round(room.room_wxid, state.pre_draw_issue, number, state.pre_draw_code,
                                        state.pre_draw_time, config->sum_mode);
    if (!settled) {
      emit_bot_log(ctx.app, "error", fmt::format("结算失败: {}", settled.error().to_string()));
    } else if (!*settled) {
      if (plan.tell_draw) {
        auto announcing = announce_draw(flow, room.room_wxid, state, config->sum_mode);
        co_await std::move(announcing);
      }
    } else {
      auto announcing = announce_settled_round(flow, room.room_wxid, std::move(**settled), config->sum_mode);
      co_await std::move(announcing);
    }
  }

  if (plan.open_next) {
    // Whatever the outcome of the settlement: the lock belonged to the issue left behind.
    for (const std::string& game_room : ctx.db->game_rooms(room.room_wxid)) {
      (void)ctx.db->set_current_issue(game_room, state.draw_issue);
      (void)ctx.db->set_betting_locked(game_room, false);
    }
  }
  if (plan.tell_opening) {
    auto opening =
        queue_broadcast(flow, room.room_wxid, std::string(kBettingOpens), SendKind::kOpening, state.draw_issue);
    co_await std::move(opening);
  }
  co_return plan.open_next;
}

}  // namespace

RoomTickPlan plan_room_tick(const RoomTickFacts& f) {
  RoomTickPlan plan;
  if (!f.unsettled || f.newest <= 0) return plan;
  const bool on_next = f.room_issue == f.next;
  if (f.drawn) {
    plan.settle = f.game_on;
    plan.tell_draw = plan.settle && !(on_next && f.resumed);
    plan.open_next = !on_next;
  } else {
    // A game that never had an issue waits for a real draw to open.
    plan.open_next = f.room_issue > 0 && f.room_issue <= f.newest;
  }
  plan.tell_opening = plan.open_next && f.game_on && f.next_takes_bets;
  return plan;
}

std::string draw_direction_word(const LotteryState& state) {
  if (!is_drawn_code(state.pre_draw_code)) return {};
  return std::string(parity_word(state.first_num));
}

boost::asio::awaitable<std::int64_t> lottery_round_tick(RoundFlow flow, LotteryState state,
                                                        std::int64_t settled_cursor) {
  const HandlerCtx& ctx = flow.ctx;
  // A code that is not all numbers (blank, "-,-,-") is no draw: nothing to
  // store or settle, the cursor stays.
  const bool drawn = is_drawn_code(state.pre_draw_code);
  if (state.pre_draw_issue > 0 && drawn) {
    // Already stored (the loop hands the same draw in until the next one),
    // or not storable now: the backfill offers it again.
    (void)ctx.db->insert_draw(ctx.lottery->source().code, state.pre_draw_issue, state.pre_draw_code,
                              state.first_num, state.sum_num, draw_direction_word(state), state.pre_draw_time);
  }
  emit_draw(ctx.app, state);

  const std::vector<MonitorRoom> rooms = round_flow_rooms(*ctx.db);
  if (flow.lottery_of_rounds) {
    const std::uint32_t code = ctx.lottery->source().code;
    if (flow.lottery_of_rounds->code != 0 && flow.lottery_of_rounds->code != code) {
      auto leaving = leave_old_lottery(flow, rooms, state.draw_issue);
      co_await std::move(leaving);
    }
    flow.lottery_of_rounds->code = code;
  }
  std::int64_t cursor = settled_cursor;
  const bool unsettled = state.pre_draw_issue > 0 && state.pre_draw_issue > settled_cursor;
  const bool settling_draw = drawn && unsettled;
  if (settling_draw) {
    auto catching_up = settle_missed_rounds(flow, rooms, state.pre_draw_issue);
    co_await std::move(catching_up);
  }
  // From here on the rooms' issue and lock change: the round clock waits
  // (the catch-up above may wait on the lottery site, so it runs before).
  std::optional<Permit> step;
  if (flow.steps) step = co_await flow.steps->acquire();
  bool opened = false;
  if (unsettled) {
    for (const MonitorRoom& room : rooms) {
      auto running = run_room(flow, room, state, settled_cursor);
      opened = co_await std::move(running) || opened;
    }
  }
  if (settling_draw) cursor = state.pre_draw_issue;
  if (settling_draw || opened) ctx.app.emit("data:changed", nlohmann::json::object());

  auto timing = run_round_timing(flow, state, rooms);
  co_await std::move(timing);
  co_return cursor;
}

RoundTick make_round_tick(RoundFlow flow) {
  return [flow = std::move(flow)](LotteryState state, std::int64_t cursor) {
    return lottery_round_tick(flow, std::move(state), cursor);
  };
}

}  // namespace zelk
