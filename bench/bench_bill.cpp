// The bill of a period, a page refresh's hot path, against raw SQLite reading
// the same rows: the bill of 5,000 settled rounds of 20 players each, beside a
// plain SELECT of those rounds' detail_json, and beside that SELECT with each
// text parsed into a JSON document (the least any reader of the details does).
#include <cstdio>
#include <string>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "db/bill.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/round_details.h"

namespace zelk::bench {
namespace {

// The rounds and the players of each round; BM_BillOf5000Rounds checks the bill against both
// counts, so changing them changes what a correct bill is.
constexpr int kRounds = 5000;
constexpr int kPlayersPerRound = 20;
// The first round's create_time, and the start of the period every benchmark reads: with rounds
// 300 s apart, the last is at 1700000000 + 4999 × 300 = 1701499700, and all 5000 fall inside.
constexpr std::int64_t kFirstSettlement = 1700000000;  // unix seconds
constexpr std::int64_t kSecondsPerRound = 300;
constexpr const char* kRoom = "bench@chatroom";
// The same room and start as the bill, with no end, so the raw read returns the same 5000 rows the
// bill reads.
constexpr const char* kRawSelect =
    "SELECT detail_json FROM game_rounds WHERE room_wxid=?1 AND create_time>=?2 ORDER BY create_time ASC";

// Aborts rather than letting a benchmark time a store that was only partly built.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "setup failed: %s\n", what);
    std::abort();
  }
}

// The details of one round of the draw 7 in the form the settlement stores:
// every key of the round and of each result, the stakes spread over the four
// directions.
std::string round_details(int round) {
  // Player p in round r bets on directions[(p + r) % 4] with a stake of 10 × (1 + (p + r) % 7), so
  // stakes run from 10 to 70. For example, p = 3 and r = 1 bet 单 for 50, win, pay a rake of 2.5,
  // and take a delta of 47.5.
  const char* directions[] = {"单", "双", "大", "小"};
  nlohmann::json results = nlohmann::json::array();
  double total_bet = 0, total_rake = 0, total_payout = 0;
  int wins = 0;
  for (int p = 0; p < kPlayersPerRound; ++p) {
    const std::string direction = directions[(p + round) % 4];
    const double stake = 10.0 * (1 + (p + round) % 7);
    // Only 单 and 大 win against a draw of 7, so each round has both winners and losers.
    const bool won = direction == "单" || direction == "大";  // the draw is always 7
    const double rake = won ? stake * 0.05 : 0.0;
    const double delta = won ? stake - rake : -stake;
    total_bet += stake;
    total_rake += rake;
    // A winner's payout is the stake returned plus the delta; a loser's is zero.
    total_payout += won ? stake + delta : 0.0;
    wins += won ? 1 : 0;
    results.push_back({{"bet", stake},
                       {"delta", delta},
                       {"direction", direction},
                       {"haul_water", 0.0},
                       {"natural_water", rake},
                       {"player_name", fmt::format("玩家{}", p)},
                       {"player_wxid", fmt::format("wxid_bench_player_{:02}", p)},
                       {"prev_score", 100000.0},
                       {"rake", rake},
                       {"remaining_score", 100000.0 + (won ? stake + delta : 0.0)},
                       {"source_room", kRoom},
                       {"won", won}});
  }
  return write_round_details({{"big_total", 700.0},
                              {"bs_win", "大"},
                              {"code", "7,1,2,3,4"},
                              {"dan_total", 700.0},
                              {"dan_win", "单"},
                              {"draw_time", "2024-01-01 00:00:00"},
                              {"first_num", 7},
                              {"hedge_amount", 0.0},
                              {"hedge_rake", 35.0},
                              {"issue", round},
                              {"lose_count", kPlayersPerRound - wins},
                              {"odds", 2.0},
                              {"results", results},
                              {"shuang_total", 700.0},
                              {"small_total", 700.0},
                              {"total_bet", total_bet},
                              {"total_payout", total_payout},
                              {"total_rake", total_rake},
                              {"win_count", wins},
                              {"win_direction", "单"}});
}

