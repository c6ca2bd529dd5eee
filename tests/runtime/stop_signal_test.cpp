/*
 * Tests the stop signal from make_stop_signal: firing the source wakes every coroutine waiting on
 * a token copy, later waits return at once, a discarded source counts as fired, and cancelling
 * some waiters through their own cancellation slots leaves the rest waiting to be woken.
 */
#include "runtime/stop_signal.h"

#include <array>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/net/async_test.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using testing::run_async;

TEST(StopSignal, FiringWakesEveryWaiterAndLaterWaitsReturnAtOnce) {
  boost::asio::io_context io;
  auto [source, token] = make_stop_signal();
  int woken = 0;
  // Two detached waiters, each on its own copy of the token, wait on the same signal.
  for (int i = 0; i < 2; ++i) {
    boost::asio::co_spawn(
        io,
        [&, t = token]() -> awaitable<void> {
          co_await t.wait();
          ++woken;
        },
        boost::asio::detached);
  }
  run_async(io, [&]() -> awaitable<void> {
    EXPECT_FALSE(token.fired());
    source.fire();
    source.fire();  // a second fire changes nothing
    // Waits after the fire return at once; two in a row show that a wait does not use up the fired
    // state.
    co_await token.wait();
    co_await token.wait();
  });
  // Lets the two detached waiters resume after the fire.
  io.poll();
  EXPECT_TRUE(token.fired());
  EXPECT_EQ(woken, 2);
}

TEST(StopSignal, DiscardingTheSourceFiresIt) {
  boost::asio::io_context io;
  auto [source, token] = make_stop_signal();
  bool ended = false;
  boost::asio::co_spawn(
      io,
      [&, t = token]() -> awaitable<void> {
        co_await t.wait();
        ended = true;
      },
      boost::asio::detached);
  // The waiter is now parked on its wait.
  io.poll();
  EXPECT_FALSE(ended);
  { auto discarded = std::move(source); }
  io.poll();
  EXPECT_TRUE(ended);
}

// A waiter cancelled from the middle of the list leaves the others waiting
// and woken in turn (taking it out once moved the handlers behind it, which
// overflowed the stack).
TEST(StopSignal, CancellingOneOfSeveralWaitersLeavesTheOthersWaiting) {
  boost::asio::io_context io;
  auto [source, token] = make_stop_signal();
  std::array<boost::asio::cancellation_signal, 4> cancels;
  int woken = 0;
  int aborted = 0;
  // Each waiter has its own slot bound to its completion token, so emitting one signal cancels
  // only that coroutine.
  for (auto& cancel : cancels) {
    boost::asio::co_spawn(
        io,
        [&, t = token]() -> awaitable<void> {
          try {
            co_await t.wait();
            ++woken;
          } catch (const boost::system::system_error&) {
            // A cancelled wait ends by throwing a boost system_error, counted here.
            ++aborted;
          }
        },
        boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::detached));
  }
  io.poll();
  // Indices 1 and 2 are the middle two of the four waiters.
  cancels[1].emit(boost::asio::cancellation_type::terminal);
  cancels[2].emit(boost::asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(aborted, 2);
  EXPECT_EQ(woken, 0);
  source.fire();
  io.poll();
  // Only the two waiters left, 0 and 3, are woken.
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace zelk
