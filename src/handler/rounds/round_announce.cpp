#include "handler/rounds/round_announce.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/rounds/bill_send.h"
#include "handler/rounds/draw_texts.h"
#include "handler/rounds/given_back.h"
#include "handler/rounds/round_telling.h"
#include "handler/sends/render_tasks.h"
#include "handler/sends/send_paths.h"
#include "handler/rounds/trend_send.h"
#include "lottery/draw_history.h"
#include "handler/rounds/void_announce.h"
#include "handler/rounds/void_store.h"
#include "result_image/bill_text.h"
#include "result_image/round_rows.h"
#include "runtime/semaphore.h"
#include "runtime/sleeper.h"
#include "util/text.h"

namespace zelk {

namespace {

DrawDisplay display_of(Database& db, const std::string& game_room, bool sum_mode) {
  return draw_display_for(store::play_kind(db, game_room), sum_mode);
}

ToldBefore heard_in(const HeardBefore& heard, const std::string& game_room) {
  const auto found = heard.find(game_room);
  return found == heard.end() ? ToldBefore{} : found->second;
}

// With send_images on: the trend charts of `room` its play kind shows
// (shown_pairs), odd/even first; `before_last_send` (when given) is called
// right before the last of them is handed to the send path.
boost::asio::awaitable<void> send_trend_after_round(HandlerCtx ctx, std::string room, bool sum_mode,
                                                    std::function<void()> before_last_send) {
  auto settings = store::load_settings(*ctx.db);
  if (!settings || !settings->send_images) co_return;
  const ShownPairs shown = shown_pairs(store::play_kind(*ctx.db, room));
  std::vector<bool> charts;  // the big/small flag of each chart, in order
  if (shown.odd_even) charts.push_back(false);
  if (shown.big_small) charts.push_back(true);
  for (std::size_t i = 0; i < charts.size(); ++i) {
    std::function<void()> hook;
    if (i + 1 == charts.size()) hook = before_last_send;
    auto chart = send_trend_chart(ctx, room, sum_mode, charts[i], std::move(hook));
    co_await std::move(chart);
  }
}

// One game room's trend charts of the draw `issue`, marked told once the
// last is handed on, or when there was none to send.
boost::asio::awaitable<void> trend_then_mark(HandlerCtx ctx, std::shared_ptr<ToldMarkWriter> told,
                                             std::string game_room, std::int64_t issue, bool sum_mode) {
  std::shared_ptr<Database> db = ctx.db;
  const App app = ctx.app;
  auto trend = send_trend_after_round(ctx, game_room, sum_mode, [db, app, told, game_room, issue] {
    told->mark(*db, app, game_room, ToldPart::kTrend, issue);
  });
  co_await std::move(trend);
  told->mark(*db, app, game_room, ToldPart::kTrend, issue);
}

// One game room's draw text of `issue`, tried until it goes out and then
// marked told, and its pause.
boost::asio::awaitable<void> draw_text_then_pause(HandlerCtx ctx, std::shared_ptr<SendRetry> retry,
                                                  std::shared_ptr<ToldMarkWriter> told, std::string game_room,
                                                  std::string text, std::int64_t issue,
                                                  std::shared_ptr<Sleeper> sleeper) {
  // Told meanwhile by a telling job queued before this one.
  if (told->marks_of(*ctx.db, game_room).result >= issue) co_return;
  auto send = send_room_text_lasting(ctx, std::move(retry), game_room, std::move(text),
                                     SendTag{SendKind::kDrawResult, issue, {}});
  const bool sent = co_await std::move(send);
  if (sent) told->mark(*ctx.db, ctx.app, game_room, ToldPart::kResult, issue);
  co_await sleeper->sleep_for(kDrawPause);
}

// The trend charts of one game room after the draw of `issue`, queued on
// their own: a chart the next draw's replaces is not sent late.
boost::asio::awaitable<void> queue_trend(RoundFlow flow, std::string game_room, bool sum_mode, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  auto queued = queue_send(
      flow, game_room,
      [ctx, told = flow.told, game_room, sum_mode, issue]() {
        return trend_then_mark(ctx, told, game_room, issue, sum_mode);
      },
      SendTag{SendKind::kTrendChart, issue, {}});
  co_await std::move(queued);
}

// The late bets of `room`, taken now (a later take belongs to a later
// issue) and queued as their list under `issue`; as announce_voided_bets.
boost::asio::awaitable<void> queue_voided_bets(RoundFlow flow, std::string room, std::int64_t issue) {
  const HandlerCtx& ctx = flow.ctx;
  const std::vector<VoidedBet> bets = ctx.voids->take(room);
  // Taken but not posted: a later draw must not list these under its issue.
  if (bets.empty() || !can_send_to_groups(ctx)) co_return;
  std::string text = voided_bets_text(issue, bets);
  const SendTag tag{SendKind::kVoidedBets, issue, {}};
  auto queued = queue_send(
      flow, room,
      [ctx, retry = retry_of(flow), room, text, tag]() -> boost::asio::awaitable<void> {
        auto sending = send_room_text_lasting(ctx, retry, room, text, tag);
        const bool sent = co_await std::move(sending);
        (void)sent;  // a give-up was logged by the retry
      },
      tag);
  co_await std::move(queued);
}

}  // namespace

boost::asio::awaitable<void> announce_draw(RoundFlow flow, std::string room, LotteryState state, bool sum_mode,
                                           HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  if (!can_send_to_groups(ctx) || !is_drawn_code(state.pre_draw_code)) co_return;
  const std::int64_t issue = state.pre_draw_issue;
  for (const std::string& game_room : store::game_rooms(*ctx.db, room)) {
    const ToldBefore told = heard_in(heard, game_room);
    if (!told.result) {
      std::string text =
          append_lottery_site_link(format_draw_message(state, display_of(*ctx.db, game_room, sum_mode)), ctx);
      auto queued = queue_send(
          flow, game_room,
          [ctx, retry = retry_of(flow), told = flow.told, game_room, text, issue, sleeper = flow.sleeper]() {
            return draw_text_then_pause(ctx, retry, told, game_room, text, issue, sleeper);
          },
          SendTag{SendKind::kDrawResult, issue, {}});
      co_await std::move(queued);
    }
    if (told.trend) continue;
    auto trend = queue_trend(flow, game_room, sum_mode, issue);
    co_await std::move(trend);
  }
  auto voided = queue_voided_bets(flow, room, state.pre_draw_issue);
  co_await std::move(voided);
}

boost::asio::awaitable<void> announce_round_results(RoundFlow flow, std::string room, SettledRound round) {
  auto telling = queue_untold(flow, room, round.round_no);
  co_await std::move(telling);
  // Stakes the settlement gave back instead of deciding them are told as
  // every other refund is.
  if (round.given_back > 0) {
    auto given = queue_broadcast(flow, room, given_back_text(round.round_no, round.given_back),
                                 SendKind::kGivenBack, round.round_no);
    co_await std::move(given);
  }
}

boost::asio::awaitable<void> announce_settled_round(RoundFlow flow, std::string room, SettledRound round,
                                                    bool sum_mode, HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  const std::int64_t issue = round.round_no;
  auto results = announce_round_results(flow, room, std::move(round));
  co_await std::move(results);
  // The charts and the late bets belong to their moment.
  if (!can_send_to_groups(ctx)) co_return;
  for (const std::string& game_room : store::game_rooms(*ctx.db, room)) {
    if (heard_in(heard, game_room).trend) continue;
    auto trend = queue_trend(flow, game_room, sum_mode, issue);
    co_await std::move(trend);
  }
  auto voided = queue_voided_bets(flow, room, issue);
  co_await std::move(voided);
}

SettledRound stored_settled_round(GameRound round) {
  SettledRound settled;
  settled.details.results = stored_result_lines(round.detail_json);
  static_cast<GameRound&>(settled) = std::move(round);
  return settled;
}

}  // namespace zelk
