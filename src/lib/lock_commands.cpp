#include "lib/lock_commands.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "handler/bot_log.h"
#include "handler/rounds/draw_texts.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/round_card_send.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/round_lock.h"
#include "handler/rounds/trend_send.h"
#include "lib/page_events.h"
#include "platform/app.h"
#include "result_image/bill_text.h"
#include "runtime/sleeper.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace asio = boost::asio;
using std::chrono::milliseconds;

namespace {

// The correction goes out like a settled round: a breath before the card,
// and one between the card and the trend chart.
constexpr milliseconds kBeforeCard{600};
constexpr milliseconds kBeforeTrend{800};

constexpr std::string_view kBadLabel = "点数必须是 1-5，或 6红 / 6白";
// The correction takes a dice face: given to any other room it would settle
// a lottery round against a dice label and send a dice chart to the group.
constexpr std::string_view kNotDiceRoom = "只能修改骰子房的开奖";

// Whether the round's details record the haul as charged; details that do
// not parse count as not charged.
bool haul_charged(const GameRound& round) { return read_round_details(round.detail_json).haul_charged; }

// The draw as the round text names it: the stored draw text, else the
// settled number as a whole number.
std::string draw_label(const GameRound& round) {
  if (!is_blank(round.banker_digits)) return round.banker_digits;
  const double whole = std::trunc(round.banker_amount);
  if (!std::isfinite(whole) || std::fabs(whole) > static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return fmt::format("{:.0f}", whole);
  }
  return fmt::format("{}", static_cast<std::int64_t>(whole));
}

}  // namespace

asio::awaitable<Result<void>> manual_lock_betting(HandlerCtx ctx, std::string room_wxid) {
  if (is_blank(room_wxid)) co_return Error("请先选择群");
  RoundFlow flow = real_round_flow(std::move(ctx));
  auto locking = manual_lock_betting_in(std::move(flow), std::move(room_wxid));
  co_return co_await std::move(locking);
}

asio::awaitable<Result<void>> manual_lock_betting_in(RoundFlow flow, std::string room_wxid) {
  if (is_blank(room_wxid)) co_return Error("请先选择群");
  const std::string room = base_room_id(room_wxid);
  Database& db = *flow.ctx.db;
  auto config = store::get_game_config(db, room);
  // Nothing to close: the page's button only shows the state it read.
  if (!config || config->betting_locked) co_return Result<void>();
  const std::int64_t issue = config->current_issue;
  // Before the lock window only the stored lock refuses bets: without it
  // the banner would tell the players something untrue.
  if (auto locked = store::lock_betting(db, room, flow.clock->steady_now()); !locked) {
    co_return Error(fmt::format("封盘失败：{}", locked.error().to_string()));
  }
  auto announcing = announce_lock(flow, room, issue);
  co_await std::move(announcing);
  emit_bot_log(flow.ctx.app, "ok", fmt::format("[{}] 手动封盘（第{}期）", room, issue));
  emit_data_changed(flow.ctx.app);
  co_return Result<void>();
}

asio::awaitable<Result<void>> edit_last_draw(HandlerCtx ctx, std::string room_wxid, std::string label) {
  RoundFlow flow = real_round_flow(std::move(ctx));
  auto editing = edit_last_draw_in(std::move(flow), std::move(room_wxid), std::move(label));
  co_return co_await std::move(editing);
}

asio::awaitable<Result<void>> edit_last_draw_in(RoundFlow flow, std::string room_wxid, std::string label) {
  if (!is_dice_room(room_wxid)) co_return Error(std::string(kNotDiceRoom));
  const auto dice = parse_dice_label(label);
  if (!dice) co_return Error(std::string(kBadLabel));
  Database& db = *flow.ctx.db;
  auto newest = store::list_rounds(db, room_wxid, 1);
  if (!newest) co_return newest.error();
  if (newest->empty()) co_return Error("暂无可修改的场次");
  const GameRound& last = newest->front();
  auto corrected = store::resettle_round(db, room_wxid, last.round_no, dice->value, dice->label, haul_charged(last));
  if (!corrected) co_return corrected.error();

  if (flow.ctx.wx->is_connected()) {
    auto pause = flow.sleeper->sleep_for(kBeforeCard);
    co_await std::move(pause);
    std::string text = format_dice_round_bill(*corrected, draw_label(*corrected));
    auto card = send_round_card(flow.ctx, base_room_id(room_wxid), std::move(text), *corrected);
    co_await std::move(card);
    auto breath = flow.sleeper->sleep_for(kBeforeTrend);
    co_await std::move(breath);
    auto trend = send_dice_trend(flow.ctx, room_wxid);
    co_await std::move(trend);
  }
  const std::int64_t issue = corrected->display_issue < 1 ? 1 : corrected->display_issue;
  emit_bot_log(flow.ctx.app, "ok", fmt::format("已改第{}期开奖为 {}，已重发账单", issue, dice->label));
  emit_data_changed(flow.ctx.app);
  co_return Result<void>();
}

}  // namespace zelk
