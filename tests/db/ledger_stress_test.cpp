// Many bets, transfers, settlements and corrections from several threads at
// once: whatever interleaving the mutex allows, no point is lost or counted
// twice.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/bet_fixture.h"
#include "db/game_state.h"
#include "db/ledger_invariant.h"
#include "db/bets.h"
#include "db/roles.h"
#include "db/rounds.h"
#include "db/score_transfer.h"
#include "db/settlement.h"

namespace zelk {
namespace {

using testing::BetDbTest;

constexpr const char* kRoomA = "a@chatroom";
constexpr const char* kRoomB = "b@chatroom";
constexpr const char* kChief = "chief";
constexpr int kPlayers = 6;
constexpr int kThreads = 4;
constexpr int kStepsPerThread = 150;

class LedgerStress : public BetDbTest {};

TEST_F(LedgerStress, RandomMoneyMovesFromSeveralThreadsKeepTheLedger) {
  open_game(kRoomA, 1);
  open_game(kRoomB, 1);
  ASSERT_TRUE(store::set_player_chief_admin(db(), kRoomA, kChief, true));
  ASSERT_TRUE(store::adjust_score(db(), kRoomA, kChief, "总管", 1e6, "super_admin", "后台", "后台"));
  for (int p = 0; p < kPlayers; ++p) {
    ASSERT_TRUE(store::adjust_score(db(), kRoomB, fmt::format("p{}", p), "", 500, "super_admin", "后台", "后台"));
  }

  std::atomic<std::int64_t> issue{1};
  std::atomic<int> unexpected{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int step = 0; step < kStepsPerThread; ++step) {
      const std::string player = fmt::format("p{}", pick(kPlayers));
      const char* room = pick(2) ? kRoomA : kRoomB;
      switch (pick(10)) {
        case 0: {  // the draw: settle both rooms, open the next issue
          const std::int64_t round = issue.load();
          for (const char* r : {kRoomA, kRoomB}) {
            if (!store::set_betting_locked(db(), r, true)) ++unexpected;
            if (!store::settle_round(db(), r, round, pick(10), "1,2,3", "", false)) ++unexpected;
          }
          std::int64_t expected = round;
          if (issue.compare_exchange_strong(expected, round + 1)) {
            for (const char* r : {kRoomA, kRoomB}) {
              if (!store::set_current_issue(db(), r, round + 1) || !store::set_betting_locked(db(), r, false)) ++unexpected;
            }
          }
          break;
        }
        case 1: {  // a correction of the round just settled, if any
          const std::int64_t round = issue.load() - 1;
          if (round >= 1) (void)store::resettle_round(db(), room, round, pick(10), "9", false);
          break;
        }
        case 2:
        case 3: {  // the chief admin moves points up or down in a chat
          const double delta = (pick(2) ? 1 : -1) * 50.0 * (1 + pick(4));
          (void)store::adjust_score_in_chat(db(), kRoomA, kChief, "总管", player, player, delta);
          break;
        }
        case 4:  // a back-office change
          if (!store::adjust_score(db(), room, player, player, 50.0 * (pick(5) - 2), "super_admin", "后台", "后台")) {
            ++unexpected;
          }
          break;
        default: {  // a bet; refusals (locked, balance) are part of the game
          static const char* const kDirections[] = {"单", "双", "大", "小"};
          (void)store::place_bet(db(), room, player, player, kDirections[pick(4)], 50.0 * (1 + pick(4)), issue.load(),
                               fmt::format("m{}-{}", seed, step), "", room);
          break;
        }
      }
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, 1000u + static_cast<unsigned>(t));
  for (auto& t : threads) t.join();

  EXPECT_EQ(unexpected.load(), 0);
  // The run really moved money every way, not only refusals.
  EXPECT_GT(number("SELECT count(*) FROM game_rounds"), 5);
  EXPECT_GT(number("SELECT count(*) FROM game_win_archive WHERE kind='settle'"), 20);
  EXPECT_GT(number("SELECT count(*) FROM game_win_archive WHERE kind='resettle'"), 0);
  EXPECT_GT(number("SELECT count(*) FROM game_score_archive WHERE operator_wxid='chief'"), 10);
  EXPECT_TRUE(testing::ledger_holds(db()));
}

}  // namespace
}  // namespace zelk
