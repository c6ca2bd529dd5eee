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
                                                std::shared_ptr<Sleeper> sleeper) {
  auto settings = store::load_settings(*ctx.db);
  const bool as_images = settings && settings->bill_as_image;
  std::optional<std::string_view> only;
  if (shared) only = target;
  const BetList list = build_bet_list(bets, only);
  std::string text = bet_list_text(issue, list);

  std::vector<RenderedImage> images;
  if (as_images && !list.empty()) {
    auto task = render_bet_list_image_task(issue, list.entries(), list.odd_total, list.even_total, list.small_total,
                                           list.big_total);
    RenderImagesTaskResult rendered = co_await std::move(task);
    if (!rendered) {
      emit_bot_log(ctx.app, "warn", fmt::format("下注清单图片渲染任务失败: {}", rendered.error().to_string()));
    } else if (!*rendered) {
      emit_bot_log(ctx.app, "warn", fmt::format("下注清单图片渲染失败: {}", rendered->error().full()));
    } else {
      images = std::move(**rendered);
    }
  }
  auto send = send_bill_with_fallback(ctx, target, std::move(text), std::move(images), sleeper);
  co_await std::move(send);
}

}  // namespace zelk
