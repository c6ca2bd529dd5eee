// A chat bet from intake to stored bet: 20,000 bet messages over 64 groups
// pushed into the intake channel at once and handled by the real pipeline
// (dispatcher, shard workers with their group commit, group handler, bet
// handler, store) with a chat
// client that answers at once; beside it the store's place_bet alone. Prints
// messages per second and the push-to-stored latency (p50, p99).
//
// The paced case sends the same bets at 200 a second, as a busy evening
// would, and prints the store's commits per message and the push-to-stored
// p99 beside raw SQLite storing one autocommit row per message at the same
// pace.
//
// The long case sends 300 a second for a minute and prints the largest size
// the store's write-ahead log file reached beside the 64 MB it must stay
// under.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "bench_support.h"
#include "db/bets.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/monitor_rooms.h"
#include "db/score_transfer.h"
#include "handler/sends/group_replies.h"
#include "handler/handler_ctx.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/intake.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"
#include "runtime/stop_signal.h"
#include "state/app_state.h"
#include "support/net/fake_http_server.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;
constexpr int kGroups = 64;
constexpr int kPlayersPerGroup = 50;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_intake: %s\n", what.c_str());
    std::abort();
  }
}

std::string group_id(int g) { return fmt::format("R:bench{}", g); }
std::string player_id(int p) { return fmt::format("p{}", p); }

std::shared_ptr<Database> open_store(const ScratchDir& dir) {
  auto db = Database::open(dir.path() / "vond_assistant.db");
  check(db.has_value(), db ? "" : db.error().full());
  return *db;
}

// 64 monitored groups, each with an enabled game at issue 1 and players
// holding plenty of points.
void open_games(Database& db) {
  for (int g = 0; g < kGroups; ++g) {
    MonitorRoom room;
    room.room_wxid = group_id(g);
    room.room_name = room.room_wxid;
    room.enabled = true;
    check(store::upsert_room(db, room).has_value(), "upsert_room");
    GameConfig config;
    config.room_wxid = group_id(g);
    config.enabled = true;
    check(store::save_game_config(db, config).has_value(), "save_game_config");
    check(store::set_current_issue(db, group_id(g), 1).has_value(), "set_current_issue");
    for (int p = 0; p < kPlayersPerGroup; ++p) {
      check(store::adjust_score(db, group_id(g), player_id(p), player_id(p), 1e12, "bench", "bench", "bench").has_value(),
            "adjust_score");
    }
  }
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
  return values[at];
}

// Microseconds of one place_bet in this run, for the intake's ratio.
double g_place_bet_us = 0;

void BM_PlaceBet(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_games(*db);
  std::int64_t i = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    const std::string room = group_id(static_cast<int>(i % kGroups));
    const std::string player = player_id(static_cast<int>((i / kGroups) % kPlayersPerGroup));
    auto bet = store::place_bet(*db, room, player, player, (i & 1) ? "单" : "双", 100, 1, fmt::format("m{}", i), "", "");
    if (!bet) state.SkipWithError(bet.error().full().c_str());
    ++i;
  }
  g_place_bet_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count() /
                   static_cast<double>(std::max<std::int64_t>(1, static_cast<std::int64_t>(state.iterations())));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBet);

// What each message's handling recorded: when it was pushed and when its
// handling (and so its stored bet) was done.
struct Timings {
  explicit Timings(int messages) : pushed(messages), latency_us(messages), expected(messages) {}
  std::vector<Clock::time_point> pushed;
  std::vector<double> latency_us;
  const int expected;
  std::atomic<int> done{0};
  std::mutex mu;
  std::condition_variable all_done;
};

void record_done(Timings* t, int seq) {
  t->latency_us[seq] = std::chrono::duration<double, std::micro>(Clock::now() - t->pushed[seq]).count();
  if (t->done.fetch_add(1) + 1 == t->expected) {
    std::lock_guard hold(t->mu);
    t->all_done.notify_all();
  }
}

int seq_of(const nlohmann::json& event) { return event["data"].value("seq", 0); }

// An event that the shard workers handle on its own.
boost::asio::awaitable<void> timed(Timings* t, HandlerCtx ctx, nlohmann::json event) {
  const int seq = seq_of(event);
  auto handling = handle_hook_event(std::move(ctx), std::move(event));
  co_await std::move(handling);
  record_done(t, seq);
}

// An event stored in a shard's shared transaction: done once its finish,
// which runs after the commit, is.
boost::asio::awaitable<void> timed_finish(Timings* t, int seq, IntakeFinish finish, HandlerCtx ctx,
                                          Result<void> commit) {
  auto finishing = finish(std::move(ctx), std::move(commit));
  co_await std::move(finishing);
  record_done(t, seq);
}

