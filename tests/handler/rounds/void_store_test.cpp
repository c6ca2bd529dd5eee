/*
 * Tests VoidStore, a list of voided bets kept per room. push appends a bet to a room's list, and
 * take returns that room's bets in push order and leaves the list empty. Room keys match only
 * exactly, so case and suffix count. Pushes made from several threads at once are all kept.
 */
#include "handler/rounds/void_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zelk {
namespace {

TEST(VoidStore, TakeEmptiesOneRoomInPushOrder) {
  VoidStore store;
  EXPECT_TRUE(store.take("R:a").empty());
  store.push("R:a", {"阿强", "单", 100});
  store.push("R:b", {"小李", "大", 50});
  store.push("R:a", {"阿强", "双", 200});
  EXPECT_EQ(store.take("R:a"), (std::vector<VoidedBet>{{"阿强", "单", 100}, {"阿强", "双", 200}}));
  // take empties the room, so a second take right after the first finds nothing.
  EXPECT_TRUE(store.take("R:a").empty());
  // Keys are exact: another case or the dice suffix names another room.
  EXPECT_TRUE(store.take("r:b").empty());
  EXPECT_TRUE(store.take("R:b#dice").empty());
  EXPECT_EQ(store.take("R:b"), (std::vector<VoidedBet>{{"小李", "大", 50}}));
}

TEST(VoidStore, ConcurrentPushesAreAllKept) {
  VoidStore store;
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store] {
      for (int i = 0; i < kEach; ++i) store.push("R:a", {"p", "单", 50});
    });
  }
  for (auto& t : threads) t.join();
  // With 8 threads each pushing 200 bets, 1600 must come back; a push lost to a race would make
  // the count smaller.
  EXPECT_EQ(store.take("R:a").size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zelk
