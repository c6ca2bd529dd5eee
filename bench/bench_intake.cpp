// A chat bet from intake to stored bet: 20,000 bet messages over 64 groups
// pushed into the intake channel at once and handled by the real pipeline
// (dispatcher, shard workers with their group commit, group handler, bet
// handler, store) with a chat client that answers at once. Every player
// bets in all 64 groups, so every bet keeps his figures equal on 64 rows:
// beside it the store's place_bet alone on the same population
// (BM_PlaceBet/64), and the bet of a player in one room (BM_PlaceBet/1).
// Prints messages per second and the push-to-stored latency (p50, p99).
//
// The paced case sends the same bets at 200 a second, as a busy evening
// would, and prints the store's commits per message and the push-to-stored
// p99 beside raw SQLite storing one autocommit row per message at the same
// pace.
//
// The long case sends 300 a second for a minute. Both paced cases print the
// push-to-stored p50, p99, p99.9 and longest beside their goals (p99 10 ms,
// longest 50 ms), the largest size the store's write-ahead log file reached
// beside the 64 MB it must stay under, and how often a commit found the log
// at its bound and emptied it inside the store's hold.
//
// Every figure main prints is the median over the repetitions of its run.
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
#include "handler/chat_message.h"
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

// Who the players of the groups are: the same kPlayersPerGroup in every
// group (each holding a row in all of them, whose figures every bet keeps
// equal), or players of one group each.
enum class Players { kInEveryGroup, kOneGroupEach };

std::string player_id(Players players, int g, int p) {
  return players == Players::kInEveryGroup ? fmt::format("p{}", p) : fmt::format("g{}p{}", g, p);
}

std::shared_ptr<Database> open_store(const ScratchDir& dir) {
  auto db = Database::open(dir.path() / "vond_assistant.db");
  check(db.has_value(), db ? "" : db.error().full());
  return *db;
}

