// The memory of a settlement with its images: five lottery rooms with 2,000
// bets each (one player and direction a bet, so every room's round bill has
// 2,000 rows and goes out as several images), settled by one turn of the
// round flow as the lottery loop runs it, with bill_as_image and
// send_images on, and every image and text sent through the groups' send
// queue to a chat client that answers at once. The pauses between sends
// take no time, so the rooms' images are drawn as close together as they
// can be.
//
// Prints the resident size before the turn (idle), its peak during the turn
// and the rise (peak - idle) in megabytes, the median of the repetitions,
// beside the most the rise may be. Each repetition runs in a process of its
// own, forked from one that never settled anything, so that none starts
// from the memory an earlier one left the allocator keeping: each starts
// from a fresh store and resets the peak (/proc/self/clear_refs) after the
// allocator has given back what the set-up freed.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/monitor_rooms.h"
#include "db/score_transfer.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "handler/handler_ctx.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "handler/sends/group_send_queue.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"
#include "runtime/sleeper.h"
#include "state/app_state.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk::bench {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr int kRooms = 5;
constexpr int kBetsPerRoom = 2000;
constexpr std::int64_t kIssue = 500;
// What the rise of the resident size over idle must stay within.
constexpr double kRiseGoalMb = 150;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_settlement_images: %s\n", what.c_str());
    std::abort();
  }
}

std::string room_id(int r) { return fmt::format("R:room{}@chatroom", r); }

// The chat client's side, kept small so that it does not weigh on the
// figure: it reads each request's body through one small buffer and keeps
// nothing of it, counts the images and texts and answers 200 "{}". (The
// tests' fake server keeps every request whole, a hundred megabytes here.)
class SinkClient {
 public:
  explicit SinkClient(const asio::any_io_executor& ex)
      : acceptor_(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(ex, accept_loop(), asio::detached);
  }
  ~SinkClient() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }
  std::string base_url() const { return fmt::format("http://127.0.0.1:{}", acceptor_.local_endpoint().port()); }
  int images() const { return images_.load(); }
  int texts() const { return texts_.load(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(acceptor_.get_executor(), session(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket sock) {
    constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
    boost::beast::flat_buffer buf;
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);  // the program bounds what it sends; this side only counts
    auto [head_ec, head_n] = co_await http::async_read_header(sock, buf, parser, kTuple);
    if (head_ec) co_return;
    std::vector<char> chunk(64 * 1024);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      auto [ec, n] = co_await http::async_read(sock, buf, parser, kTuple);
      if (ec == http::error::need_buffer) continue;
      if (ec) co_return;
    }
    const std::string target(parser.get().target());
    if (target == "/api/send-image") ++images_;
    if (target == "/api/send") ++texts_;
    http::response<http::string_body> res{http::status::ok, 11};
    res.set(http::field::content_type, "application/json");
    res.body() = "{}";
    res.keep_alive(false);
    res.prepare_payload();
    (void)co_await http::async_write(sock, res, kTuple);
    boost::system::error_code ignored;
    sock.shutdown(tcp::socket::shutdown_both, ignored);
  }

  tcp::acceptor acceptor_;
  std::atomic<int> images_{0};
  std::atomic<int> texts_{0};
};

// Five lottery rooms on issue kIssue, each with kBetsPerRoom players who
// bet once, alternating the four directions, with images on.
void open_rooms(Database& db) {
  check(store::set_setting(db, "bill_as_image", "true").has_value(), "bill_as_image");
  check(store::set_setting(db, "send_images", "true").has_value(), "send_images");
  const char* const directions[] = {"单", "双", "大", "小"};
  for (int r = 0; r < kRooms; ++r) {
    MonitorRoom room;
    room.room_wxid = room_id(r);
    room.room_name = fmt::format("房间{}", r);
    room.enabled = true;
    check(store::upsert_room(db, room).has_value(), "upsert_room");
    GameConfig config;
    config.room_wxid = room_id(r);
    config.enabled = true;
    check(store::save_game_config(db, config).has_value(), "save_game_config");
    check(store::set_current_issue(db, room_id(r), kIssue).has_value(), "set_current_issue");
    for (int p = 0; p < kBetsPerRoom; ++p) {
      const std::string player = fmt::format("p{}", p);
      const std::string name = fmt::format("玩家{}", p);
      check(store::adjust_score(db, room_id(r), player, name, 1e6, "bench", "bench", "bench").has_value(), "adjust_score");
      auto bet = store::place_bet(db, room_id(r), player, name, directions[p % 4], 50.0 * (1 + p % 10), kIssue,
                              fmt::format("m{}-{}", r, p), "", "");
      check(bet.has_value(), bet ? "" : bet.error().full());
    }
  }
}

// The draw of kIssue, the next one a full period away so that the turn
// locks nothing.
LotteryState draw_of_issue(std::int64_t period) {
  LotteryState s;
  s.pre_draw_issue = kIssue;
  s.pre_draw_code = "3,5,8";
  s.pre_draw_time = format_local(now_ts(), "%Y-%m-%d %H:%M:%S");
  s.first_num = 3;
  s.sum_num = 16;
  s.draw_issue = kIssue + 1;
  s.draw_time = format_local(now_ts() + period, "%Y-%m-%d %H:%M:%S");
  s.frequency_sec = period;
  return s;
}

struct Figures {
  double idle_mb = 0;
  double peak_mb = 0;
  double turn_ms = 0;  // the round turn to the last send
};

