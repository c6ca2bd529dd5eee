// The page's event stream under a burst of 10,000 chat bets: the shard
// workers emit each bet's log line and the batch's "data:changed" while a
// page reads /ipc/events as fast as it can. Beside it, the same burst with a
// "data:changed" for every bet, as a burst looked before its changes were
// told once per commit. Shown: the time until the page has seen the last
// line, and the lines it saw; a stream that ends before is a failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "platform/app.h"
#include "platform/page_server.h"

namespace zelk::bench {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kBets = 10000;
constexpr int kShards = 8;
constexpr int kBatch = 32;  // the intake's batch
constexpr const char* kSecret = "bench";

// Emits the burst from kShards threads; `change_every` bets share one
// "data:changed".
void emit_burst(const App& app, int change_every) {
  std::vector<std::thread> shards;
  for (int s = 0; s < kShards; ++s) {
    shards.emplace_back([&app, s, change_every] {
      int in_batch = 0;
      for (int i = s; i < kBets; i += kShards) {
        emit_log(app, "ok", fmt::format("第1期下注：player{} 单100", i));
        if (++in_batch == change_every) {
          app.emit("data:changed", nlohmann::json::object());
          in_batch = 0;
        }
      }
      if (in_batch > 0) app.emit("data:changed", nlohmann::json::object());
    });
  }
  for (auto& t : shards) t.join();
  emit_log(app, "ok", "burst over");
}

// Reads the stream until "burst over"; the lines seen, or -1 when the
// stream ended before.
// `listening` is set once the head has come, which the server writes after
// it subscribed.
asio::awaitable<int> read_stream(std::uint16_t port, std::promise<void>& listening) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), asio::use_awaitable);
  const std::string req =
      fmt::format("GET /ipc/events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", kSecret, port);
  co_await asio::async_write(socket, asio::buffer(req), asio::use_awaitable);
  std::string got;
  auto buffer = asio::dynamic_buffer(got);
  int lines = 0;
  const std::size_t head = co_await asio::async_read_until(socket, buffer, ": connected\n\n", asio::use_awaitable);
  buffer.consume(head);
  listening.set_value();
  for (;;) {
    auto [ec, n] = co_await asio::async_read_until(socket, buffer, "\n\n", asio::as_tuple(asio::use_awaitable));
    if (ec) co_return -1;
    const std::string_view frame(got.data(), n);
    if (frame.find("burst over") != std::string_view::npos) co_return lines;
    if (frame.starts_with("event: bot:log\n")) ++lines;
    buffer.consume(n);
  }
}

void run_burst(benchmark::State& state, int change_every) {
  asio::io_context io;
  const App app = App::create(io.get_executor(), AppPaths{});
  PageServerConfig config;
  config.port = 0;
  config.secret = kSecret;
  config.handler = [](IpcCall&) { return false; };
  auto server = PageServer::start(io.get_executor(), app, std::move(config));
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().full().c_str());
    std::abort();
  }
  std::vector<std::thread> runtime;
  auto work = asio::make_work_guard(io);
  for (int i = 0; i < 2; ++i) runtime.emplace_back([&io] { io.run(); });
  int seen = 0;
  int streams_cut = 0;
  for (auto _ : state) {
    std::promise<void> listening;
    auto reading = asio::co_spawn(io, read_stream((*server)->port(), listening), asio::use_future);
    listening.get_future().wait();
    emit_burst(app, change_every);
    seen = reading.get();
    if (seen < 0) ++streams_cut;
  }
  (*server)->stop();
  work.reset();
  for (auto& t : runtime) t.join();
  state.counters["lines_seen"] = seen;
  state.counters["streams_cut"] = streams_cut;
  if (change_every == kBatch && streams_cut > 0) {
    std::fprintf(stderr, "the page's stream was cut during the burst\n");
    std::abort();
  }
}

void BM_BurstChangesPerCommit(benchmark::State& state) { run_burst(state, kBatch); }
BENCHMARK(BM_BurstChangesPerCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BurstChangesPerBet(benchmark::State& state) { run_burst(state, 1); }
BENCHMARK(BM_BurstChangesPerBet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv, {{"BM_BurstChangesPerCommit", "BM_BurstChangesPerBet"}});
}
