#include "listener/relay_listener.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "http/http_client.h"
#include "listener/event_stream.h"
#include "listener/retry_backoff.h"
#include "runtime/channel.h"
#include "util/utf8_lossy.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::int64_t whole_seconds(Sleeper::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// What one listener knows across its connections: the pause before its
// next attempt, and whether the operator already knows the client is gone.
struct Link {
  RetryBackoff backoff{kRelayRetryDelay, kRelayRetryCeiling};
  bool gone_told = false;
};

// A failure inside one block's handling must not end the stream.
void handle_block_guarded(const HandlerCtx& ctx, const std::string& block) {
  try {
    handle_relay_event(ctx, block);
  } catch (const std::exception& e) {
    emit_log(ctx.app, "error", fmt::format("处理 Marlo 事件失败：{}", e.what()));
  } catch (...) {
    emit_log(ctx.app, "error", "处理 Marlo 事件失败：未知错误");
  }
}

// Opens the stream in a task of its own, which hands it over through a
// channel: a stop while it opens only ends the wait for it. The opening
// itself is never cancelled: the client runs it on a strand of its own, and
// this Asio forwards a cancellation there by a post that may arrive after
// the exchange has ended and freed what it would cancel. A task left behind
// ends within the opening deadline; a stream it opens after the stop is
// refused by the closed channel and closed at once. None: stopped.
asio::awaitable<std::optional<Result<HttpBodyStream>>> open_unless_stopped(const HttpClient& http,
                                                                           const std::string& url,
                                                                           const StopToken& stop) {
  auto [tx, rx] = make_channel<Result<HttpBodyStream>>();
  const auto executor = co_await asio::this_coro::executor;
  // Named, not a temporary beside a co_await (GCC 12 destroys those twice).
  auto opening = [http, url, tx = std::move(tx)]() -> asio::awaitable<void> {
    auto opened = co_await http.open_stream(url);
    (void)tx.send(std::move(opened));  // refused once nobody waits: the stream closes with it
  };
  asio::co_spawn(executor, std::move(opening), asio::detached);
  auto raced = co_await (rx.recv() || stop.wait());
  if (raced.index() == 1) co_return std::nullopt;
  std::optional<Result<HttpBodyStream>> opened = std::get<0>(std::move(raced));
  // The task ended without an answer only if something escaped it.
  if (!opened) co_return Result<HttpBodyStream>(Error("HTTP send", Error("打开消息流失败：未知错误")));
  co_return std::move(*opened);
}

// The rest of a block too long to read, read and let go up to its blank
// line without a race per piece: the blocks that the last piece completed
// after it; none when the stream broke or ended first. Counts the pieces
// in `pieces` for the silence watch beside it.
asio::awaitable<std::optional<std::vector<std::string>>> pass_long_block(HttpBodyStream& stream, Utf8Decoder& decoder,
                                                                        EventBlockSplitter& splitter,
                                                                        std::size_t& pieces) {
  while (splitter.dropping()) {
    const Result<std::optional<std::string>> bytes = co_await stream.next();
    if (!bytes || !*bytes) co_return std::nullopt;
    ++pieces;
    std::vector<std::string> blocks = splitter.feed(decoder.feed(**bytes));
    if (!blocks.empty()) co_return blocks;
  }
  co_return std::vector<std::string>();
}

// Ends when a whole `limit` went by without a new piece counted in
// `pieces`: silence while a long block is passed, judged once per `limit`
// (so after one to two of them) rather than raced against every piece.
asio::awaitable<void> silent_while_passing(Sleeper& sleeper, Sleeper::Duration limit, const std::size_t& pieces) {
  for (;;) {
    const std::size_t seen = pieces;
    co_await sleeper.sleep_for(limit);
    if (pieces == seen) co_return;
  }
}

