/*
 * Tests the sleepers: ManualTime returns from each sleep at once while recording it and moving its
 * clock forward, or, while held, keeps sleeps waiting until release_held or a cancellation;
 * RealTime's sleep ends early when a stop wins the race against it.
 */
#include "runtime/sleeper.h"

#include <chrono>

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
using namespace std::chrono_literals;
using testing::run_async;

TEST(ManualTime, SleepsReturnAtOnceAndMoveTheClock) {
  boost::asio::io_context io;
  // The clock starts 100 seconds after the epoch.
  ManualTime time(std::chrono::system_clock::time_point(100s));
  run_async(io, [&]() -> awaitable<void> {
    co_await time.sleep_for(2s);
    co_await time.sleep_for(400ms);
  });
  EXPECT_EQ(time.sleeps(), (std::vector<Sleeper::Duration>{2s, 400ms}));
  // 100 s + 2 s + 400 ms = 102400 ms.
  EXPECT_EQ(time.now(), std::chrono::system_clock::time_point(102400ms));
}

TEST(ManualTime, AHeldSleepWaitsForReleaseOrCancellation) {
  boost::asio::io_context io;
  ManualTime time;
  // While held, a sleep does not return until release_held is called.
  time.hold(true);
  bool released = false;
  boost::asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        co_await time.sleep_for(1s);
        released = true;
      },
      boost::asio::detached);
  // The held sleep stays pending, so nothing runs past it.
  io.poll();
  EXPECT_FALSE(released);
  time.release_held();
  io.poll();
  EXPECT_TRUE(released);

  auto [stop, token] = make_stop_signal();
  // The hook runs when the sleep begins; hold is still on, so the sleep can only end by being
  // cancelled when the stop wins.
  time.on_sleep([&](Sleeper::Duration) { stop.fire(); });
  run_async(io, [&]() -> awaitable<void> {
    auto raced = co_await (time.sleep_for(1s) || token.wait());
    EXPECT_EQ(raced.index(), 1u);
  });
}

TEST(RealTime, ASleepIsCancelledByAStop) {
  boost::asio::io_context io;
  RealTime time;
  auto [stop, token] = make_stop_signal();
  // Fired before the race, so the hour-long real sleep is cancelled at once instead of waiting.
  stop.fire();
  run_async(io, [&]() -> awaitable<void> {
    auto raced = co_await (time.sleep_for(1h) || token.wait());
    EXPECT_EQ(raced.index(), 1u);
  });
}

}  // namespace
}  // namespace zelk
