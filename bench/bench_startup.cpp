// Opening the store at start-up with 20,000 settled rounds in it, and with
// 1,000 players each in 1 to 200 rooms, against opening an empty one: the
// start must grow neither with the history nor with players x rooms. The
// first start of an older file looks at the whole history once, and is
// shown apart, as is the first start of a file whose players' rows
// disagree; so is the first start of an older file with 200 results a round
// and no archive rows at all, whose backfill runs after the open while the
// page is answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "db/bets.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/migrations.h"
#include "db/raw_log.h"
#include "db/rounds.h"

namespace zelk::bench {
namespace {

constexpr const char* kRoom = "bench@chatroom";
constexpr int kPlayers = 10;
// Rounds settled through the store; the history is these copied under later
// round numbers, as many times as it takes.
constexpr std::int64_t kSettledRounds = 200;
constexpr std::int64_t kHistoryRounds = 20000;

[[noreturn]] void fail(const Error& e) {
  std::fprintf(stderr, "%s\n", e.full().c_str());
  std::abort();
}

void check(const Result<void>& r) {
  if (!r) fail(r.error());
}

std::shared_ptr<Database> open_store(const std::filesystem::path& file) {
  auto db = Database::open(file);
  if (!db) fail(db.error());
  return *db;
}

// A store with kHistoryRounds settled rounds of `players` bets each, their
// win archive included, as the settlement leaves them.
void write_history(const std::filesystem::path& file, int players = kPlayers) {
  auto db = open_store(file);
  GameConfig config;
  config.room_wxid = kRoom;
  config.enabled = true;
  if (!store::save_game_config(*db, config)) fail(Error("save_game_config"));
  check(db->with_lock([&](Locked& l) -> Result<void> {
    auto& q = l.prepare(
        "INSERT INTO game_players(room_wxid, player_wxid, player_name, score, update_time) "
        "VALUES(?1, ?2, ?2, 1e12, 0)");
    for (int i = 0; i < players; ++i) {
      q.reset();
      q.bind(1, kRoom);
      q.bind(2, fmt::format("p{}", i));
      q.exec();
    }
    return {};
  }));
  for (std::int64_t round = 1; round <= kSettledRounds; ++round) {
    check(store::set_current_issue(*db, kRoom, round));
    for (int i = 0; i < players; ++i) {
      const std::string player = fmt::format("p{}", i);
      auto bet = store::place_bet(*db, kRoom, player, player, (i & 1) ? "单" : "双", 100, round, "", "", "");
      if (!bet) fail(bet.error());
    }
    auto settled = store::settle_round(*db, kRoom, round, 7, "7,1,2,3,4", "", false);
    if (!settled) fail(settled.error());
  }
  check(db->transaction([&](Locked& l) -> Result<void> {
    auto& rounds = l.prepare(
        "INSERT INTO game_rounds(room_wxid, round_no, red_packet_id, banker_wxid, banker_name, banker_amount, "
        "banker_digits, banker_hand, detail_json, session_no, display_issue, create_time) "
        "SELECT room_wxid, round_no+?1, red_packet_id, banker_wxid, banker_name, banker_amount, banker_digits, "
        "banker_hand, detail_json, session_no, display_issue+?1, create_time FROM game_rounds WHERE round_no<=?2");
    auto& archive = l.prepare(
        "INSERT INTO game_win_archive(room_wxid, round_no, display_issue, player_wxid, player_name, direction, "
        "bet_amount, won, delta, rake, balance_after, draw_code, win_dir, kind, create_time) "
        "SELECT room_wxid, round_no+?1, display_issue+?1, player_wxid, player_name, direction, bet_amount, won, "
        "delta, rake, balance_after, draw_code, win_dir, kind, create_time FROM game_win_archive "
        "WHERE round_no<=?2");
    for (std::int64_t offset = kSettledRounds; offset < kHistoryRounds; offset += kSettledRounds) {
      for (SQLite::Statement* q : {&rounds, &archive}) {
        q->reset();
        q->bind(1, offset);
        q->bind(2, kSettledRounds);
        q->exec();
      }
    }
    return {};
  }));
}

void BM_OpenEmptyStore(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  open_store(file);
  for (auto _ : state) open_store(file);
}
BENCHMARK(BM_OpenEmptyStore)->Unit(benchmark::kMillisecond);

void BM_OpenWith20kRounds(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  write_history(file);
  for (auto _ : state) open_store(file);
}
BENCHMARK(BM_OpenWith20kRounds)->Unit(benchmark::kMillisecond);

// 1,000 players, each with a row in every one of state.range(0) rooms, his
// figures equal on all of them, as the store keeps them.
constexpr int kManyRoomPlayers = 1000;

void write_players_in_rooms(const std::filesystem::path& file, int rooms) {
  auto db = open_store(file);
  check(db->transaction([&](Locked& l) -> Result<void> {
    auto& q = l.prepare(
        "INSERT INTO game_players(room_wxid, player_wxid, player_name, score, total_bet, rounds, update_time) "
        "VALUES(?1, ?2, ?2, 1000, 500, 5, 100)");
    for (int r = 0; r < rooms; ++r) {
      for (int p = 0; p < kManyRoomPlayers; ++p) {
        q.reset();
        q.bind(1, fmt::format("room{}@chatroom", r));
        q.bind(2, fmt::format("p{}", p));
        q.exec();
      }
    }
    return {};
  }));
}

void BM_OpenWithPlayersInRooms(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  write_players_in_rooms(file, static_cast<int>(state.range(0)));
  open_store(file);  // the start that brings the file in line
  for (auto _ : state) open_store(file);
}
BENCHMARK(BM_OpenWithPlayersInRooms)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

// The first start of a file written by a release that kept each room's
// figures apart: every player's latest row differs from all his others,
// which all take its figures.
void BM_FirstOpenWithPlayersInRooms(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  write_players_in_rooms(file, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    {
      SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
      raw.exec(
          "DELETE FROM settings WHERE key='migration_shared_player_stats'; "
          "UPDATE game_players SET score=1000, update_time=100; "
          "UPDATE game_players SET score=2000, update_time=200 WHERE room_wxid='room0@chatroom';");
    }
    state.ResumeTiming();
    open_store(file);
  }
}
BENCHMARK(BM_FirstOpenWithPlayersInRooms)->Arg(200)->Unit(benchmark::kMillisecond);

// The first start of a file that no start has looked at yet (one written by
// an older release): every round is looked at once.
void BM_FirstOpenWith20kRounds(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  write_history(file);
  for (auto _ : state) {
    state.PauseTiming();
    {
      SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
      raw.exec("DELETE FROM settings WHERE key LIKE 'backfill_%'");
    }
    state.ResumeTiming();
    open_store(file);
  }
}
BENCHMARK(BM_FirstOpenWith20kRounds)->Unit(benchmark::kMillisecond);

// The first start of a file of an older release that has no archive rows:
// 20,000 rounds of 200 results. Shown: when the page's first read (a raw-log
// page, under the store's hold) answers, when the backfill ends, and the
// peak of resident memory over what it was before the open (VmHWM, reset
// through clear_refs); the empty start beside it is measured the same way.
// Through the whole backfill of that file a player bets and the page reads
// every kLoadEvery, each on a thread of its own, as they would meanwhile:
// each call is due on a fixed schedule, whatever the calls before it took,
// and its answer is timed from when it was due, so a stall counts for every
// call that fell due during it. Shown are the median, the 99th percentile
// and the longest of those answers, which must stay within a chunk's hold or
// so (the 99th within kAnswerGoalMs), not the backfill's length. Each chunk's step is timed beside them. (The empty store has no
// game to bet in, nor a backfill to wait for.)
constexpr int kWidePlayers = 200;
constexpr auto kLoadEvery = std::chrono::milliseconds(20);
constexpr std::int64_t kOpenRound = kHistoryRounds + 1;

double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

using Millis = std::chrono::duration<double, std::milli>;

constexpr double kAnswerGoalMs = 100;

// Calls `call` once every kLoadEvery, on a fixed schedule, until `done`, and
// keeps how long each took from when it was due: a call that falls due
// while an earlier one still waits is sent as soon as that one answers
// (they would queue for the store's hold all the same), and its wait counts.
// A call that fails ends the benchmark.
template <class Call>
std::vector<double> answer_times(const std::atomic<bool>& done, Call call) {
  std::vector<double> times;
  auto due = std::chrono::steady_clock::now();
  while (!done) {
    std::this_thread::sleep_until(due);
    call(times.size());
    times.push_back(Millis(std::chrono::steady_clock::now() - due).count());
    due += kLoadEvery;
  }
  return times;
}

// The value below which `share` of `times` lie (nearest rank); 0 for none.
double percentile(std::vector<double> times, double share) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(times.size())));
  return times[std::clamp<std::size_t>(rank, 1, times.size()) - 1];
}