// One connection: from the request to the end of its stream. Returns the
// pause before the next attempt; none when the stop signal came.
asio::awaitable<std::optional<Sleeper::Duration>> listen_once(const HandlerCtx& ctx, const HttpClient& http,
                                                              const std::string& url, const StopToken& stop,
                                                              Sleeper& sleeper, const RelayTimings& timings,
                                                              Link& link) {
  auto opened = co_await open_unless_stopped(http, url, stop);
  if (!opened) co_return std::nullopt;
  auto& stream = *opened;
  if (!stream) {
    // Said when the client goes, not at every attempt while it stays away.
    if (!std::exchange(link.gone_told, true)) {
      emit_log(ctx.app, "warn",
               fmt::format("连接 Marlo 失败：{}（确认已启动 Marlo 客户端并扫码登录）", stream.error().full()));
    }
    co_return link.backoff.next();
  }
  link.gone_told = false;
  // An answer that refuses the stream (404) is no client that is back.
  if (stream->status() >= 200 && stream->status() < 300) link.backoff.reset();
  emit_log(ctx.app, "ok", "已连接 Marlo 消息流");

  auto login = co_await ctx.wx->state();
  if (login) {
    on_relay_logged_in(ctx, *login);
  } else {
    on_relay_disconnected(ctx);
    emit_log(ctx.app, "warn", "Marlo 未登录，请在软件内扫码登录");
  }

  const auto tell_silence = [&] {
    emit_log(ctx.app, "warn",
             fmt::format("Marlo 消息流 {} 秒无数据（心跳已停），按断开处理", whole_seconds(timings.silence_limit)));
  };
  Utf8Decoder decoder;
  EventBlockSplitter splitter(kMaxPendingEventBytes);
  while (true) {
    std::vector<std::string> blocks;
    if (splitter.dropping()) {
      // A block over the limit: its bytes are read to find its end, and
      // nothing more is done for them.
      std::size_t pieces = 0;
      auto passed = co_await (pass_long_block(*stream, decoder, splitter, pieces) || stop.wait() ||
                              silent_while_passing(sleeper, timings.silence_limit, pieces));
      if (passed.index() == 1) co_return std::nullopt;
      if (passed.index() == 2) {
        tell_silence();
        break;
      }
      std::optional<std::vector<std::string>> after = std::get<0>(std::move(passed));
      if (!after) break;
      blocks = std::move(*after);
    } else {
      // Silence is watched from the first read: a stream muted right after
      // its greeting is as dead as one whose heartbeats stopped later.
      auto piece = co_await (stream->next() || stop.wait() || sleeper.sleep_for(timings.silence_limit));
      if (piece.index() == 1) co_return std::nullopt;
      if (piece.index() == 2) {
        tell_silence();
        break;
      }
      const Result<std::optional<std::string>> bytes = std::get<0>(std::move(piece));
      if (!bytes || !*bytes) break;  // a broken or an ended stream are handled alike
      blocks = splitter.feed(decoder.feed(**bytes));
    }
    for (const auto& block : blocks) {
      if (is_comment_block(block)) continue;  // a heartbeat: it has done its work by arriving
      handle_block_guarded(ctx, block);
    }
    // The events behind a long one are still read: only the long one is lost.
    for (std::size_t n = splitter.take_dropped(); n > 0; --n) {
      emit_log(ctx.app, "error", fmt::format("Marlo 事件超过 {} 字节，已跳过该事件", kMaxPendingEventBytes));
    }
  }
  on_relay_disconnected(ctx);
  const Sleeper::Duration pause = link.backoff.next();
  emit_log(ctx.app, "warn", fmt::format("Marlo 消息流已断开，{} 秒后重连", whole_seconds(pause)));
  link.gone_told = true;
  co_return pause;
}

// The loop itself, on the listener's strand.
asio::awaitable<void> listen_until_stopped(HandlerCtx ctx, std::string base, StopToken stop,
                                           std::shared_ptr<Sleeper> sleeper, RelayTimings timings) {
  const HttpClient http(HttpOptions{.timeout = timings.open_timeout});
  const std::string url = base + "/api/events";
  Link link;
  while (true) {
    std::optional<Sleeper::Duration> pause = kRelayRetryDelay;
    try {
      pause = co_await listen_once(ctx, http, url, stop, *sleeper, timings, link);
    } catch (const std::exception& e) {
      emit_log(ctx.app, "error", fmt::format("Marlo 消息流异常：{}", e.what()));
      pause = link.backoff.next();
    }
    if (!pause) co_return;
    auto waited = co_await (sleeper->sleep_for(*pause) || stop.wait());
    if (waited.index() == 1) co_return;
  }
}

}  // namespace

asio::awaitable<void> relay_event_stream_task(HandlerCtx ctx, std::string base, StopToken stop,
                                              std::shared_ptr<Sleeper> sleeper, RelayTimings timings) {
  auto loop = listen_until_stopped(std::move(ctx), std::move(base), std::move(stop), std::move(sleeper), timings);
  const auto executor = co_await asio::this_coro::executor;
  // Over the io_context's own executor where the runtime is one (as in the
  // program), the strand fits inside the coroutine's executor handle: a
  // strand over the general handle would not, and its shared copies are
  // released with a fence that ThreadSanitizer cannot follow, so that a
  // stop fired from another thread would be reported as a race it is not.
  if (const auto* io = executor.target<asio::io_context::executor_type>()) {
    co_await asio::co_spawn(asio::make_strand(*io), std::move(loop), asio::use_awaitable);
  } else {
    co_await asio::co_spawn(asio::make_strand(executor), std::move(loop), asio::use_awaitable);
  }
}

StopSource start_relay_listener(HandlerCtx ctx, std::string_view base_url, std::shared_ptr<Sleeper> sleeper,
                                RelayTimings timings) {
  auto [source, token] = make_stop_signal();
  App app = ctx.app;
  app.spawn("relay_event_stream",
            [ctx = std::move(ctx), base = without_trailing_slashes(base_url), token = std::move(token),
             sleeper = std::move(sleeper), timings]() -> asio::awaitable<void> {
              co_await relay_event_stream_task(ctx, base, token, sleeper, timings);
            });
  return std::move(source);
}

}  // namespace zelk
