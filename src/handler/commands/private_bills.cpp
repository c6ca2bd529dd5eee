/*
 * Walks the active game rooms one at a time. For each it computes the bill, renders it as an image
 * when the settings ask for that, and sends it through send_bill_with_fallback, pausing after each
 * send. It ends with a notice when nothing was sent, then logs the count.
 */
#include "handler/commands/private_bills.h"

#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/bill.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/settings.h"
#include "handler/rounds/bill_send.h"
#include "handler/bot_log.h"
#include "handler/sends/render_tasks.h"
#include "result_image/bill_text.h"
#include "runtime/sleeper.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {
constexpr std::chrono::milliseconds kBillPause{600};
constexpr const char* kNoBills = "暂无账单数据（监控中的群还没有已结算的场次）";
}  // namespace

boost::asio::awaitable<void> reply_bills_privately(HandlerCtx ctx, std::string target,
                                                   std::shared_ptr<Sleeper> sleeper) {
  const std::shared_ptr<Sleeper> pause = sleeper_or_real(std::move(sleeper));
  auto listed = store::active_game_rooms(*ctx.db);
  // A failed room listing is treated as no rooms, which ends in the no-bills notice when the
  // client is connected.
  const std::vector<ActiveGameRoom> rooms = listed ? std::move(*listed) : std::vector<ActiveGameRoom>{};

  unsigned count = 0;
  for (const ActiveGameRoom& room : rooms) {
    auto bill = store::bill_summary(*ctx.db, room.room_wxid, std::nullopt, std::nullopt);
    if (!bill) {
      emit_bot_log(ctx.app, "warn", fmt::format("生成账单数据失败[{}]: {}", room.room_wxid, bill.error().full()));
      continue;
    }
    if (bill->rounds.empty()) continue;
    // The connection is checked for each room after its bill is computed. A disconnect partway
    // through skips the remaining rooms without counting them.
    if (!ctx.wx->is_connected()) continue;
    const PlayKind kind = bill_play_kind(room.room_wxid, store::play_kind(*ctx.db, room.room_wxid));
    std::string text = format_bill_ranking(*bill, kind);

    std::vector<RenderedImage> images;
    // Settings are reloaded for every room, so a change to bill_as_image takes effect between
    // rooms. A failed load sends text.
    auto settings = store::load_settings(*ctx.db);
    if (settings && settings->bill_as_image) {
      auto task = render_bill_image_task(*bill, kind);
      // The result has two layers: the outer one fails when the task fails, the inner one when
      // drawing fails. Only the success of both gives images.
      RenderImagesTaskResult rendered = co_await std::move(task);
      // A bill that cannot be drawn goes as text; the reply itself says
      // nothing of it, the operator's log does.
      if (!rendered) {
        emit_bot_log(ctx.app, "warn",
                     fmt::format("账单图片渲染任务失败[{}]: {}", room.room_wxid, rendered.error().to_string()));
      } else if (!*rendered) {
        emit_bot_log(ctx.app, "warn", fmt::format("账单图片渲染失败[{}]: {}", room.room_wxid, rendered->error().full()));
      } else {
        images = std::move(**rendered);
      }
    }
    auto send = send_bill_with_fallback(ctx, target, std::move(text), std::move(images), pause);
    co_await std::move(send);
    // count includes every bill handed to the send, whatever that send's outcome.
    ++count;
    co_await pause->sleep_for(kBillPause);
  }

  // A count of 0 covers both no settled rounds and no connection. The connection test keeps the
  // notice from going to a disconnected client.
  if (count == 0 && ctx.wx->is_connected()) {
    auto notice = ctx.wx->send_text(target, kNoBills);
    auto sent = co_await std::move(notice);
    (void)sent;  // the notice is a courtesy; its loss is not worth a log line
  }
  emit_bot_log(ctx.app, "ok", fmt::format("私聊账单已回复：{}（{}张）", target, count));
}

}  // namespace zelk
