/*
 * Tests the channel made by make_channel: several senders, copied or moved, feed one receiver in
 * order; the receiver ends after the last sender is gone and the queue is drained; a send fails
 * once the receiver is gone; senders on other threads wake a waiting receive; and a receive that
 * loses a race to a stop takes no item. Each async test runs its coroutine on an io_context
 * through run_async.
 */
#include "runtime/channel.h"

#include <thread>
#include <vector>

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

TEST(Channel, DeliversInOrderAndEndsAfterTheLastSenderOnceDrained) {
  boost::asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  std::vector<std::optional<int>> got;
  run_async(io, [&]() -> awaitable<void> {
    {
      // A copy of the sender counts as one more sender, so the channel stays open until both
      // copies and the one moved into are destroyed.
      auto second = tx;
      EXPECT_TRUE(tx.send(1));
      EXPECT_TRUE(second.send(2));
      Sender<int> moved = std::move(tx);
      EXPECT_TRUE(moved.send(3));
    }  // every sender gone, three items still queued
    // Four receives: the three queued items come first, then nullopt, because every sender is gone
    // and nothing is left queued.
    for (int i = 0; i < 4; ++i) got.push_back(co_await rx.recv());
  });
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, 3, std::nullopt}));
}

TEST(Channel, SendAfterTheReceiverIsGoneReportsClosed) {
  auto [tx, rx] = make_channel<int>();
  { auto gone = std::move(rx); }
  // Dropping the only receiver closes the channel at once, with no send needed to find out.
  EXPECT_TRUE(tx.is_closed());
  auto sent = tx.send(1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "closed");
}

TEST(Channel, SendersOnOtherThreadsWakeAWaitingReceiver) {
  boost::asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  constexpr int kEach = 2000;
  std::vector<int> got;
  run_async(io, [&]() -> awaitable<void> {
    std::vector<std::thread> producers;
    for (int p = 0; p < 2; ++p) {
      // Each thread gets its own copy of the sender, so the receive loop below ends only after
      // both producers finish and their copies are destroyed.
      producers.emplace_back([sender = tx, p] {
        for (int i = 0; i < kEach; ++i) (void)sender.send(p * kEach + i);
      });
    }
    { auto drop = std::move(tx); }
    while (auto item = co_await rx.recv()) got.push_back(*item);
    // Joining after the loop works because the loop can end only once both threads are done with
    // their senders.
    for (auto& t : producers) t.join();
  });
  ASSERT_EQ(got.size(), 2u * kEach);
  // Each producer's items keep their order.
  int last[2] = {-1, kEach - 1};
  for (int v : got) {
    // Integer division gives the producer: 2500 / 2000 = 1, 1999 / 2000 = 0.
    const int p = v / kEach;
    EXPECT_GT(v, last[p]);
    last[p] = v;
  }
}

TEST(Channel, AReceiveCancelledByAStopLosesNothing) {
  boost::asio::io_context io;
  auto [tx, rx] = make_channel<int>();
  auto [stop, token] = make_stop_signal();
  std::optional<int> later;
  run_async(io, [&]() -> awaitable<void> {
    // Fired before the race, so token.wait() completes at once and the receive is cancelled.
    stop.fire();
    auto raced = co_await (rx.recv() || token.wait());
    EXPECT_EQ(raced.index(), 1u);
    // The item is sent only after the cancelled receive, so if that receive still held a place it
    // would take 7 and the next receive would miss it.
    EXPECT_TRUE(tx.send(7));
    later = co_await rx.recv();
  });
  EXPECT_EQ(later, 7);
}

}  // namespace
}  // namespace zelk