// One store for every benchmark of the run: the room's game, its players
// with balances and a shill outside the period's results, and the rounds.
class BillStore {
 public:
  BillStore() {
    auto opened = Database::open(dir_.path() / "vond_assistant.db");
    check(opened.has_value(), "open");
    db_ = *opened;
    GameConfig config;
    config.room_wxid = kRoom;
    config.enabled = true;
    check(store::save_game_config(*db_, config).has_value(), "save_game_config");
    auto filled = db_->with_lock([&](Locked& l) -> Result<void> {
      // One transaction for all 21 players and 5000 rounds, so the fill is not committed row by
      // row.
      l.exec("BEGIN");
      auto& player = l.prepare(
          "INSERT INTO game_players(room_wxid, player_wxid, player_name, score, is_shill, update_time) "
          "VALUES(?1, ?2, ?3, 100000, ?4, 0)");
      // The loop runs to <= kPlayersPerRound, so it makes 21 players. Index 20 is the shill, who
      // appears in no round's results; that is why the bill must list exactly 20 players.
      for (int p = 0; p <= kPlayersPerRound; ++p) {
        // Resets the reused statement before its parameters are bound again for the next row.
        player.reset();
        player.bind(1, kRoom);
        player.bind(2, fmt::format("wxid_bench_player_{:02}", p));
        player.bind(3, fmt::format("玩家{}", p));
        player.bind(4, p == kPlayersPerRound ? 1 : 0);  // the shill bets in no round of the period
        player.exec();
      }
      auto& round = l.prepare(
          "INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, "
          "session_no, display_issue, create_time) VALUES(?1, ?2, 7, '7,1,2,3,4', ?3, ?4, ?5, ?6, ?7)");
      for (int r = 0; r < kRounds; ++r) {
        round.reset();
        round.bind(1, kRoom);
        round.bind(2, static_cast<std::int64_t>(r + 1));
        round.bind(3, "单");
        round.bind(4, round_details(r + 1));
        // r / 1000 moves to a new session every 1000 rounds: r = 999 is session 1 and r = 1000 is
        // session 2, up to session 5.
        round.bind(5, static_cast<std::int64_t>(1 + r / 1000));  // five sessions
        // The shown issue restarts in each session, so r = 1000 is shown as issue 1.
        round.bind(6, static_cast<std::int64_t>(1 + r % 1000));
        round.bind(7, kFirstSettlement + r * kSecondsPerRound);
        round.exec();
      }
      l.exec("COMMIT");
      return {};
    });
    check(filled.has_value(), "fill");
  }

  Database& db() { return *db_; }
  std::string path() const { return (dir_.path() / "vond_assistant.db").string(); }

 private:
  // db_ is declared after dir_, so it is destroyed first, before the scratch directory is.
  ScratchDir dir_;
  std::shared_ptr<Database> db_;
};

// A function-local static, built on the first call, which comes before any timed loop and is
// shared by all three benchmarks, so the fill is paid once.
BillStore& store() {
  static BillStore s;
  return s;
}

void BM_RawSelectDetails(benchmark::State& state) {
  // A separate read-only connection to the same file, so the baseline does not go through the
  // program's Database.
  SQLite::Database raw(store().path(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, kRawSelect);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Resets and rebinds each iteration so the query runs again from the first row.
    q.reset();
    q.bind(1, kRoom);
    q.bind(2, kFirstSettlement);
    int rows = 0;
    // Counts a single pass, so detail_MB is the size of one full read.
    bytes = 0;
    while (q.executeStep()) {
      std::string text = q.getColumn(0).getString();
      bytes += text.size();
      benchmark::DoNotOptimize(text);
      ++rows;
    }
    // Fails the run if the read did not return every round, since a short read would make the time
    // too low.
    if (rows != kRounds) state.SkipWithError("wrong row count");
  }
  state.counters["detail_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_RawSelectDetails)->Unit(benchmark::kMillisecond);

void BM_RawSelectAndParseDetails(benchmark::State& state) {
  SQLite::Database raw(store().path(), SQLite::OPEN_READONLY);
  SQLite::Statement q(raw, kRawSelect);
  for (auto _ : state) {
    q.reset();
    q.bind(1, kRoom);
    q.bind(2, kFirstSettlement);
    while (q.executeStep()) {
      // Parsing with no callback and without exceptions: text that does not parse yields a
      // discarded value instead of throwing.
      auto details = nlohmann::json::parse(q.getColumn(0).getString(), nullptr, false);
      benchmark::DoNotOptimize(details);
    }
  }
}
BENCHMARK(BM_RawSelectAndParseDetails)->Unit(benchmark::kMillisecond);

void BM_BillOf5000Rounds(benchmark::State& state) {
  Database& db = store().db();
  for (auto _ : state) {
    auto bill = store::bill_summary(db, kRoom, kFirstSettlement, std::nullopt);
    if (!bill) {
      // SkipWithError does not stop the loop, so the break is needed.
      state.SkipWithError(bill.error().full().c_str());
      break;
    }
    // 20 players, not 21: the shill must stay out of the bill.
    if (bill->rounds.size() != kRounds || bill->players.size() != kPlayersPerRound) {
      state.SkipWithError("wrong bill");
      break;
    }
    benchmark::DoNotOptimize(bill);
  }
}
BENCHMARK(BM_BillOf5000Rounds)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk::bench

int main(int argc, char** argv) {
  // Reports the bill beside each raw baseline, paired by benchmark name.
  return zelk::bench::run_with_ratios(argc, argv,
                                      {{"BM_BillOf5000Rounds", "BM_RawSelectDetails"},
                                       {"BM_BillOf5000Rounds", "BM_RawSelectAndParseDetails"}});
}
