// The page's event stream under a burst of 10,000 chat bets: the shard
// workers emit each bet's log line and the batch's "data:changed" while a
// page reads /ipc/events as fast as it can. Beside it, the same burst with a
// "data:changed" for every bet, as a burst looked before its changes were
// told once per commit. Shown: the time until the page has seen the last
// line, and the lines it saw; a stream that ends before is a failure.
//
// Then what a page costs a flood: 10,000 bet messages through the real
// intake (dispatcher, shard workers with their group commit, store) with the
// program's page server and command table, alone and with a simulated page
// that reads the event stream and, for the changes it hears, makes the calls
// the page makes on a refresh over a browser's six connections, and the
// calls of its refresh timer. The page refreshes as the page does (one at a
// time, a pause after each), and, for the figure before, as it did (a
// refresh for every change, at once).
// Shown: the flood's time (first message pushed to last bet stored) beside
// the flood alone, the page's calls and the longest wait of one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "intake_rig.h"
#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "lib/dispatch.h"
#include "platform/app.h"
#include "platform/page_server.h"
#include "runtime/semaphore.h"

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

// Repetitions, interleaved by main, so that each ratio is one of medians.
constexpr int kBurstRepetitions = 9;

void BM_BurstChangesPerCommit(benchmark::State& state) { run_burst(state, kBatch); }
BENCHMARK(BM_BurstChangesPerCommit)->Unit(benchmark::kMillisecond)->Repetitions(kBurstRepetitions)->UseRealTime();

void BM_BurstChangesPerBet(benchmark::State& state) { run_burst(state, 1); }
BENCHMARK(BM_BurstChangesPerBet)->Unit(benchmark::kMillisecond)->Repetitions(kBurstRepetitions)->UseRealTime();

// ---- a flood through the intake, with and without a page ----

namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;

constexpr int kFloodBets = 10000;
constexpr double kStake = 100;
// As the running program.
constexpr unsigned kRuntimeThreads = 3;
// The page's pause after a change refresh (ui/src/app/changeRefresh.ts).
constexpr auto kChangeRefreshGap = std::chrono::milliseconds(500);
// The page's refresh timer (ui/src/app/frame.ts), which runs whatever the
// changes do. The page opened before the flood, so that its timer's first
// turn comes this long after the flood began.
constexpr auto kRefreshInterval = std::chrono::seconds(10);
constexpr auto kFirstTimerTurn = std::chrono::milliseconds(500);
// What the page asks for (ui/src/app/frame.ts): draws and rounds shown.
constexpr int kDrawLimit = 120;
constexpr int kRoundLimit = 30;
// The connections a browser opens to one host; further calls wait for one.
constexpr std::size_t kPageConnections = 6;
// Generous: a call that takes longer is a hang, and the run fails.
constexpr auto kCallTimeout = std::chrono::seconds(60);
constexpr std::uint64_t kAnswerLimit = 64ull << 20;
constexpr const char* kFloodSecret = "flood";

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_event_stream: %s\n", what.c_str());
    std::abort();
  }
}

enum class PageKind {
  kNone,         // no page open
  kPaced,        // one change refresh at a time, a pause after each
  kEveryChange,  // a refresh for every change heard, started at once
};

struct PageFigures {
  int refreshes = 0;
  int timer_refreshes = 0;
  int calls = 0;
  int failed_calls = 0;
  double longest_call_ms = 0;  // asked (waiting for a connection too) to answered
};

// A page of the operator's on its own thread: reads /ipc/events and, for the
// "data:changed" it hears, refreshes as the page does on the game screen:
// the state, rooms, stats, draw state and draws at once, then the room's
// game configuration, players, bets and rounds at once. Beside those, its
// timer refreshes the state, rooms, stats, draw state and draws every
// kRefreshInterval, as the page's does on every screen, whether or not the
// refresh before has answered. Calls go over at most
// kPageConnections keep-alive connections. Everything of it runs on its own
// single-threaded runtime, so its members need no lock; finish() posts
// there.
class SimulatedPage {
  // The page's tasks count their failures; one that throws is a fault of
  // the benchmark, and a figure measured past it would be no figure.
  static void abort_on_throw(const std::exception_ptr& e) {
    if (e) {
      std::fprintf(stderr, "bench_event_stream: the simulated page failed\n");
      std::abort();
    }
  }

 public:
  SimulatedPage(std::uint16_t port, PageKind kind)
      : port_(port), kind_(kind), wake_(io_), pause_(io_), timer_(io_), events_(io_) {}

  // Returns once the program has taken the event stream.
  void start() {
    std::promise<void> listening;
    asio::co_spawn(io_, read_events(listening), abort_on_throw);
    if (kind_ == PageKind::kPaced) asio::co_spawn(io_, paced_refreshes(), abort_on_throw);
    asio::co_spawn(io_, timed_refreshes(), abort_on_throw);
    thread_ = std::thread([this] { io_.run(); });
    listening.get_future().wait();
  }

