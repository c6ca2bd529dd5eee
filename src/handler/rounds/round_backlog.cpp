#include "handler/rounds/round_backlog.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/lottery_draws.h"
#include "db/missed_rounds.h"
#include "db/monitor_rooms.h"
#include "db/rounds.h"
#include "db/settlement.h"
#include "game/round_rules.h"
#include "handler/bot_log.h"
#include "handler/rounds/given_back.h"
#include "handler/rounds/late_bets.h"
#include "handler/rounds/round_announce.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "lottery/draw_history.h"
#include "util/text.h"

namespace zelk {

namespace {

// A stored draw without numbers decides nothing.
std::optional<LotteryDraw> usable_draw(Database& db, std::uint32_t lot_code, std::int64_t issue) {
  auto found = store::find_draw(db, lot_code, issue);
  if (!found || !*found || !is_drawn_code((*found)->code)) return std::nullopt;
  return **found;
}

// The draw `issue` of the lottery of `source` from the store; when it is not
// stored, the history of today and yesterday is fetched and stored first,
// once per catch-up (`fetched`).
boost::asio::awaitable<std::optional<LotteryDraw>> stored_or_fetched_draw(RoundFlow flow, LotterySource source,
                                                                          std::int64_t issue, bool& fetched) {
  const HandlerCtx& ctx = flow.ctx;
  std::optional<LotteryDraw> draw = usable_draw(*ctx.db, source.code, issue);
  if (draw || fetched) co_return draw;
  fetched = true;
  auto backfill = backfill_recent_draws(ctx.app, ctx.db, ctx.lottery, source, flow_now_secs(flow));
  co_await std::move(backfill);
  co_return usable_draw(*ctx.db, source.code, issue);
}

// A stored draw as the state of a newest draw, for its draw text.
LotteryState state_of_draw(const LotteryDraw& draw) {
  LotteryState state;
  state.pre_draw_issue = draw.issue;
  state.pre_draw_code = draw.code;
  state.pre_draw_time = draw.draw_time;
  state.first_num = draw.first_num;
  state.sum_num = draw.sum_num;
  return state;
}

enum class WhyGivenBack { kDrawMissing, kLotteryChanged };

// Refunds the open round `issue` of `room`'s game and tells its rooms, or
// logs why it could not: a round that can no longer be settled gives every
// stake back.
boost::asio::awaitable<void> give_back_open_round(RoundFlow flow, MonitorRoom room, std::int64_t issue,
                                                  WhyGivenBack why) {
  const HandlerCtx& ctx = flow.ctx;
  // Each line names its room, and why the round was given back.
  const std::string shown = log_room_name(room.room_name, room.room_wxid);
  const std::string round = why == WhyGivenBack::kDrawMissing ? fmt::format("第{}期开奖结果缺失，", issue)
                                                               : fmt::format("彩种已切换，第{}期", issue);
  auto refunded = refund_open_round(*ctx.db, room.room_wxid, issue);
  if (!refunded) {
    emit_bot_log(ctx.app, "error",
                 fmt::format("[{}] {}退回下注失败: {}", shown, round, refunded.error().to_string()));
    co_return;
  }
  emit_bot_log(ctx.app, "warn", fmt::format("[{}] {}未结算的下注已退回（共{:.0f}）", shown, round, *refunded));
  auto telling = tell_given_back(flow, store::game_rooms(*ctx.db, room.room_wxid), issue, *refunded);
  co_await std::move(telling);
}

// "第{first}期未取到开奖，已跳过", or "第{first}–{last}期…" for several.
std::string skipped_issues_text(std::int64_t first, std::int64_t last) {
  if (first == last) return fmt::format("第{}期未取到开奖，已跳过", first);
  return fmt::format("第{}–{}期未取到开奖，已跳过", first, last);
}

}  // namespace

boost::asio::awaitable<void> settle_missed_rounds(RoundFlow flow, LotterySource source, std::vector<MonitorRoom> rooms,
                                                  std::int64_t newest_issue) {
  const HandlerCtx& ctx = flow.ctx;
  bool fetched = false;
  std::set<std::pair<std::int64_t, std::int64_t>> skipped;  // issues no round was run for, first to last
  for (const MonitorRoom& room : rooms) {
    auto config = store::get_game_config(*ctx.db, room.room_wxid);
    if (!config || config->kind() == GameKind::kDice || !config->enabled) continue;
    auto missed = open_rounds_before(*ctx.db, room.room_wxid, newest_issue);
    // Unreadable now: the next draw looks again.
    if (!missed) continue;
    for (const std::int64_t issue : *missed) {
      auto finding = stored_or_fetched_draw(flow, source, issue, fetched);
      std::optional<LotteryDraw> draw = co_await std::move(finding);
      if (!draw) {
        auto giving = give_back_open_round(flow, room, issue, WhyGivenBack::kDrawMissing);
        co_await std::move(giving);
        continue;
      }
      const std::int64_t number =
          judge_source_draw(draw->code, draw->first_num, draw->sum_num, draw_mode(config->sum_mode)).number;
      // Its bets that came after it are given back as on any settlement; when
      // it came out is read on the site's clock as the newest state knows it.
      const auto drawn = ctx.lottery ? drawn_at(ctx.lottery->state(), draw->draw_time) : std::nullopt;
      auto settled = store::settle_drawn_round(*ctx.db, room.room_wxid, issue, number, draw->code, draw->draw_time,
                                               config->sum_mode, drawn);
      if (!settled) {
        emit_bot_log(ctx.app, "error", fmt::format("结算失败: {}", settled.error().to_string()));
        continue;
      }
      tell_voided_bets(ctx, room.room_wxid, settled->voided);
      if (!settled->round) continue;
      auto announcing = announce_round_results(flow, room.room_wxid, std::move(*settled->round));
      co_await std::move(announcing);
    }

    // The issue the game was on when the draws stopped coming. With bets it
    // was settled above; locked without bets its players still wait for its
    // result, which is told (its trend comes with the newest draw's).
    const std::int64_t waited = config->current_issue;
    if (waited <= 0 || waited >= newest_issue) continue;
    std::int64_t skipped_from = waited + 1;
    if (std::find(missed->begin(), missed->end(), waited) == missed->end()) {
      std::optional<LotteryDraw> draw;
      if (config->betting_locked) {
        auto finding = stored_or_fetched_draw(flow, source, waited, fetched);
        draw = co_await std::move(finding);
      }
      if (draw) {
        HeardBefore trend_later;
        for (const std::string& game_room : store::game_rooms(*ctx.db, room.room_wxid)) {
          trend_later.emplace(game_room, ToldBefore{.trend = true});
        }
        auto telling = announce_draw(flow, room.room_wxid, state_of_draw(*draw), config->sum_mode, trend_later);
        co_await std::move(telling);
      } else {
        skipped_from = waited;
      }
    }
    if (skipped_from < newest_issue) skipped.emplace(skipped_from, newest_issue - 1);
  }
  // The operator hears which issues went by without a round.
  for (const auto& [first, last] : skipped) emit_bot_log(ctx.app, "warn", skipped_issues_text(first, last));
}

boost::asio::awaitable<void> leave_old_lottery(RoundFlow flow, std::vector<MonitorRoom> rooms,
                                               std::int64_t open_issue) {
  const HandlerCtx& ctx = flow.ctx;
  for (const MonitorRoom& room : rooms) {
    auto config = store::get_game_config(*ctx.db, room.room_wxid);
    if (!config || config->kind() == GameKind::kDice) continue;
    if (open_issue > 0) {
      for (const std::string& game_room : store::game_rooms(*ctx.db, room.room_wxid)) {
        (void)store::set_current_issue(*ctx.db, game_room, open_issue);
        flow.told->lower_below(*ctx.db, ctx.app, game_room, open_issue);
      }
    }
    auto open = open_rounds_before(*ctx.db, room.room_wxid, std::numeric_limits<std::int64_t>::max());
    if (!open) continue;
    for (const std::int64_t issue : *open) {
      auto giving = give_back_open_round(flow, room, issue, WhyGivenBack::kLotteryChanged);
      co_await std::move(giving);
    }
  }
}

}  // namespace zelk