std::optional<IntakeFinish> timed_stage(Timings* t, const HandlerCtx& ctx, const nlohmann::json& event) {
  std::optional<IntakeFinish> finish = stage_hook_event(ctx, event);
  if (!finish) return std::nullopt;
  return IntakeFinish([t, seq = seq_of(event), f = std::move(*finish)](HandlerCtx c, Result<void> commit) {
    return timed_finish(t, seq, f, std::move(c), std::move(commit));
  });
}

// Commits of the store's connection, counted by SQLite's commit hook.
int count_commit(void* counter) {
  ++*static_cast<std::atomic<std::int64_t>*>(counter);
  return 0;  // go on with the commit
}

struct RunFigures {
  std::vector<double> latency_us;
  double busy_us = 0;  // pushing the first message to handling the last
  std::int64_t commits = 0;
  std::uintmax_t log_peak_bytes = 0;  // the largest the -wal file was seen
};

// Watches the size of a file on a thread of its own, every kEvery, until it
// is destroyed. The file only shrinks when a checkpoint empties it, so what
// a look misses is at most kEvery of growth.
class FileSizeWatch {
 public:
  static constexpr auto kEvery = std::chrono::milliseconds(2);

  explicit FileSizeWatch(std::filesystem::path file) : file_(std::move(file)), thread_([this] { watch(); }) {}
  ~FileSizeWatch() { (void)finish(); }
  FileSizeWatch(const FileSizeWatch&) = delete;
  FileSizeWatch& operator=(const FileSizeWatch&) = delete;

