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

#include <fmt/format.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "bench_support.h"
#include "db/bets.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "handler/chat_message.h"
#include "intake_rig.h"

namespace zelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;
constexpr int kGroups = kRigGroups;
constexpr int kPlayersPerGroup = kRigPlayersPerGroup;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_intake: %s\n", what.c_str());
    std::abort();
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
  auto db = open_bench_store(dir);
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

// What each message's handling recorded: when it was pushed and how long
// after that its handling (and so its stored bet) was done.
struct Timings {
  explicit Timings(int messages) : pushed(messages), latency_us(messages) {}
  std::vector<Clock::time_point> pushed;
  std::vector<double> latency_us;

  void done(int seq) {
    latency_us[seq] = std::chrono::duration<double, std::micro>(Clock::now() - pushed[seq]).count();
  }
};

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
  // caught up with the log, started it again, or finished it under the
  // store's hold, the longest time from one pass's end to the next; and how
  // often a commit emptied the log at its bound.
  std::int64_t passes = 0;
  std::int64_t caught_up = 0;
  std::int64_t started_again = 0;
  std::int64_t finished_held = 0;
  double longest_gap_ms = 0;
  std::int64_t emptied_at_bound = 0;
};

// What the checkpointer's timer told of its passes, from its thread.
struct PassLog {
  std::mutex mu;
  std::int64_t passes = 0;             // guarded by mu
  std::int64_t caught_up = 0;          // guarded by mu
  std::int64_t started_again = 0;      // guarded by mu
  std::int64_t finished_held = 0;      // guarded by mu
  std::optional<Clock::time_point> last;  // guarded by mu
  Clock::duration longest_gap{};       // guarded by mu

  void passed(const Checkpointer::Pass& pass) {
    const auto now = Clock::now();
    std::lock_guard hold(mu);
    ++passes;
    if (pass.caught_up) ++caught_up;
    if (pass.started_again) ++started_again;
    if (pass.finished_held) ++finished_held;
    if (last) longest_gap = std::max(longest_gap, now - *last);
    last = now;
  }
  // Forgets what came before the run's first message.
  void restart() {
    std::lock_guard hold(mu);
    passes = 0;
    caught_up = 0;
    started_again = 0;
    finished_held = 0;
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

// One run of `messages` bet messages through the real pipeline (fresh store,
// fake chat client, intake workers); `pace`, when not zero, spaces the pushes.
// Aborts when the stakes stored differ from those sent.
RunFigures run_pipeline(int messages, Clock::duration pace) {
  const int run = next_run();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  ScratchDir dir;
  auto db = open_bench_store(dir);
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
  IntakeRig rig(db);
  // As the listener reads them off the event stream; each becomes its
  // ChatMessage as it is pushed, which the listener does too.
  std::vector<IncomingText> texts;
  texts.reserve(messages);
  for (int i = 0; i < messages; ++i) texts.push_back(bet_text(run, i, Players::kInEveryGroup, 100));
  Timings timings(messages);
  rig.start(threads, [t = &timings](int seq) { t->done(seq); });
  const std::int64_t commits_before = commits.load();
  FileSizeWatch log_watch(dir.path() / "vond_assistant.db-wal");
  pass_log->restart();
  const std::int64_t emptied_before = (*checkpoints)->emptied_at_bound();

  const auto started = Clock::now();
  for (int i = 0; i < messages; ++i) {
    if (pace != Clock::duration::zero()) std::this_thread::sleep_until(started + i * pace);
    timings.pushed[i] = Clock::now();
    rig.push(chat_message_from_text(texts[i]));
  }
  rig.wait_handled(messages);
  RunFigures figures;
  figures.busy_us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
  figures.commits = commits.load() - commits_before;
  figures.log_peak_bytes = log_watch.finish();
  {
    std::lock_guard hold(pass_log->mu);
    figures.passes = pass_log->passes;
    figures.caught_up = pass_log->caught_up;
    figures.started_again = pass_log->started_again;
    figures.finished_held = pass_log->finished_held;
    figures.longest_gap_ms = std::chrono::duration<double, std::milli>(pass_log->longest_gap).count();
  }
  figures.emptied_at_bound = (*checkpoints)->emptied_at_bound() - emptied_before;
  rig.stop();
  figures.latency_us = std::move(timings.latency_us);
  rig.check_staked(100.0 * messages);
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
  state.counters["finished_held"] = static_cast<double>(figures.finished_held);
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
