#include "handler/rounds/bill_send.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/sends/send_paths.h"
#include "runtime/sleeper.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

constexpr std::chrono::milliseconds kPartPause{400};

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::shared_ptr<Sleeper> sleeper_or_real(std::shared_ptr<Sleeper> sleeper) {
  if (sleeper) return sleeper;
  return std::make_shared<RealTime>();
}

boost::asio::awaitable<void> send_bill_with_fallback(HandlerCtx ctx, std::string target, std::string text,
                                                     std::vector<RenderedImage> images,
                                                     std::shared_ptr<Sleeper> sleeper) {
  const std::shared_ptr<Sleeper> pause = sleeper_or_real(std::move(sleeper));
  auto settings = ctx.db->load_settings();
  if (settings && settings->bill_as_image && !images.empty()) {
    bool sent = true;
    for (std::size_t i = 0; i < images.size() && sent; ++i) {
      if (i > 0) co_await pause->sleep_for(kPartPause);
      auto sending = send_room_image(ctx, target, std::move(images[i]));
      sent = co_await std::move(sending);
    }
    if (sent) co_return;
    images.clear();  // the text goes instead: the bytes of the unsent images are not needed
    emit_bot_log(ctx.app, "warn", "账单图片发送失败，改发文本");
  }

  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() <= kBillPartLines) {
    auto sent = co_await ctx.wx->send_text(target, text);
    if (!sent) emit_bot_log(ctx.app, "warn", fmt::format("发送文本失败: {}", sent.error().full()));
    co_return;
  }
  const std::size_t parts = (lines.size() + kBillPartLines - 1) / kBillPartLines;
  for (std::size_t i = 0; i < parts; ++i) {
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(i * kBillPartLines);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), (i + 1) * kBillPartLines));
    std::string message = fmt::format("{}\n（{}/{}）", fmt::join(first, last, "\n"), i + 1, parts);
    auto sent = co_await ctx.wx->send_text(target, std::move(message));
    if (!sent) {
      emit_bot_log(ctx.app, "warn", fmt::format("发送文本失败(第{}条): {}", i + 1, sent.error().full()));
    }
    co_await pause->sleep_for(kPartPause);
  }
}

}  // namespace zelk
