// The ledger's hot paths against raw SQLite doing the same amount of writing:
// a chat bet against one autocommitted insert into a table of the same width,
// and the settlement of a 10,000-bet round against one transaction of 10,000
// updates.
#include <cstdio>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/settlement.h"

namespace zelk::bench {
namespace {

constexpr int kPlayers = 1000;
constexpr int kRoundBets = 10000;
constexpr const char* kRoom = "bench@chatroom";

std::shared_ptr<Database> open_store(const ScratchDir& dir) {
  auto db = Database::open(dir.path() / "vond_assistant.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().full().c_str());
    std::abort();
  }
  return *db;
}

void check(const Result<void>& r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().full().c_str());
    std::abort();
  }
}

// An enabled game at issue 1 with `players` players holding plenty of points.
void open_game(Database& db, int players) {
  GameConfig config;
  config.room_wxid = kRoom;
  config.enabled = true;
  check(db.save_game_config(config).has_value() ? Result<void>() : Result<void>(Error("save_game_config")));
  check(db.set_current_issue(kRoom, 1));
  check(db.with_lock([&](Locked& l) -> Result<void> {
    l.exec("BEGIN");
    auto& q = l.prepare(
        "INSERT INTO game_players(room_wxid, player_wxid, player_name, score, update_time) "
        "VALUES(?1, ?2, ?2, 1e12, 0)");
    for (int i = 0; i < players; ++i) {
      q.reset();
      q.bind(1, kRoom);
      q.bind(2, fmt::format("p{}", i));
      q.exec();
    }
    l.exec("COMMIT");
    return {};
  }));
}

SQLite::Database open_raw(const ScratchDir& dir) {
  SQLite::Database raw((dir.path() / "raw.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  raw.exec("PRAGMA journal_mode=WAL");
  raw.exec("PRAGMA synchronous=NORMAL");
  return raw;
}

void BM_RawInsertAutocommit(benchmark::State& state) {
  ScratchDir dir;
  auto raw = open_raw(dir);
  raw.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, room TEXT NOT NULL, round INTEGER NOT NULL, "
      "player TEXT NOT NULL, name TEXT NOT NULL, dir TEXT NOT NULL, amount REAL NOT NULL, src TEXT NOT NULL, "
      "ts INTEGER NOT NULL)");
  SQLite::Statement q(raw, "INSERT INTO t(room, round, player, name, dir, amount, src, ts) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  std::int64_t i = 0;
  for (auto _ : state) {
    q.reset();
    q.bind(1, kRoom);
    q.bind(2, static_cast<std::int64_t>(1));
    q.bind(3, fmt::format("p{}", i % kPlayers));
    q.bind(4, "name");
    q.bind(5, "单");
    q.bind(6, 100.0);
    q.bind(7, kRoom);
    q.bind(8, i++);
    q.exec();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertAutocommit);

void BM_PlaceBet(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_game(*db, kPlayers);
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string player = fmt::format("p{}", i % kPlayers);
    auto bet = db->place_bet(kRoom, player, player, (i & 1) ? "单" : "双", 100, 1, fmt::format("m{}", i), "", "");
    if (!bet) state.SkipWithError(bet.error().full().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBet);

void BM_RawTransactionOf10kUpdates(benchmark::State& state) {
  ScratchDir dir;
  auto raw = open_raw(dir);
  raw.exec("CREATE TABLE p(id INTEGER PRIMARY KEY, player TEXT NOT NULL UNIQUE, score REAL NOT NULL)");
  {
    SQLite::Transaction t(raw);
    SQLite::Statement q(raw, "INSERT INTO p(player, score) VALUES(?1, 0)");
    for (int i = 0; i < kRoundBets; ++i) {
      q.reset();
      q.bind(1, fmt::format("p{}", i));
      q.exec();
    }
    t.commit();
  }
  SQLite::Statement up(raw, "UPDATE p SET score = score + ?1 WHERE player = ?2");
  for (auto _ : state) {
    SQLite::Transaction t(raw);
    for (int i = 0; i < kRoundBets; ++i) {
      up.reset();
      up.bind(1, 1.5);
      up.bind(2, fmt::format("p{}", i));
      up.exec();
    }
    t.commit();
  }
}
BENCHMARK(BM_RawTransactionOf10kUpdates)->Unit(benchmark::kMillisecond);

void BM_SettleRoundOf10kBets(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_game(*db, kRoundBets);
  std::int64_t round = 1;
  for (auto _ : state) {
    state.PauseTiming();
    check(db->set_current_issue(kRoom, round));
    for (int i = 0; i < kRoundBets; ++i) {
      const std::string player = fmt::format("p{}", i);
      auto bet = db->place_bet(kRoom, player, player, (i & 1) ? "单" : "双", 100, round, "", "", "");
      if (!bet) state.SkipWithError(bet.error().full().c_str());
    }
    state.ResumeTiming();
    auto settled = db->settle_round(kRoom, round, 7, "7,1,2,3,4", "", false);
    if (!settled) state.SkipWithError(settled.error().full().c_str());
    ++round;
  }
}
BENCHMARK(BM_SettleRoundOf10kBets)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv,
                                      {{"BM_PlaceBet", "BM_RawInsertAutocommit"},
                                       {"BM_SettleRoundOf10kBets/iterations:3", "BM_RawTransactionOf10kUpdates"}});
}