// 64 monitored groups, each with an enabled game at issue 1 and players
// holding plenty of points.
void open_games(Database& db, Players players) {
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
      const std::string player = player_id(players, g, p);
      check(store::adjust_score(db, group_id(g), player, player, 1e12, "bench", "bench", "bench").has_value(),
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

// state.range(0): the groups each player holds a row in, 1 or kGroups.
void BM_PlaceBet(benchmark::State& state) {
  const Players players = state.range(0) == 1 ? Players::kOneGroupEach : Players::kInEveryGroup;
  ScratchDir dir;
  auto db = open_store(dir);
  open_games(*db, players);
  std::int64_t i = 0;
  for (auto _ : state) {
    const int g = static_cast<int>(i % kGroups);
    const std::string player = player_id(players, g, static_cast<int>((i / kGroups) % kPlayersPerGroup));
    auto bet = store::place_bet(*db, group_id(g), player, player, (i & 1) ? "单" : "双", 100, 1, fmt::format("m{}", i), "", "");
    if (!bet) state.SkipWithError(bet.error().full().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBet)->Arg(1)->Arg(kGroups);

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

// The message's number in the run, which its local id ends with ("l{run}-{seq}").
int seq_of(const ChatMessage& message) {
  return std::stoi(message.local_id.substr(message.local_id.rfind('-') + 1));
}

// An event that the shard workers handle on its own.
boost::asio::awaitable<void> timed(Timings* t, HandlerCtx ctx, ChatMessage message) {
  const int seq = seq_of(message);
  auto handling = handle_hook_event(std::move(ctx), std::move(message));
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

std::optional<IntakeFinish> timed_stage(Timings* t, const HandlerCtx& ctx, const ChatMessage& message) {
  std::optional<IntakeFinish> finish = stage_hook_event(ctx, message);
  if (!finish) return std::nullopt;
  return IntakeFinish([t, seq = seq_of(message), f = std::move(*finish)](HandlerCtx c, Result<void> commit) {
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
  // The checkpointer's passes during the run: how many, how many of them
  // caught up with the log, the longest time from one pass's end to the
  // next; and how often a commit emptied the log at its bound.
  std::int64_t passes = 0;
  std::int64_t caught_up = 0;
  std::int64_t started_again = 0;
  double longest_gap_ms = 0;
  std::int64_t emptied_at_bound = 0;
};

// What the checkpointer's timer told of its passes, from its thread.
struct PassLog {
  std::mutex mu;
  std::int64_t passes = 0;             // guarded by mu
  std::int64_t caught_up = 0;          // guarded by mu
  std::int64_t started_again = 0;      // guarded by mu
  std::optional<Clock::time_point> last;  // guarded by mu
  Clock::duration longest_gap{};       // guarded by mu

  void passed(const Checkpointer::Pass& pass) {
    const auto now = Clock::now();
    std::lock_guard hold(mu);
    ++passes;
    if (pass.caught_up) ++caught_up;
    if (pass.started_again) ++started_again;
    if (last) longest_gap = std::max(longest_gap, now - *last);
    last = now;
  }
  // Forgets what came before the run's first message.
  void restart() {
    std::lock_guard hold(mu);
    passes = 0;
    caught_up = 0;
    started_again = 0;
    last.reset();
    longest_gap = {};
  }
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
  open_games(*db, Players::kInEveryGroup);
  // Checkpoints off the writer, as the program runs them.
  auto pass_log = std::make_shared<PassLog>();
  auto checkpoints = Checkpointer::start(db, dir.path() / "vond_assistant.db", Checkpointer::Options{},
                                         Checkpointer::Observer{
                                             .passed = [pass_log](const Checkpointer::Pass& p) { pass_log->passed(p); },
                                             .failed = {}});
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
  // As the listener reads them off the event stream; each becomes its
  // ChatMessage as it is pushed, which the listener does too.
  std::vector<IncomingText> texts;
  texts.reserve(messages);
  const std::int64_t now = now_ts();
  for (int i = 0; i < messages; ++i) {
    const int g = i % kGroups;
    const std::string player = player_id(Players::kInEveryGroup, g, (i / kGroups) % kPlayersPerGroup);
    texts.push_back(IncomingText{.conversation_id = group_id(g),
                                 .sender = player,
                                 .sender_name = player,
                                 .content = (i & 1) ? "单100" : "双100",
                                 .server_id = fmt::format("s{}-{}", run, i),
                                 .local_id = fmt::format("l{}-{}", run, i),
                                 .at_list = {},
                                 .send_time = now});
  }
  Timings timings(messages);
  auto [stop, stop_token] = make_stop_signal();
  {
    HandlerCtx ctx = HandlerCtx::from_app(app).value();
    start_intake_workers(
        ctx, std::move(intake.receiver),
        [t = &timings](HandlerCtx c, ChatMessage m) { return timed(t, std::move(c), std::move(m)); },
        [t = &timings](const HandlerCtx& c, const ChatMessage& m) { return timed_stage(t, c, m); }, stop_token);
  }
  std::vector<std::thread> runners;
  for (unsigned n = 0; n < threads; ++n) runners.emplace_back([&io] { io.run(); });
  const std::int64_t commits_before = commits.load();
  FileSizeWatch log_watch(dir.path() / "vond_assistant.db-wal");
  pass_log->restart();
  const std::int64_t emptied_before = (*checkpoints)->emptied_at_bound();

  const auto started = Clock::now();
  for (int i = 0; i < messages; ++i) {
    if (pace != Clock::duration::zero()) std::this_thread::sleep_until(started + i * pace);
    timings.pushed[i] = Clock::now();
    push_event(intake.queue->sender(), chat_message_from_text(texts[i]));
  }
  {
    std::unique_lock hold(timings.mu);
    timings.all_done.wait(hold, [&] { return timings.done.load() == messages; });
  }
  RunFigures figures;
  figures.busy_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  figures.commits = commits.load() - commits_before;
  figures.log_peak_bytes = log_watch.finish();
  {
    std::lock_guard hold(pass_log->mu);
    figures.passes = pass_log->passes;
    figures.caught_up = pass_log->caught_up;
    figures.started_again = pass_log->started_again;
    figures.longest_gap_ms = std::chrono::duration<double, std::milli>(pass_log->longest_gap).count();
  }
  figures.emptied_at_bound = (*checkpoints)->emptied_at_bound() - emptied_before;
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
  // Main prints it beside place_bet alone: the whole road of one bet at the
  // pipeline's throughput.
  state.counters["us_per_msg"] = busy_us / static_cast<double>(state.iterations() * kMessages);
}
BENCHMARK(BM_IntakeBets)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
constexpr const char* kIntakeBets = "BM_IntakeBets/iterations:3/real_time";
constexpr const char* kPlaceBetInEveryGroup = "BM_PlaceBet/64";

// 200 bets a second for ten seconds.
constexpr int kPacedMessages = 2000;
constexpr auto kPace = std::chrono::microseconds(5000);

// A paced run's figures swing with what else the machine runs meanwhile:
// each paced case runs this many times, interleaved with the others.
constexpr int kPacedRepeats = 3;

// What a paced run shows: its latencies, its log and the checkpointer's part.
void report_paced(benchmark::State& state, const RunFigures& figures, int messages) {
  state.counters["commits_per_msg"] = static_cast<double>(figures.commits) / messages;
  state.counters["p50_us"] = percentile(figures.latency_us, 0.50);
  state.counters["p99_us"] = percentile(figures.latency_us, 0.99);
  state.counters["p999_us"] = percentile(figures.latency_us, 0.999);
  state.counters["max_us"] = percentile(figures.latency_us, 1.0);
  state.counters["log_peak_MB"] = static_cast<double>(figures.log_peak_bytes) / 1e6;
  state.counters["passes"] = static_cast<double>(figures.passes);
  state.counters["caught_up"] = static_cast<double>(figures.caught_up);
  state.counters["started_again"] = static_cast<double>(figures.started_again);
  state.counters["pass_gap_ms"] = figures.longest_gap_ms;
  state.counters["bound_emptied"] = static_cast<double>(figures.emptied_at_bound);
}

void BM_IntakeBetsPaced(benchmark::State& state) {
  RunFigures figures;
  for (auto _ : state) figures = run_pipeline(kPacedMessages, kPace);
  report_paced(state, figures, kPacedMessages);
}
BENCHMARK(BM_IntakeBetsPaced)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kPacedRepeats)
    ->UseRealTime();
constexpr const char* kIntakeBetsPaced = "BM_IntakeBetsPaced/iterations:1/repeats:3/real_time";

// 300 bets a second for a minute: the log file's peak, printed by main
// beside the goal.
constexpr int kLongMessages = 18000;
constexpr auto kLongPace = std::chrono::microseconds(3333);
constexpr double kLogGoalMb = 64;

void BM_IntakeLogPeak(benchmark::State& state) {
  RunFigures figures;
  for (auto _ : state) figures = run_pipeline(kLongMessages, kLongPace);
  report_paced(state, figures, kLongMessages);
}
BENCHMARK(BM_IntakeLogPeak)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kPacedRepeats)
    ->UseRealTime();
constexpr const char* kIntakeLogPeak = "BM_IntakeLogPeak/iterations:1/repeats:3/real_time";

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
      q.bind(2, player_id(Players::kInEveryGroup, i % kGroups, (i / kGroups) % kPlayersPerGroup));
      q.bind(3, (i & 1) ? "单" : "双");
      q.bind(4, 100.0);
      q.bind(5, fmt::format("m{}", i));
      q.exec();
      latencies[i] = std::chrono::duration<double, std::micro>(Clock::now() - pushed).count();
    }
  }
  state.counters["commits_per_msg"] = 1.0;
  state.counters["p50_us"] = percentile(latencies, 0.50);
  state.counters["p99_us"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_RawInsertPaced)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kPacedRepeats)
    ->UseRealTime();
constexpr const char* kRawInsertPaced = "BM_RawInsertPaced/iterations:1/repeats:3/real_time";

constexpr double kP99GoalMs = 10;
constexpr double kLongestGoalMs = 50;

// A paced case's latencies and log against their goals.
void print_paced_line(Measurements& m, const char* pace, const char* name) {
  const auto p50 = m.counter(name, "p50_us");
  const auto p99 = m.counter(name, "p99_us");
  const auto p999 = m.counter(name, "p999_us");
  const auto longest = m.counter(name, "max_us");
  const auto log_peak = m.counter(name, "log_peak_MB");
  const auto emptied = m.counter(name, "bound_emptied");
  if (!p50 || !p99 || !p999 || !longest || !log_peak || !emptied) return m.missing(name, name);
  std::printf(
      "%-40s p50 %.2f ms, p99 %.2f ms (goal %.0f), p99.9 %.2f ms, longest %.2f ms (goal %.0f), log peak %.1f MB "
      "(goal < %.0f), emptied at the bound %.0f times, load %.1f\n",
      (std::string("64 rooms, ") + pace).c_str(), *p50 / 1000.0, *p99 / 1000.0, kP99GoalMs, *p999 / 1000.0,
      *longest / 1000.0, kLongestGoalMs, *log_peak, kLogGoalMb, *emptied, m.load(name).value_or(0));
}

// The lines main prints after the console's table, from the medians of the
// runs' counters.
void print_intake_lines(Measurements& m) {
  const auto per_message_us = m.counter(kIntakeBets, "us_per_msg");
  const auto place_bet_s = m.seconds(kPlaceBetInEveryGroup);
  if (!per_message_us) {
    m.missing(kIntakeBets, kIntakeBets);
  } else if (!place_bet_s) {
    m.missing(kIntakeBets, kPlaceBetInEveryGroup);
  } else {
    std::printf("%-40s %8.2f x %s per message (%.1f us)\n", "BM_IntakeBets", *per_message_us / (*place_bet_s * 1e6),
                kPlaceBetInEveryGroup, *per_message_us);
  }
  const auto paced_commits = m.counter(kIntakeBetsPaced, "commits_per_msg");
  const auto paced_p99 = m.counter(kIntakeBetsPaced, "p99_us");
  const auto raw_p99 = m.counter(kRawInsertPaced, "p99_us");
  if (!paced_commits || !paced_p99) {
    m.missing("BM_IntakeBetsPaced", kIntakeBetsPaced);
  } else if (!raw_p99) {
    m.missing("BM_IntakeBetsPaced", kRawInsertPaced);
  } else {
    std::printf("%-40s %8.2f commits a message (raw 1.00), p99 %.2f ms (raw %.2f ms), load %.1f\n",
                "BM_IntakeBetsPaced", *paced_commits, *paced_p99 / 1000.0, *raw_p99 / 1000.0,
                m.load(kIntakeBetsPaced).value_or(0));
  }
  print_paced_line(m, "200 a second", kIntakeBetsPaced);
  print_paced_line(m, "300 a second", kIntakeLogPeak);
}

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv, {}, zelk::bench::print_intake_lines);
}
