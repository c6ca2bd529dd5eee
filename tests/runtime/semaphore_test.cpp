/*
 * Tests the semaphore's fairness and cancellation: waiters get permits in the order they asked, a
 * try_acquire cannot pass a queued waiter, and a wait cancelled by a stop takes no permit. A
 * Permit gives its permit back when destroyed or reset.
 */
#include "runtime/semaphore.h"

#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/stop_signal.h"
#include "support/net/async_test.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using testing::run_async;

TEST(Semaphore, PermitsGoToWaitersInTheOrderTheyAsked) {
  boost::asio::io_context io;
  Semaphore sem(1);
  // Takes the only permit so that both spawned acquires below have to queue.
  auto first = sem.try_acquire();
  ASSERT_TRUE(first);
  std::string order;
  for (char name : {'a', 'b'}) {
    boost::asio::co_spawn(
        io,
        [&, name]() -> awaitable<void> {
          Permit p = co_await sem.acquire();
          order += name;
        },
        boost::asio::detached);
  }
  // poll runs only ready handlers and does not block, so both coroutines start and stop at their
  // acquire.
  io.poll();
  EXPECT_EQ(order, "");
  EXPECT_FALSE(sem.try_acquire()) << "a newcomer must not jump the queue";
  // Returning the permit hands it to 'a'; when 'a' ends its Permit is destroyed and the permit
  // goes on to 'b'.
  first.reset();
  io.poll();
  EXPECT_EQ(order, "ab");
  // After both waiters have finished, the single permit is free again.
  EXPECT_EQ(sem.available(), 1u);
}

TEST(Semaphore, ACancelledWaitTakesNoPermit) {
  boost::asio::io_context io;
  Semaphore sem(1);
  auto held = sem.try_acquire();
  auto [stop, token] = make_stop_signal();
  run_async(io, [&]() -> awaitable<void> {
    stop.fire();
    auto raced = co_await (sem.acquire() || token.wait());
    EXPECT_EQ(raced.index(), 1u);
  });
  // If the cancelled acquire had stayed queued, this permit would go to it and available() would
  // read 0.
  held.reset();
  EXPECT_EQ(sem.available(), 1u);
}

}  // namespace
}  // namespace zelk
