#include "handler/rounds/bill_send.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/sends/send_paths.h"
#include "runtime/sleeper.h"
#include "wxapi/sent_echoes.h"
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

namespace {

// How the messages of one bill leave: its images (true: it went out) and
// its text, whole or one of its parts (numbered from 1; 0: whole).
struct BillSends {
  std::function<boost::asio::awaitable<bool>(RenderedImage)> image;
  std::function<boost::asio::awaitable<bool>(std::string, std::size_t)> text;
};

// The one rule of a bill: the images when they are on and given, else (or
// when one fails) the text in parts of kBillPartLines. Each image is taken
// (drawn, for a table) only once the one before it went, and let go once it
// is sent. True when all of it went out.
boost::asio::awaitable<bool> send_bill(HandlerCtx ctx, std::string text, BillImageSource images,
                                       std::shared_ptr<Sleeper> pause, BillSends sends, BillParts parts_done = {}) {
  auto settings = store::load_settings(*ctx.db);
  // A bill whose text went out in part goes on as text, after those parts.
  if (settings && settings->bill_as_image && images.size() > 0 && parts_done.told == 0) {
    bool sent = true;
    bool taken = true;
    for (std::size_t i = 0; i < images.size() && sent && taken; ++i) {
      if (i > 0) co_await pause->sleep_for(kPartPause);
      auto taking = images.take(i);
      std::optional<RenderedImage> image = co_await std::move(taking);
      taken = image.has_value();
      if (!taken) break;
      auto sending = sends.image(std::move(*image));
      sent = co_await std::move(sending);
    }
    if (sent && taken) co_return true;
    images = BillImageSource();  // the text goes instead: the images not taken yet are not needed
    // An image that could not be drawn was told where it was drawn; only a
    // send that failed is told here.
    if (!sent) emit_bot_log(ctx.app, "warn", "账单图片发送失败，改发文本");
  }

  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() <= kBillPartLines) {
    auto sending = sends.text(std::move(text), 0);
    const bool sent = co_await std::move(sending);
    co_return sent;
  }
  const std::size_t parts = (lines.size() + kBillPartLines - 1) / kBillPartLines;
  bool all_sent = true;
  for (std::size_t i = 0; i < parts; ++i) {
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(i * kBillPartLines);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), (i + 1) * kBillPartLines));
    std::string message = fmt::format("{}\n（{}/{}）", fmt::join(first, last, "\n"), i + 1, parts);
    if (i < parts_done.told) continue;
    auto sending = sends.text(std::move(message), i + 1);
    const bool sent = co_await std::move(sending);
    all_sent = all_sent && sent;
    // A part not sent stops the rest: the parts told stay the first ones.
    if (parts_done.went_out && !sent) co_return false;
    if (sent && parts_done.went_out) parts_done.went_out(i + 1);
    co_await pause->sleep_for(kPartPause);
  }
  co_return all_sent;
}

// One try of a text part, its failure logged; whether it went out.
boost::asio::awaitable<bool> text_once(HandlerCtx ctx, std::string target, std::string message, std::size_t part) {
  auto sent = co_await ctx.wx->send_text(std::move(target), std::move(message));
  if (sent) co_return true;
  if (part == 0) {
    emit_bot_log(ctx.app, "warn", fmt::format("发送文本失败: {}", sent.error().full()));
  } else {
    emit_bot_log(ctx.app, "warn", fmt::format("发送文本失败(第{}条): {}", part, sent.error().full()));
  }
  co_return false;
}

// One image of a queued bill, tried until it goes out; false when given up.
boost::asio::awaitable<bool> image_until_sent(HandlerCtx ctx, std::shared_ptr<SendRetry> retry, SendTag tag,
                                              std::string target, RenderedImage image) {
  const std::uint64_t echo = SentEchoes::image_key(image_file_name(image.path));
  // Each try sends a copy of its own: a try lets its bytes go as it encodes them.
  SendRetry::Attempt attempt = [ctx, target, image = std::move(image)]() { return try_room_image(ctx, target, image); };
  auto sending = retry->until_sent(ctx, target, std::move(tag), std::move(attempt), echo);
  co_return co_await std::move(sending);
}

// One text part of a queued bill, tried until it goes out; what is given up
// was logged by the retry.
boost::asio::awaitable<bool> text_until_sent(HandlerCtx ctx, std::shared_ptr<SendRetry> retry, SendTag tag,
                                             std::string target, std::string message) {
  const std::uint64_t echo = SentEchoes::text_key(message);
  SendRetry::Attempt attempt = [ctx, target, message = std::move(message)]() {
    return try_client_text(ctx, target, message);
  };
  auto sending = retry->until_sent(ctx, target, std::move(tag), std::move(attempt), echo);
  const bool sent = co_await std::move(sending);
  co_return sent;
}

}  // namespace

boost::asio::awaitable<void> send_bill_with_fallback(HandlerCtx ctx, std::string target, std::string text,
                                                     BillImageSource images, std::shared_ptr<Sleeper> sleeper) {
  BillSends once{
      .image = [ctx, target](RenderedImage image) { return send_room_image(ctx, target, std::move(image)); },
      .text = [ctx, target](std::string message,
                            std::size_t part) { return text_once(ctx, target, std::move(message), part); },
  };
  auto sending = send_bill(ctx, std::move(text), std::move(images), sleeper_or_real(std::move(sleeper)), std::move(once));
  const bool sent = co_await std::move(sending);
  (void)sent;  // each failure was logged where it happened
}

boost::asio::awaitable<bool> send_bill_until_sent(HandlerCtx ctx, std::shared_ptr<SendRetry> retry, SendTag tag,
                                                  std::string target, std::string text, BillImageSource images,
                                                  std::shared_ptr<Sleeper> sleeper, BillParts parts) {
  if (!retry) {
    auto sending = send_bill_with_fallback(std::move(ctx), std::move(target), std::move(text), std::move(images),
                                           std::move(sleeper));
    co_await std::move(sending);
    co_return true;
  }
  BillSends until_sent{
      .image = [ctx, retry, tag, target](RenderedImage image) {
        return image_until_sent(ctx, retry, tag, target, std::move(image));
      },
      .text = [ctx, retry, tag, target](std::string message,
                                        std::size_t) { return text_until_sent(ctx, retry, tag, target, std::move(message)); },
  };
  auto sending = send_bill(ctx, std::move(text), std::move(images), sleeper_or_real(std::move(sleeper)),
                           std::move(until_sent), std::move(parts));
  const bool sent = co_await std::move(sending);
  co_return sent;
}

}  // namespace zelk