  // Closes the event stream, lets the calls on their way answer and starts
  // no more.
  PageFigures finish() {
    asio::post(io_, [this] {
      stopping_ = true;
      boost::system::error_code ignored;  // closing a socket that is going away anyway
      events_.close(ignored);
      wake_.cancel();
      pause_.cancel();
      timer_.cancel();
    });
    thread_.join();
    return figures_;
  }

 private:
  asio::awaitable<void> read_events(std::promise<void>& listening) {
    co_await events_.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_),
                                   asio::use_awaitable);
    const std::string req =
        fmt::format("GET /ipc/events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", kFloodSecret, port_);
    co_await asio::async_write(events_, asio::buffer(req), asio::use_awaitable);
    std::string got;
    auto buffer = asio::dynamic_buffer(got);
    const std::size_t head = co_await asio::async_read_until(events_, buffer, ": connected\n\n", asio::use_awaitable);
    buffer.consume(head);
    listening.set_value();
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(events_, buffer, "\n\n", asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;  // closed by finish()
      if (std::string_view(got.data(), n).starts_with("event: data:changed\n")) on_change();
      buffer.consume(n);
    }
  }

  void on_change() {
    if (stopping_) return;
    if (kind_ == PageKind::kEveryChange) {
      asio::co_spawn(io_, refresh(), abort_on_throw);
      return;
    }
    pending_ = true;
    wake_.cancel();
  }

  // The page's ChangeRefresh: a refresh takes every change heard since the
  // last one started, and the next waits for the pause after it.
  asio::awaitable<void> paced_refreshes() {
    for (;;) {
      while (!pending_ && !stopping_) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        (void)co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));  // cancelled to wake
      }
      if (stopping_) co_return;
      pending_ = false;
      co_await refresh();
      pause_.expires_after(kChangeRefreshGap);
      (void)co_await pause_.async_wait(asio::as_tuple(asio::use_awaitable));  // cancelled by finish()
    }
  }

  // The page's timer: a refresh on a fixed pace, each started whether or
  // not the one before has answered (setInterval).
  asio::awaitable<void> timed_refreshes() {
    timer_.expires_after(kFirstTimerTurn);
    for (;;) {
      (void)co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));  // cancelled by finish()
      if (stopping_) co_return;
      ++figures_.timer_refreshes;
      asio::co_spawn(io_, refresh_frame(), abort_on_throw);
      timer_.expires_at(timer_.expiry() + kRefreshInterval);
    }
  }

  // What every refresh loads, the timer's alone.
  asio::awaitable<void> refresh_frame() {
    co_await (call("get_state", "{}") && call("list_rooms", "{}") && call("get_stats", "{}") &&
              call("get_lottery_state", "{}") && call("list_draws", fmt::format(R"({{"limit":{}}})", kDrawLimit)));
  }

  asio::awaitable<void> refresh() {
    if (stopping_) co_return;
    ++figures_.refreshes;
    co_await refresh_frame();
    const std::string room = fmt::format(R"("roomWxid":"{}")", group_id(0));
    co_await (call("get_game_config", "{" + room + "}") && call("list_game_players", "{" + room + "}") &&
              call("list_game_bets", "{" + room + "}") &&
              call("list_game_rounds", fmt::format("{{{},\"limit\":{}}}", room, kRoundLimit)));
  }

  // One command call; a failure is counted, never thrown.
  asio::awaitable<void> call(std::string command, std::string body) {
    if (stopping_) co_return;
    const auto asked = Clock::now();
    Permit permit = co_await connections_.acquire();
    if (stopping_) co_return;
    std::optional<beast::tcp_stream> stream;
    if (!idle_.empty()) {
      stream.emplace(std::move(idle_.back()));
      idle_.pop_back();
    } else {
      stream.emplace(co_await asio::this_coro::executor);
      stream->expires_after(kCallTimeout);
      auto [ec] = co_await stream->async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_),
                                                 asio::as_tuple(asio::use_awaitable));
      if (ec) co_return fail();
    }
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, fmt::format("127.0.0.1:{}", port_));
    req.set(http::field::authorization, fmt::format("Bearer {}", kFloodSecret));
    req.set(http::field::content_type, "application/json");
    req.keep_alive(true);
    req.body() = std::move(body);
    req.prepare_payload();
    stream->expires_after(kCallTimeout);
    auto [wec, wn] = co_await http::async_write(*stream, req, asio::as_tuple(asio::use_awaitable));
    if (wec) co_return fail();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kAnswerLimit);
    stream->expires_after(kCallTimeout);
    auto [rec, rn] = co_await http::async_read(*stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (rec || parser.get().result() != http::status::ok) co_return fail();
    ++figures_.calls;
    figures_.longest_call_ms = std::max(
        figures_.longest_call_ms, std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    if (parser.get().keep_alive()) idle_.push_back(std::move(*stream));
  }

  void fail() { ++figures_.failed_calls; }

  const std::uint16_t port_;
  const PageKind kind_;
  asio::io_context io_;
  asio::steady_timer wake_;   // waits for a change while none is pending
  asio::steady_timer pause_;  // the pause after a refresh
  asio::steady_timer timer_;  // the page's refresh timer
  tcp::socket events_;
  Semaphore connections_{kPageConnections};
  std::vector<beast::tcp_stream> idle_;  // keep-alive connections between calls
  bool pending_ = false;                 // a change heard since the last refresh started
  bool stopping_ = false;
  PageFigures figures_;
  std::thread thread_;
};