  // Stops watching, after one last look: the largest size seen.
  std::uintmax_t finish() {
    {
      std::lock_guard hold(mu_);
      stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  void look() {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    if (!ec && size > peak_.load()) peak_.store(size);
  }
  void watch() {
    std::unique_lock hold(mu_);
    while (!stop_.wait_for(hold, kEvery, [this] { return stopping_; })) look();
    look();
  }

  const std::filesystem::path file_;
  std::atomic<std::uintmax_t> peak_{0};
  std::mutex mu_;
  std::condition_variable stop_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;
};

// A number of its own for every run of the process: the seen-ids store is
// process-wide, so the message ids of one run must never be those of
// another, whichever benchmark or repetition made them.
int next_run() {
  static std::atomic<int> runs{0};
  return ++runs;
}

// One run of `messages` bet messages through the real pipeline (fresh store,
// fake chat client, intake workers); `pace`, when not zero, spaces the pushes.
// Aborts when the stakes stored differ from those sent.
RunFigures run_pipeline(int messages, Clock::duration pace) {
  const int run = next_run();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  ScratchDir dir;
  auto db = open_store(dir);
  open_games(*db);
  // Checkpoints off the writer, as the program runs them.
  auto checkpoints = Checkpointer::start(db, dir.path() / "vond_assistant.db");
  check(checkpoints.has_value(), checkpoints ? "" : checkpoints.error().full());
  std::atomic<std::int64_t> commits{0};
  check(db->with_lock([&](Locked& locked) -> Result<void> {
          sqlite3_commit_hook(locked.conn().getHandle(), &count_commit, &commits);
          return {};
        }).has_value(),
        "commit hook");
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  testing::FakeHttpServer chat(io.get_executor(), [](const testing::FakeRequest&) {
    return testing::FakeReply{200, "{}"};
  });
  App app = App::create(io.get_executor(), {});
  // A refused bet or a failure is a fault of the run: the first is kept.
  std::mutex log_mu;
  std::string first_complaint;
  app.subscribe([&](std::string_view name, std::string_view payload) {
    if (name != "bot:log") return;
    auto line = nlohmann::json::parse(payload, nullptr, false);
    if (std::getenv("BENCH_TRACE") && line.is_object()) std::fprintf(stderr, "%s\n", std::string(payload).c_str());
    if (line.is_object() && line.value("level", "") != "ok") {
      std::lock_guard hold(log_mu);
      if (first_complaint.empty()) first_complaint = std::string(payload);
    }
  });
  auto wx = std::make_shared<WxApiClient>();
  wx->set_base_url(chat.base_url());
  wx->set_connected(true);
  auto lottery = LotteryClient::create();
  check(lottery.has_value(), "LotteryClient::create");
  // Bets in a lottery room wait for the lottery's first answer: issue 0
  // drawn, issue 1 (every room's current one) open and its period begun a
  // few seconds ago, so that its draw is far beyond the run and every bet
  // is sent within its period (a bet on an issue whose draw time is unknown,
  // or sent before its period began, is refused).
  constexpr std::int64_t kPeriodBegunSecs = 10;
  const std::int64_t period = (*lottery)->source().frequency_sec;
  check(period > kPeriodBegunSecs + 120, fmt::format("a lottery period of {} s is too short for the run", period));
  LotteryState drawn;
  drawn.pre_draw_issue = 0;
  drawn.draw_issue = 1;
  drawn.draw_time = format_local(now_ts() + period - kPeriodBegunSecs, "%Y-%m-%d %H:%M:%S");
  (*lottery)->set_state(drawn);
  IntakeChannel intake = make_intake_channel();
  app.manage(std::make_shared<AppState>());
  app.manage(db);
  app.manage(wx);
  app.manage(*lottery);
  app.manage(std::make_shared<VoidStore>());
  app.manage(intake.queue);
  app.manage(std::make_shared<SeenDeliveries>());
  app.manage(std::make_shared<GroupReplies>());
  std::vector<nlohmann::json> events;
  events.reserve(messages);
  const std::int64_t now = now_ts();
  for (int i = 0; i < messages; ++i) {
    const int g = i % kGroups;
    const std::string player = player_id((i / kGroups) % kPlayersPerGroup);
    nlohmann::json data = {{"conversation_id", group_id(g)},
                           {"sender", player},
                           {"sender_name", player},
                           {"content", (i & 1) ? "单100" : "双100"},
                           {"at_list", nlohmann::json::array()},
                           {"server_id", fmt::format("s{}-{}", run, i)},
                           {"local_id", fmt::format("l{}-{}", run, i)},
                           {"send_time", now},
                           {"seq", i}};
    events.push_back({{"type", kChatTextEventType}, {"data", std::move(data)}});
  }
  Timings timings(messages);
  auto [stop, stop_token] = make_stop_signal();
  {
    HandlerCtx ctx = HandlerCtx::from_app(app);
    start_intake_workers(
        ctx, std::move(intake.receiver),
        [t = &timings](HandlerCtx c, nlohmann::json e) { return timed(t, std::move(c), std::move(e)); },
        [t = &timings](const HandlerCtx& c, const nlohmann::json& e) { return timed_stage(t, c, e); }, stop_token);
  }
  std::vector<std::thread> runners;
  for (unsigned n = 0; n < threads; ++n) runners.emplace_back([&io] { io.run(); });
  const std::int64_t commits_before = commits.load();
  FileSizeWatch log_watch(dir.path() / "vond_assistant.db-wal");

  const auto started = Clock::now();
  for (int i = 0; i < messages; ++i) {
    if (pace != Clock::duration::zero()) std::this_thread::sleep_until(started + i * pace);
    timings.pushed[i] = Clock::now();
    push_event(intake.queue->sender(), std::move(events[i]));
  }
  {
    std::unique_lock hold(timings.mu);
    timings.all_done.wait(hold, [&] { return timings.done.load() == messages; });
  }
  RunFigures figures;
  figures.busy_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  figures.commits = commits.load() - commits_before;
  figures.log_peak_bytes = log_watch.finish();
  stop.fire();
  work.reset();
  io.stop();
  for (auto& r : runners) r.join();
  figures.latency_us = std::move(timings.latency_us);
  double staked = 0;
  for (int g = 0; g < kGroups; ++g) {
    auto bets = store::current_round_bets(*db, group_id(g));
    check(bets.has_value(), "current_round_bets");
    for (const auto& b : *bets) staked += b.amount;
  }
  // A run that stored other stakes than it sent measured something else:
  // no figure, and the program fails.
  check(staked == 100.0 * messages,
        fmt::format("stored {} of {} points staked; first complaint: {}", staked, 100.0 * messages, first_complaint));
  return figures;
}

void BM_IntakeBets(benchmark::State& state) {
  std::vector<double> latencies;
  double busy_us = 0;  // all iterations
  for (auto _ : state) {
    RunFigures figures = run_pipeline(kMessages, Clock::duration::zero());
    state.PauseTiming();
    busy_us += figures.busy_us;
    latencies.insert(latencies.end(), figures.latency_us.begin(), figures.latency_us.end());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  state.counters["msgs_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kMessages), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
  state.counters["threads"] = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  const double per_message_us = busy_us / static_cast<double>(state.iterations() * kMessages);
  state.counters["us_per_msg"] = per_message_us;
  // The whole road of one bet (at the pipeline's throughput) in units of place_bet alone.
  if (g_place_bet_us > 0) state.counters["x_place_bet"] = per_message_us / g_place_bet_us;
}
BENCHMARK(BM_IntakeBets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 200 bets a second for ten seconds.
constexpr int kPacedMessages = 2000;
constexpr auto kPace = std::chrono::microseconds(5000);

// The paced figures of this run, printed by main beside the raw baseline's.
struct PacedFigures {
  double commits_per_msg = 0;
  double p99_us = 0;
};
PacedFigures g_paced_intake;
PacedFigures g_paced_raw;

void BM_IntakeBetsPaced(benchmark::State& state) {
  RunFigures figures;
  for (auto _ : state) figures = run_pipeline(kPacedMessages, kPace);
  g_paced_intake = {static_cast<double>(figures.commits) / kPacedMessages, percentile(figures.latency_us, 0.99)};
  state.counters["commits_per_msg"] = g_paced_intake.commits_per_msg;
  state.counters["p50_us"] = percentile(figures.latency_us, 0.50);
  state.counters["p99_us"] = g_paced_intake.p99_us;
}
BENCHMARK(BM_IntakeBetsPaced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// 300 bets a second for a minute: the log file's peak, printed by main
// beside the goal.
constexpr int kLongMessages = 18000;
constexpr auto kLongPace = std::chrono::microseconds(3333);
constexpr double kLogGoalMb = 64;
struct LongFigures {
  double log_peak_mb = 0;
  double p99_us = 0;
};
LongFigures g_long_intake;

void BM_IntakeLogPeak(benchmark::State& state) {
  RunFigures figures;
  for (auto _ : state) figures = run_pipeline(kLongMessages, kLongPace);
  g_long_intake = {static_cast<double>(figures.log_peak_bytes) / 1e6, percentile(figures.latency_us, 0.99)};
  state.counters["log_peak_MB"] = g_long_intake.log_peak_mb;
  state.counters["p99_us"] = g_long_intake.p99_us;
}
BENCHMARK(BM_IntakeLogPeak)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The baseline: raw SQLite (WAL, synchronous NORMAL, as the store) storing
// one row per message in its own autocommit insert, at the same pace; the
// latency from the message's slot to its row stored.
void BM_RawInsertPaced(benchmark::State& state) {
  std::vector<double> latencies(kPacedMessages);
  for (auto _ : state) {
    ScratchDir dir;
    SQLite::Database raw((dir.path() / "raw.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec("PRAGMA journal_mode=WAL");
    raw.exec("PRAGMA synchronous=NORMAL");
    raw.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, room TEXT NOT NULL, player TEXT NOT NULL, "
        "dir TEXT NOT NULL, amount REAL NOT NULL, msg TEXT NOT NULL)");
    SQLite::Statement q(raw, "INSERT INTO t(room, player, dir, amount, msg) VALUES(?1, ?2, ?3, ?4, ?5)");
    const auto started = Clock::now();
    for (int i = 0; i < kPacedMessages; ++i) {
      std::this_thread::sleep_until(started + i * kPace);
      const auto pushed = Clock::now();
      q.reset();
      q.bind(1, group_id(i % kGroups));
      q.bind(2, player_id((i / kGroups) % kPlayersPerGroup));
      q.bind(3, (i & 1) ? "单" : "双");
      q.bind(4, 100.0);
      q.bind(5, fmt::format("m{}", i));
      q.exec();
      latencies[i] = std::chrono::duration<double, std::micro>(Clock::now() - pushed).count();
    }
  }
  g_paced_raw = {1.0, percentile(latencies, 0.99)};
  state.counters["commits_per_msg"] = g_paced_raw.commits_per_msg;
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = g_paced_raw.p99_us;
}
BENCHMARK(BM_RawInsertPaced)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  // BM_IntakeBets reports its own ratio (x_place_bet): its iterations are
  // 20,000 messages, BM_PlaceBet's one bet.
  const int rc = zelk::bench::run_with_ratios(argc, argv, {});
  using zelk::bench::g_paced_intake;
  using zelk::bench::g_paced_raw;
  if (g_paced_intake.p99_us > 0 && g_paced_raw.p99_us > 0) {
    std::printf("%-40s %8.2f commits a message (raw %.2f), p99 %.2f ms (raw %.2f ms)\n", "BM_IntakeBetsPaced",
                g_paced_intake.commits_per_msg, g_paced_raw.commits_per_msg, g_paced_intake.p99_us / 1000.0,
                g_paced_raw.p99_us / 1000.0);
  }
  using zelk::bench::g_long_intake;
  if (g_long_intake.log_peak_mb > 0) {
    std::printf("%-40s %8.2f MB peak write-ahead log (goal < %.0f MB), p99 %.2f ms\n", "BM_IntakeLogPeak",
                g_long_intake.log_peak_mb, zelk::bench::kLogGoalMb, g_long_intake.p99_us / 1000.0);
  }
  return rc;
}
