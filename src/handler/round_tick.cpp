#include "handler/round_tick.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/settlement.h"
#include "handler/bot_log.h"
#include "lottery/draw_history.h"
#include "runtime/semaphore.h"
#include "handler/round_announce.h"
#include "handler/round_backlog.h"
#include "handler/round_countdown.h"
#include "handler/round_rooms.h"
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

// One room of the settlement pass: its round of the draw, its announcement,
// and the opening of the next issue in every room of its game.
boost::asio::awaitable<void> settle_room(RoundFlow flow, MonitorRoom room, LotteryState state) {
  const HandlerCtx& ctx = flow.ctx;
  auto config = ctx.db->get_game_config(room.room_wxid);
  // Skipped this time; the next draw finds the room again.
  if (!config || config->mode == "dice") co_return;

  if (config->enabled) {
    const std::int64_t number = config->sum_mode ? state.sum_num : state.first_num;
    auto settled = ctx.db->settle_round(room.room_wxid, state.pre_draw_issue, number, state.pre_draw_code,
                                        state.pre_draw_time, config->sum_mode);
    if (!settled) {
      emit_bot_log(ctx.app, "error", fmt::format("结算失败: {}", settled.error().to_string()));
    } else if (!*settled) {
      auto announcing = announce_draw(flow, room.room_wxid, state, config->sum_mode);
      co_await std::move(announcing);
    } else {
      auto announcing = announce_settled_round(flow, room.room_wxid, std::move(**settled), config->sum_mode);
      co_await std::move(announcing);
    }
  }

  // Whatever the outcome, betting opens on the next issue.
  for (const std::string& game_room : ctx.db->game_rooms(room.room_wxid)) {
    (void)ctx.db->set_current_issue(game_room, state.draw_issue);
    (void)ctx.db->set_betting_locked(game_room, false);
  }
  if (config->enabled) {
    auto opening =
        queue_broadcast(flow, room.room_wxid, std::string(kBettingOpens), SendKind::kOpening, state.draw_issue);
    co_await std::move(opening);
  }
}

}  // namespace

std::string draw_direction_word(const LotteryState& state) {
  if (!is_drawn_code(state.pre_draw_code)) return {};
  return state.first_num % 2 == 1 ? "单" : "双";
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
  const bool settling_draw = drawn && state.pre_draw_issue > settled_cursor;
  if (settling_draw) {
    auto catching_up = settle_missed_rounds(flow, rooms, state.pre_draw_issue);
    co_await std::move(catching_up);
  }
  // From here on the rooms' issue and lock change: the round clock waits
  // (the catch-up above may wait on the lottery site, so it runs before).
  std::optional<Permit> step;
  if (flow.steps) step = co_await flow.steps->acquire();
  if (settling_draw) {
    for (const MonitorRoom& room : rooms) {
      auto settling = settle_room(flow, room, state);
      co_await std::move(settling);
    }
    cursor = state.pre_draw_issue;
    ctx.app.emit("data:changed", nlohmann::json::object());
  }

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