void report_answers(benchmark::State& state, const std::string& name, const std::vector<double>& times) {
  state.counters[name + "_n"] = static_cast<double>(times.size());
  state.counters[name + "_p50_ms"] = percentile(times, 0.50);
  state.counters[name + "_p99_ms"] = percentile(times, 0.99);
  state.counters[name + "_max_ms"] = percentile(times, 1.0);
}

void measure_start(benchmark::State& state, const std::filesystem::path& file, bool unarchive) {
  double answer_ms = 0, done_ms = 0, peak_mb = 0;
  std::vector<double> bet_ms, read_ms, chunk_ms;
  for (auto _ : state) {
    state.PauseTiming();
    chunk_ms.clear();
    if (unarchive) {
      SQLite::Database raw(file.string(), SQLite::OPEN_READWRITE);
      raw.exec("DELETE FROM settings WHERE key LIKE 'backfill_%'; DELETE FROM game_win_archive;");
    }
    reset_peak();
    const double before_mb = status_mb("VmRSS");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto opened = Database::open(file, Database::WinArchiveLater::kYes);
    if (!opened) fail(opened.error());
    std::shared_ptr<Database> db = *opened;
    // As in the program: the log is copied back outside the store's hold.
    auto checkpoints = Checkpointer::start(db, file);
    if (!checkpoints) fail(checkpoints.error());
    std::atomic<bool> done = false;
    // As the program's backfill thread runs it, each step timed: a chunk's
    // hold, and the turns it gives those waiting before it. Between two
    // chunks it lets the log catch up, as the program's does.
    std::thread backfill([&] {
      WinArchiveBackfill steps(*db);
      for (bool more = true; more;) {
        const auto began = std::chrono::steady_clock::now();
        Result<bool> step = steps.step();
        if (!step) fail(step.error());
        more = *step;
        chunk_ms.push_back(Millis(std::chrono::steady_clock::now() - began).count());
        if (more) (*checkpoints)->let_log_catch_up();
      }
      done = true;
    });
    auto page = store::list_raw_logs(*db, std::nullopt, false, 50);
    if (!page) fail(page.error());
    const auto answered = std::chrono::steady_clock::now();
    if (!unarchive) done = true;
    std::thread bettor([&] {
      bet_ms = answer_times(done, [&](std::size_t i) {
        const std::string player = fmt::format("p{}", i % kWidePlayers);
        auto bet = store::place_bet(*db, kRoom, player, player, (i & 1) ? "单" : "双", 100, kOpenRound, "", "", "");
        if (!bet) fail(bet.error());
      });
    });
    std::thread reader([&] {
      read_ms = answer_times(done, [&](std::size_t) {
        auto read = store::list_raw_logs(*db, std::nullopt, false, 50);
        if (!read) fail(read.error());
      });
    });
    backfill.join();
    const auto finished = std::chrono::steady_clock::now();
    bettor.join();
    reader.join();
    if (!db->win_archive_complete()) fail(Error("the archive is not complete"));
    answer_ms = Millis(answered - start).count();
    done_ms = Millis(finished - start).count();
    peak_mb = status_mb("VmHWM") - before_mb;
  }
  state.counters["answer_ms"] = answer_ms;
  state.counters["backfill_ms"] = done_ms;
  state.counters["peak_MB"] = peak_mb;
  report_answers(state, "chunk", chunk_ms);
  report_answers(state, "bet", bet_ms);
  report_answers(state, "read", read_ms);
}