// One settlement of the five rooms, from a fresh store to the last send.
Figures settle_once() {
  ScratchDir dir;
  setenv("APPDATA", dir.path().c_str(), 1);
  auto opened = Database::open(dir.path() / "vond_assistant.db");
  check(opened.has_value(), opened ? "" : opened.error().full());
  std::shared_ptr<Database> db = *opened;
  open_rooms(*db);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  SinkClient chat(io.get_executor());
  App app = App::create(io.get_executor(), {});
  std::mutex log_mu;
  std::vector<std::string> complaints;
  app.subscribe([&](std::string_view name, std::string_view payload) {
    if (name != "bot:log") return;
    auto line = nlohmann::json::parse(payload, nullptr, false);
    if (!line.is_object() || line.value("level", "") == "ok" || line.value("level", "") == "info") return;
    std::lock_guard hold(log_mu);
    complaints.emplace_back(payload);
  });
  auto wx = std::make_shared<WxApiClient>();
  wx->set_base_url(chat.base_url());
  wx->set_connected(true);
  auto lottery = LotteryClient::create();
  check(lottery.has_value(), "LotteryClient::create");
  (*lottery)->set_url(chat.base_url() + "/lottery/2/1060");  // the trend chart's history refresh stays here
  const LotteryState state = draw_of_issue((*lottery)->source().frequency_sec);
  (*lottery)->set_state(state);
  IntakeChannel intake = make_intake_channel();
  HandlerCtx ctx{app,    std::make_shared<AppState>(), db, wx, *lottery, std::make_shared<VoidStore>(),
                 intake.queue->sender(), std::make_shared<SeenDeliveries>(), std::make_shared<GroupReplies>()};
  // The running program's flow and its shares, but for the pauses between
  // sends (none) and the lock sound.
  app.manage(std::make_shared<RoundFlowShares>());
  RoundFlow flow = real_round_flow(ctx);
  flow.sleeper = std::make_shared<ManualTime>();
  flow.sound = [](std::string_view) {};
  const std::shared_ptr<GroupSendQueue> sends = flow.sends;

  // As the program runs its runtime: a few threads on one io_context.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> runners;
  for (unsigned n = 0; n < threads; ++n) runners.emplace_back([&io] { io.run(); });

  malloc_trim(0);
  reset_peak_rss();
  Figures figures;
  figures.idle_mb = static_cast<double>(status_kb("VmRSS")) / 1024.0;
  const auto started = std::chrono::steady_clock::now();
  std::promise<void> done;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto ticking = lottery_round_tick(flow, (*lottery)->source(), state, kIssue - 1);
        (void)co_await std::move(ticking);
        auto idle = sends->until_idle();
        co_await std::move(idle);
      },
      [&](std::exception_ptr e) {
        check(!e, "the round turn threw");
        done.set_value();
      });
  done.get_future().wait();
  figures.peak_mb = static_cast<double>(status_kb("VmHWM")) / 1024.0;
  figures.turn_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  work.reset();
  io.stop();
  for (auto& r : runners) r.join();

  // A run whose bills went as text, or whose rooms were not settled,
  // measured something else: no figure, and the program fails.
  for (int r = 0; r < kRooms; ++r) {
    auto rounds = store::list_rounds(*db, room_id(r), 1);
    check(rounds && rounds->size() == 1 && rounds->front().round_no == kIssue,
          fmt::format("room {} was not settled", r));
  }
  // Each round bill is several images (2,000 rows), and a room's trend
  // charts come on top.
  check(chat.images() >= kRooms * 3, fmt::format("only {} images were sent", chat.images()));
  // The trend chart's history refresh is answered "{}" and says so; any
  // other complaint is the run's fault.
  for (const std::string& line : complaints) {
    check(line.find("回填开奖历史") != std::string::npos, "the run complained: " + line);
  }
  return figures;
}

// settle_once in a child process, whose figures come back through a pipe.
// The benchmark's process has no other thread at this point, so the child
// may run everything a fresh process would.
Figures settle_in_child() {
  int pipe_ends[2];
  check(pipe(pipe_ends) == 0, "pipe");
  std::fflush(nullptr);
  const pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    close(pipe_ends[0]);
    const Figures figures = settle_once();
    const bool sent = write(pipe_ends[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    _exit(sent ? 0 : 1);
  }
  close(pipe_ends[1]);
  Figures figures;
  const bool read_all = read(pipe_ends[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
  close(pipe_ends[0]);
  int status = 0;
  check(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && read_all,
        "the settlement's process failed");
  return figures;
}

// One repetition: its own figures as counters, for main's medians.
void BM_SettlementWithImages(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) figures = settle_in_child();
  state.counters["idle_MB"] = figures.idle_mb;
  state.counters["peak_MB"] = figures.peak_mb;
  state.counters["rise_MB"] = figures.peak_mb - figures.idle_mb;
  state.counters["turn_ms"] = figures.turn_ms;
}
BENCHMARK(BM_SettlementWithImages)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zelk::bench

namespace zelk::bench {
namespace {

constexpr const char* kSettlement = "BM_SettlementWithImages/iterations:1/real_time";

void print_memory_lines(Measurements& m) {
  const auto idle = m.counter(kSettlement, "idle_MB");
  const auto peak = m.counter(kSettlement, "peak_MB");
  const auto rise = m.counter(kSettlement, "rise_MB");
  if (!idle || !peak || !rise) return m.missing(kSettlement, kSettlement);
  std::printf("%d rooms x %d bets, settled with images (medians of %zu runs, each a fresh process, load %.1f):\n",
              kRooms, kBetsPerRoom, m.repetitions(kSettlement), m.load(kSettlement).value_or(0));
  std::printf("  idle RSS          %8.1f MB\n", *idle);
  std::printf("  peak RSS          %8.1f MB\n", *peak);
  std::printf("  peak - idle       %8.1f MB (at most %.0f MB)\n", *rise, kRiseGoalMb);
}

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv, {}, zelk::bench::print_memory_lines);
}
