/*
 * Renders the two trend charts and sends them to a group. Each sender reads its data from the
 * store and awaits a render task whose result has two layers: whether the task ran, then whether
 * drawing worked. Any failure becomes one warn line and the sender stops.
 */
#include "handler/rounds/trend_send.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/sends/render_tasks.h"
#include "handler/sends/send_paths.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "result_image/trend_images.h"
#include "util/text.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

boost::asio::awaitable<void> send_trend_chart(HandlerCtx ctx, std::string room, bool sum_mode, bool big_small,
                                              std::function<void()> before_send) {
  const TrendGrid grid = trend_grid_of(store::load_settings(*ctx.db));
  auto backfill = backfill_recent_draws(ctx.app, ctx.db, ctx.lottery, now_ts());
  // The backfill is awaited before listing, so the chart includes draws just fetched; its result
  // names the lottery whose draws are listed.
  const LotterySource source = co_await std::move(backfill);
  auto listed = store::list_draws(*ctx.db, source.code, kTrendChartDraws);
  // A failed listing does not end the send: the chart is drawn from no draws.
  std::vector<LotteryDraw> draws = listed ? std::move(*listed) : std::vector<LotteryDraw>{};

  auto task = render_trend_image_task(std::move(draws), grid.cols, grid.rows, sum_mode, big_small);
  RenderTaskResult rendered = co_await std::move(task);
  // The outer result fails when the render task itself could not run; the inner one, tested next,
  // fails when drawing failed.
  if (!rendered) {
    emit_bot_log(ctx.app, "warn", fmt::format("走势图渲染任务失败: {}", rendered.error().to_string()));
    co_return;
  }
  if (!*rendered) {
    emit_bot_log(ctx.app, "warn", fmt::format("渲染走势图失败: {}", rendered->error().full()));
    co_return;
  }
  // Reached only after both checks pass, so a chart that failed to render never calls before_send.
  if (before_send) before_send();
  auto send = send_room_image(ctx, room, std::move(**rendered));
  const bool sent = co_await std::move(send);
  if (!sent) emit_bot_log(ctx.app, "warn", "发送走势图失败");
}

boost::asio::awaitable<void> send_dice_trend(HandlerCtx ctx, std::string room) {
  auto settings = store::load_settings(*ctx.db);
  // Unreadable settings count as images off.
  if (!settings || !settings->send_images) co_return;
  auto config = store::get_game_config(*ctx.db, room);
  // Without a game config, session 1 is drawn.
  const std::int64_t session = config ? config->session_no : 1;
  auto listed = store::list_rounds(*ctx.db, room, kTrendChartRounds);
  const std::vector<GameRound> rounds = listed ? std::move(*listed) : std::vector<GameRound>{};

  // On the blocking pool like every render from async code: a long session
  // draws a large canvas, which must not hold a runtime thread.
  auto task = render_dice_trend_image_task(dice_faces_of_session(rounds, session));
  RenderTaskResult rendered = co_await std::move(task);
  if (!rendered || !*rendered) {
    // Takes the message of whichever layer failed.
    const std::string why = !rendered ? rendered.error().to_string() : rendered->error().full();
    emit_bot_log(ctx.app, "warn", fmt::format("渲染骰子走势图失败: {}", why));
    co_return;
  }
  RenderedImage& image = **rendered;
  // The path and bytes are moved out of the image, which is not used again.
  auto send = ctx.wx->send_image_bytes(base_room_id(room), std::move(image.path), std::move(image.png));
  auto sent = co_await std::move(send);
  if (!sent) emit_bot_log(ctx.app, "warn", fmt::format("发送骰子走势图失败: {}", sent.error().full()));
}

}  // namespace zelk