void BM_StartEmptyStore(benchmark::State& state) {
  ScratchDir dir;
  const auto file = dir.path() / "vond_assistant.db";
  open_store(file);
  measure_start(state, file, false);
}
BENCHMARK(BM_StartEmptyStore)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstStartWith20kRoundsOf200(benchmark::State& state) {
  static ScratchDir dir;  // written once for every repetition
  static const auto file = [] {
    auto f = dir.path() / "vond_assistant.db";
    write_history(f, kWidePlayers);
    check(store::set_current_issue(*open_store(f), kRoom, kOpenRound));
    return f;
  }();
  measure_start(state, file, true);
  const auto rounds = SQLite::Database(file.string(), SQLite::OPEN_READONLY)
                          .execAndGet("SELECT count(DISTINCT round_no) FROM game_win_archive")
                          .getInt64();
  if (rounds != kHistoryRounds) fail(Error(fmt::format("{} of {} rounds archived", rounds, kHistoryRounds)));
}
BENCHMARK(BM_FirstStartWith20kRoundsOf200)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zelk::bench

namespace zelk::bench {
namespace {

constexpr const char* kBackfillStart = "BM_FirstStartWith20kRoundsOf200/iterations:1";

// The backfill's start has no floor to divide by (an empty start has no
// backfill): its figures are printed beside their goals instead.
void print_backfill_lines(Measurements& m) {
  const auto answer = m.counter(kBackfillStart, "answer_ms");
  const auto backfill = m.counter(kBackfillStart, "backfill_ms");
  const auto bet_p99 = m.counter(kBackfillStart, "bet_p99_ms");
  const auto bet_max = m.counter(kBackfillStart, "bet_max_ms");
  const auto read_p99 = m.counter(kBackfillStart, "read_p99_ms");
  const auto read_max = m.counter(kBackfillStart, "read_max_ms");
  if (!answer || !backfill || !bet_p99 || !bet_max || !read_p99 || !read_max) {
    return m.missing(kBackfillStart, kBackfillStart);
  }
  std::printf(
      "%-40s first page %.1f ms, backfill %.0f ms; from when due: bets p99 %.1f ms (goal %.0f), longest %.1f ms; "
      "reads p99 %.1f ms (goal %.0f), longest %.1f ms; load %.1f\n",
      "backfill of 20k rounds x 200", *answer, *backfill, *bet_p99, kAnswerGoalMs, *bet_max, *read_p99, kAnswerGoalMs,
      *read_max, m.load(kBackfillStart).value_or(0));
}

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  // A benchmark run a fixed number of times is named with that number.
  return zelk::bench::run_with_ratios(argc, argv,
                                      {{"BM_OpenWith20kRounds", "BM_OpenEmptyStore"},
                                       {"BM_FirstOpenWith20kRounds", "BM_OpenEmptyStore"},
                                       {"BM_OpenWithPlayersInRooms/1", "BM_OpenEmptyStore"},
                                       {"BM_OpenWithPlayersInRooms/10", "BM_OpenEmptyStore"},
                                       {"BM_OpenWithPlayersInRooms/50", "BM_OpenEmptyStore"},
                                       {"BM_OpenWithPlayersInRooms/200", "BM_OpenEmptyStore"},
                                       {"BM_FirstOpenWithPlayersInRooms/200", "BM_OpenEmptyStore"}},
                                      zelk::bench::print_backfill_lines);
}
