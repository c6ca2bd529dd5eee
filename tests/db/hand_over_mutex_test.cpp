#include "db/hand_over_mutex.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk {
namespace {

// Spins until `mutex` counts `n` callers waiting for it: they are then
// blocked in lock(), which nothing else reports.
void await_waiting(const HandOverMutex& mutex, std::size_t n) {
  while (mutex.waiting() != n) std::this_thread::yield();
}

// One caller holds the mutex, lets it go and takes it again at once, as the
// backfill does between two chunks: with a yield in between, every caller
// that was waiting has had its hold first. (Without it the one that lets go
// wins nearly always, since those woken have still to be scheduled.)
TEST(HandOverMutexTest, EveryCallerWaitingAtTheYieldHasItsHoldBeforeTheNextOne) {
  for (const std::size_t callers : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(callers);
    HandOverMutex mutex;
    mutex.yield_to_waiters();  // nobody waits: returns at once
    std::vector<bool> had_hold(callers, false);  // written under the mutex
    mutex.lock();
    std::vector<std::jthread> waiting;
    for (std::size_t i = 0; i < callers; ++i) {
      waiting.emplace_back([&, i] {
        std::lock_guard hold(mutex);
        had_hold[i] = true;
      });
    }
    await_waiting(mutex, callers);
    mutex.unlock();
    mutex.yield_to_waiters();
    {
      std::lock_guard next(mutex);
      for (std::size_t i = 0; i < callers; ++i) EXPECT_TRUE(had_hold[i]) << "caller " << i;
    }
    waiting.clear();
    EXPECT_EQ(mutex.waiting(), 0u);
    mutex.yield_to_waiters();  // the turns of the last yield are not owed again
  }
}

}  // namespace
}  // namespace zelk
