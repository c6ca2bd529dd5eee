// The ledger's hot paths against raw SQLite doing the same amount of writing:
// a chat bet against one autocommitted insert into a table of the same width
// and against its SQL floor, alone, and in batches committed together against
// inserts batched the same way, and the
// settlement of a 10,000-bet round against one transaction of 10,000 updates
// and against its SQL floor. A floor is the bare statements the operation
// must run on the stored layout, run alone on the same store. Bets and
// settlements again with every player holding rows in 50 rooms of the kind,
// whose shared figures each bet and each settlement must keep equal.
#include <cstdio>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <fmt/format.h>

#include "bench_support.h"
#include "db/bets.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/rounds.h"
#include "db/settlement.h"

namespace zelk::bench {
namespace {

constexpr int kPlayers = 1000;
constexpr int kRoundBets = 10000;
constexpr int kSharedRooms = 50;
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
  check(store::save_game_config(db, config).has_value() ? Result<void>() : Result<void>(Error("save_game_config")));
  check(store::set_current_issue(db, kRoom, 1));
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

// Gives each of the first `players` players rows in `rooms - 1` more rooms of
// the kind, holding the same figures as his row in the game's room.
void add_shared_rooms(Database& db, int players, int rooms) {
  check(db.with_lock([&](Locked& l) -> Result<void> {
    l.exec("BEGIN");
    auto& q = l.prepare(
        "INSERT INTO game_players(room_wxid, player_wxid, player_name, score, update_time) "
        "VALUES(?1, ?2, ?2, 1e12, 0)");
    for (int room = 1; room < rooms; ++room) {
      const std::string id = fmt::format("other{}@chatroom", room);
      for (int i = 0; i < players; ++i) {
        q.reset();
        q.bind(1, id);
        q.bind(2, fmt::format("p{}", i));
        q.exec();
      }
    }
    l.exec("COMMIT");
    return {};
  }));
}

// Runs a statement that takes no parameters on the store's connection.
void run_sql(Database& db, const char* sql) {
  check(db.with_lock([&](Locked& l) -> Result<void> {
    l.exec(sql);
    return {};
  }));
}

// Places one bet of each of the first `bets` players on `round`, all in one
// transaction so that a round is quickly ready.
void place_round(Database& db, std::int64_t round, int bets) {
  check(store::set_current_issue(db, kRoom, round));
  run_sql(db, "BEGIN");
  for (int i = 0; i < bets; ++i) {
    const std::string player = fmt::format("p{}", i);
    auto bet = store::place_bet(db, kRoom, player, player, (i & 1) ? "单" : "双", 100, round, "", "", "");
    if (!bet) check(Result<void>(bet.error()));
  }
  run_sql(db, "COMMIT");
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

// The same inserts committed state.range(0) at a time: the baseline of bets
// batched the same way.
void BM_RawInsertInBatch(benchmark::State& state) {
  ScratchDir dir;
  auto raw = open_raw(dir);
  raw.exec(
      "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, room TEXT NOT NULL, round INTEGER NOT NULL, "
      "player TEXT NOT NULL, name TEXT NOT NULL, dir TEXT NOT NULL, amount REAL NOT NULL, src TEXT NOT NULL, "
      "ts INTEGER NOT NULL)");
  SQLite::Statement q(raw, "INSERT INTO t(room, round, player, name, dir, amount, src, ts) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
  const std::int64_t batch = state.range(0);
  std::int64_t i = 0;
  for (auto _ : state) {
    if (i % batch == 0) raw.exec("BEGIN");
    q.reset();
    q.bind(1, kRoom);
    q.bind(2, static_cast<std::int64_t>(1));
    q.bind(3, fmt::format("p{}", i % kPlayers));
    q.bind(4, "name");
    q.bind(5, "单");
    q.bind(6, 100.0);
    q.bind(7, kRoom);
    q.bind(8, i);
    q.exec();
    if (i % batch == batch - 1) raw.exec("COMMIT");
    ++i;
  }
  if (i % batch != 0) raw.exec("COMMIT");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawInsertInBatch)->Arg(8);

// state.range(0): the rooms of the kind each player has a row in.
void BM_PlaceBet(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_game(*db, kPlayers);
  add_shared_rooms(*db, kPlayers, static_cast<int>(state.range(0)));
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string player = fmt::format("p{}", i % kPlayers);
    auto bet = store::place_bet(*db, kRoom, player, player, (i & 1) ? "单" : "双", 100, 1, fmt::format("m{}", i), "", "");
    if (!bet) state.SkipWithError(bet.error().full().c_str());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBet)->Arg(1)->Arg(kSharedRooms);

// The floor of a bet on the stored layout, on the same store: in one
// transaction, the bet message recorded, the room's configuration, the
// round's settled mark and the player's figures read, the stake merged into
// his open bet and the debit written to all his rows of the kind (one
// statement: they are one set of figures). No check, no text: only what
// SQLite must do. state.range(0) as for BM_PlaceBet.
void BM_PlaceBetSqlFloor(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_game(*db, kPlayers);
  add_shared_rooms(*db, kPlayers, static_cast<int>(state.range(0)));
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string player = fmt::format("p{}", i % kPlayers);
    const std::string msg = fmt::format("m{}", i);
    const char* dir_word = (i & 1) ? "单" : "双";
    check(db->transaction([&](Locked& l) -> Result<void> {
      auto& entry = l.prepare(
          "INSERT OR IGNORE INTO game_bet_entries(room_wxid, round_no, player_wxid, player_name, direction, amount, "
          "msg_id, new_msg_id, cancelled, create_time) VALUES(?1, 1, ?2, ?2, ?3, 100, ?4, '', 0, ?5)");
      entry.bind(1, kRoom);
      entry.bind(2, player);
      entry.bind(3, dir_word);
      entry.bind(4, msg);
      entry.bind(5, i);
      entry.exec();
      auto& config = l.prepare(
          "SELECT enabled, betting_locked, bet_min, bet_max FROM game_configs WHERE room_wxid=?1");
      config.bind(1, kRoom);
      config.executeStep();
      auto& settled = l.prepare("SELECT 1 FROM game_rounds WHERE room_wxid=?1 AND round_no=1");
      settled.bind(1, kRoom);
      settled.executeStep();
      auto& read = l.prepare(
          "SELECT score, total_bet, total_win, rounds, total_up, total_down, lifetime_win, lifetime_bet, "
          "lifetime_rounds FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
      read.bind(1, kRoom);
      read.bind(2, player);
      read.executeStep();
      const double score = read.getColumn(0).getDouble() - 100;
      auto& bet = l.prepare(
          "INSERT INTO game_bets(room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
          "create_time) VALUES(?1, 1, ?2, ?2, ?3, 100, ?1, ?4) "
          "ON CONFLICT(room_wxid, round_no, player_wxid, direction, source_room) DO UPDATE SET "
          "player_name=excluded.player_name, amount=game_bets.amount+excluded.amount, "
          "create_time=excluded.create_time RETURNING id, amount");
      bet.bind(1, kRoom);
      bet.bind(2, player);
      bet.bind(3, dir_word);
      bet.bind(4, i);
      bet.executeStep();
      auto& debit = l.prepare(
          "UPDATE game_players SET score=?1, update_time=?2 WHERE player_wxid=?3 AND NOT room_wxid GLOB '*#dice'");
      debit.bind(1, score);
      debit.bind(2, i);
      debit.bind(3, player);
      debit.exec();
      return {};
    }));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBetSqlFloor)->Arg(1)->Arg(kSharedRooms);

// Bets placed inside transactions opened around state.range(0) of them at a
// time, as a batch of chat messages committed together runs them: each bet
// in a savepoint of its own inside it. Timed per bet, the commits included.
// The player is in one room.
void BM_PlaceBetInBatch(benchmark::State& state) {
  ScratchDir dir;
  auto db = open_store(dir);
  open_game(*db, kPlayers);
  const std::int64_t batch = state.range(0);
  std::int64_t i = 0;
  for (auto _ : state) {
    if (i % batch == 0) run_sql(*db, "BEGIN");
    const std::string player = fmt::format("p{}", i % kPlayers);
    auto bet = store::place_bet(*db, kRoom, player, player, (i & 1) ? "单" : "双", 100, 1, fmt::format("m{}", i), "", "");
    if (!bet) state.SkipWithError(bet.error().full().c_str());
    if (i % batch == batch - 1) run_sql(*db, "COMMIT");
    ++i;
  }
  if (i % batch != 0) run_sql(*db, "COMMIT");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceBetInBatch)->Arg(8);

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

// Settles rounds of kRoundBets bets on a store whose players each hold rows in
// state.range(0) rooms of the kind: `settle(db, round)` once per iteration,
// timed, on a round placed untimed just before it. One round is placed and
// settled before the timed ones and not counted: a store's first settlement
// also grows its working storage and the allocator's heap to a round's size,
// which every later one (as every later round of the program) reuses.
//
// As in the program, checkpoints run off the writer: the store's automatic
// ones wait for the checkpointer's net, and the log is copied back and
// started again untimed after each placed round. Otherwise the round whose
// commit happens to cross SQLite's default of 1000 pages pays a checkpoint
// and its syncs inside the timing and its neighbours do not, and the figure
// is which rounds those were.
template <class Settle>
void settle_placed_rounds(benchmark::State& state, Settle&& settle) {
  ScratchDir dir;
  auto db = open_store(dir);
  run_sql(*db, fmt::format("PRAGMA wal_autocheckpoint={}", Checkpointer::kSafetyNetPages).c_str());
  open_game(*db, kRoundBets);
  add_shared_rooms(*db, kRoundBets, static_cast<int>(state.range(0)));
  const auto place = [&](std::int64_t round) {
    place_round(*db, round, kRoundBets);
    run_sql(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
  };
  std::int64_t round = 1;
  place(round);
  settle(*db, round++);
  for (auto _ : state) {
    state.PauseTiming();
    place(round);
    state.ResumeTiming();
    settle(*db, round++);
  }
}

// The iterations of a settlement and of its floor, and the repetitions of
// each, interleaved with the other's so that a machine busier in one part of
// the run slows both: enough in one room that two runs of the program agree
// on the ratio within a tenth; fewer in 50 rooms, where each placed round
// takes seconds.
constexpr int kOneRoomSettlements = 10;
constexpr int kOneRoomRepeats = 7;
constexpr int kSharedRoomSettlements = 3;
constexpr int kSharedRoomRepeats = 3;

void BM_SettleRoundOf10kBets(benchmark::State& state) {
  settle_placed_rounds(state, [&](Database& db, std::int64_t round) {
    auto settled = store::settle_round(db, kRoom, round, 7, "7,1,2,3,4", "", false);
    if (!settled) state.SkipWithError(settled.error().full().c_str());
  });
}
BENCHMARK(BM_SettleRoundOf10kBets)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOneRoomSettlements)
    ->Repetitions(kOneRoomRepeats);
BENCHMARK(BM_SettleRoundOf10kBets)
    ->Arg(kSharedRooms)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSharedRoomSettlements)
    ->Repetitions(kSharedRoomRepeats);

// The floor of a settlement on the stored layout: in one transaction, the
// round's open bets read, each player's figures read and written on all his
// rows of the kind (one statement: they are one set of figures), one archive
// row per player, the round row with details of the size a settlement
// writes, and the round's bets and entries deleted. No decision, no details
// built: only what SQLite must do.
void BM_SettleSqlFloor(benchmark::State& state) {
  // A settled round's details take about 330 bytes per bet.
  const std::string details(static_cast<std::size_t>(kRoundBets) * 330, 'x');
  settle_placed_rounds(state, [&](Database& db, std::int64_t round) {
    check(db.transaction([&](Locked& l) -> Result<void> {
      struct Bet {
        std::string player;
        double amount;
      };
      std::vector<Bet> bets;
      auto& read_bets = l.prepare(
          "SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, create_time "
          "FROM game_bets WHERE room_wxid=?1 AND round_no=?2 ORDER BY create_time ASC, id ASC");
      read_bets.bind(1, kRoom);
      read_bets.bind(2, round);
      while (read_bets.executeStep()) bets.push_back({read_bets.getColumn(3).getString(), read_bets.getColumn(6).getDouble()});
      read_bets.reset();

      auto& read = l.prepare(
          "SELECT score, total_bet, total_win, rounds, total_up, total_down, lifetime_win, lifetime_bet, "
          "lifetime_rounds FROM game_players WHERE room_wxid=?1 AND player_wxid=?2");
      auto& write = l.prepare(
          "UPDATE game_players SET score=?1, total_bet=?2, total_win=?3, rounds=?4, lifetime_win=?5, "
          "lifetime_bet=?6, lifetime_rounds=?7, update_time=?8 WHERE player_wxid=?9 AND room_wxid NOT LIKE '%#dice'");
      auto& archive = l.prepare(
          "INSERT INTO game_win_archive(room_wxid, round_no, display_issue, player_wxid, player_name, direction, "
          "bet_amount, won, delta, rake, balance_after, draw_code, win_dir, kind, create_time) "
          "VALUES(?1, ?2, ?2, ?3, ?3, '单', ?4, 1, ?4, 0, ?5, '7,1,2,3,4', '单', 'settle', ?2)");
      for (const Bet& bet : bets) {
        read.reset();
        read.bind(1, kRoom);
        read.bind(2, bet.player);
        read.executeStep();
        const double score = read.getColumn(0).getDouble() + bet.amount;
        const double total_bet = read.getColumn(1).getDouble() + bet.amount;
        const double total_win = read.getColumn(2).getDouble() + bet.amount;
        const std::int64_t rounds = read.getColumn(3).getInt64() + 1;
        read.reset();
        write.reset();
        write.bind(1, score);
        write.bind(2, total_bet);
        write.bind(3, total_win);
        write.bind(4, rounds);
        write.bind(5, total_win);
        write.bind(6, total_bet);
        write.bind(7, rounds);
        write.bind(8, round);
        write.bind(9, bet.player);
        write.exec();
        archive.reset();
        archive.bind(1, kRoom);
        archive.bind(2, round);
        archive.bind(3, bet.player);
        archive.bind(4, bet.amount);
        archive.bind(5, score);
        archive.exec();
      }
      auto& round_row = l.prepare(
          "INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, "
          "session_no, display_issue, create_time) VALUES(?1, ?2, 7, '7,1,2,3,4', '单', ?3, 1, ?2, ?2)");
      round_row.bind(1, kRoom);
      round_row.bind(2, round);
      round_row.bind(3, details);
      round_row.exec();
      for (const char* sql : {"DELETE FROM game_bets WHERE room_wxid=?1 AND round_no=?2",
                              "DELETE FROM game_bet_entries WHERE room_wxid=?1 AND round_no=?2"}) {
        auto& q = l.prepare(sql);
        q.bind(1, kRoom);
        q.bind(2, round);
        q.exec();
      }
      return {};
    }));
  });
}
BENCHMARK(BM_SettleSqlFloor)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kOneRoomSettlements)
    ->Repetitions(kOneRoomRepeats);
BENCHMARK(BM_SettleSqlFloor)
    ->Arg(kSharedRooms)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kSharedRoomSettlements)
    ->Repetitions(kSharedRoomRepeats);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  return zelk::bench::run_with_ratios(argc, argv,
                                      {{"BM_PlaceBet/1", "BM_RawInsertAutocommit"},
                                       {"BM_PlaceBetSqlFloor/1", "BM_RawInsertAutocommit"},
                                       {"BM_PlaceBet/1", "BM_PlaceBetSqlFloor/1"},
                                       {"BM_PlaceBet/50", "BM_RawInsertAutocommit"},
                                       {"BM_PlaceBetSqlFloor/50", "BM_RawInsertAutocommit"},
                                       {"BM_PlaceBet/50", "BM_PlaceBetSqlFloor/50"},
                                       {"BM_PlaceBetInBatch/8", "BM_RawInsertInBatch/8"},
                                       {"BM_SettleRoundOf10kBets/1/iterations:10/repeats:7", "BM_RawTransactionOf10kUpdates"},
                                       {"BM_SettleRoundOf10kBets/1/iterations:10/repeats:7", "BM_SettleSqlFloor/1/iterations:10/repeats:7"},
                                       {"BM_SettleRoundOf10kBets/50/iterations:3/repeats:3", "BM_SettleSqlFloor/50/iterations:3/repeats:3"},
                                       {"BM_SettleRoundOf10kBets/50/iterations:3/repeats:3",
                                        "BM_SettleRoundOf10kBets/1/iterations:10/repeats:7"},
                                       {"BM_SettleSqlFloor/50/iterations:3/repeats:3", "BM_SettleSqlFloor/1/iterations:10/repeats:7"}});
}