struct FloodFigures {
  double flood_ms = 0;
  PageFigures page;
};

// One flood of kFloodBets bet messages pushed at once into the real intake of
// a fresh store, with the program's page server and commands, and `page`
// reading along. Aborts when the stakes stored differ from those sent or a
// page call failed.
FloodFigures run_flood(PageKind page_kind) {
  const int run = next_run();
  ScratchDir dir;
  std::shared_ptr<Database> db = open_bench_store(dir);
  open_games(*db, Players::kInEveryGroup);
  auto checkpoints = Checkpointer::start(db, dir.path() / "vond_assistant.db");
  check(checkpoints.has_value(), checkpoints ? "" : checkpoints.error().full());
  IntakeRig rig(db);

  PageServerConfig config;
  config.port = 0;
  config.secret = kFloodSecret;
  config.handler = [ctx = rig.ctx()](IpcCall& call) { return dispatch_command(ctx, call); };
  auto server = PageServer::start(rig.executor(), rig.app(), std::move(config));
  check(server.has_value(), server ? "" : server.error().full());

  std::vector<ChatMessage> messages;
  messages.reserve(kFloodBets);
  for (int i = 0; i < kFloodBets; ++i) {
    messages.push_back(chat_message_from_text(bet_text(run, i, Players::kInEveryGroup, kStake)));
  }
  rig.start(kRuntimeThreads);

  std::optional<SimulatedPage> page;
  if (page_kind != PageKind::kNone) {
    page.emplace((*server)->port(), page_kind);
    page->start();
  }
  const auto started = Clock::now();
  for (auto& message : messages) rig.push(std::move(message));
  rig.wait_handled(kFloodBets);
  FloodFigures figures;
  figures.flood_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (page) figures.page = page->finish();

  (*server)->stop();
  rig.stop();
  rig.check_staked(kStake * kFloodBets);
  check(figures.page.failed_calls == 0, fmt::format("{} of the page's calls failed", figures.page.failed_calls));
  return figures;
}

// The flood's time is the iteration's (manual time): the store's set-up
// and the teardown are no part of it.
void run_flood_bench(benchmark::State& state, PageKind page) {
  FloodFigures figures;
  for (auto _ : state) {
    figures = run_flood(page);
    state.SetIterationTime(figures.flood_ms / 1000.0);
  }
  state.counters["bets_per_s"] = kFloodBets / (figures.flood_ms / 1000.0);
  if (page == PageKind::kNone) return;
  state.counters["page_refreshes"] = figures.page.refreshes;
  state.counters["timer_refreshes"] = figures.page.timer_refreshes;
  state.counters["page_calls"] = figures.page.calls;
  state.counters["longest_call_ms"] = figures.page.longest_call_ms;
}

constexpr int kFloodRepetitions = 7;

void BM_FloodAlone(benchmark::State& state) { run_flood_bench(state, PageKind::kNone); }
BENCHMARK(BM_FloodAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kFloodRepetitions)->UseManualTime();

void BM_FloodWithPage(benchmark::State& state) { run_flood_bench(state, PageKind::kPaced); }
BENCHMARK(BM_FloodWithPage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kFloodRepetitions)->UseManualTime();

void BM_FloodWithEveryChangePage(benchmark::State& state) { run_flood_bench(state, PageKind::kEveryChange); }
BENCHMARK(BM_FloodWithEveryChangePage)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kFloodRepetitions)
    ->UseManualTime();

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  // Google Benchmark names a run by its settings too.
  const std::string burst = fmt::format("/repeats:{}/real_time", zelk::bench::kBurstRepetitions);
  const std::string flood = fmt::format("/iterations:1/repeats:{}/manual_time", zelk::bench::kFloodRepetitions);
  // The repetitions take turns unless told otherwise, so that a spell of
  // load from elsewhere falls on each side alike.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  const bool told = std::any_of(args.begin() + 1, args.end(), [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_enable_random_interleaving");
  });
  if (!told) args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  return zelk::bench::run_with_ratios(count, args.data(),
                                      {{"BM_BurstChangesPerCommit" + burst, "BM_BurstChangesPerBet" + burst},
                                       {"BM_FloodWithPage" + flood, "BM_FloodAlone" + flood},
                                       {"BM_FloodWithEveryChangePage" + flood, "BM_FloodAlone" + flood}});
}
