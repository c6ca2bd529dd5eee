/*
 * Builds one room's bet list for an issue, prepares its table images when images are on, and hands
 * text and images to send_bill_with_fallback, which chooses between them.
 */
#include "handler/rounds/bet_list_send.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/settings.h"
#include "handler/rounds/bill_send.h"
#include "handler/bot_log.h"
#include "handler/sends/render_tasks.h"
#include "result_image/bet_list.h"

namespace zelk {

boost::asio::awaitable<void> send_room_bet_list(HandlerCtx ctx, std::string target, std::int64_t issue,
                                                std::vector<GameBet> bets, bool shared,
                                                std::shared_ptr<Sleeper> sleeper, std::shared_ptr<Semaphore> draws) {
  auto settings = store::load_settings(*ctx.db);
  // This read only decides whether to render at all; send_bill reads the settings again before
  // choosing images.
  const bool as_images = settings && settings->bill_as_image;
  std::optional<std::string_view> only;
  // Without a shared game the filter stays empty and every bet of the game is listed.
  if (shared) only = target;
  const BetList list = build_bet_list(bets, only);
  std::string text = bet_list_text(issue, list);

  BillImageSource images;
  // An empty list renders nothing, so only the text goes.
  if (as_images && !list.empty()) {
    const RenderFailed failed = [app = ctx.app](const RenderFailure& failure) {
      if (failure.task) {
        emit_bot_log(app, "warn", fmt::format("下注清单图片渲染任务失败: {}", failure.error.to_string()));
      } else {
        emit_bot_log(app, "warn", fmt::format("下注清单图片渲染失败: {}", failure.error.full()));
      }
    };
    auto task = bet_list_table_task(issue, list.entries(), list.odd_total, list.even_total, list.small_total,
                                    list.big_total);
    // There are two ways to fail: the task itself failing, or the task running but the drawing
    // failing. RenderFailure's flag tells the log which one happened.
    TableTaskResult table = co_await std::move(task);
    if (!table) {
      failed(RenderFailure{std::move(table).error(), true});
    } else if (!*table) {
      failed(RenderFailure{std::move(*table).error(), false});
    } else {
      // On either failure, images stays empty, so only the text is sent.
      images = table_images_on_pool(std::move(**table), std::move(draws), failed);
    }
  }
  auto send = send_bill_with_fallback(ctx, target, std::move(text), std::move(images), sleeper);
  co_await std::move(send);
}

}  // namespace zelk
