/*
 * Checks that ListenerGuard keeps only the newest stop signal. Keeping a new one fires the signal
 * it replaces, and stop_all fires the kept one and empties the guard. stop_all on an empty guard
 * changes nothing.
 */
#include "listener/listener_guard.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ListenerGuard, KeepingANewListenerEndsTheOthersAndStopAllEndsIt) {
  ListenerGuard guard;
  guard.stop_all();  // nothing kept: nothing happens
  EXPECT_EQ(guard.size(), 0u);

  auto [first, first_token] = make_stop_signal();
  auto [second, second_token] = make_stop_signal();
  guard.keep_only(std::move(first));
  guard.keep_only(std::move(second));
  EXPECT_TRUE(first_token.fired()) << "a discarded signal ends its listener";
  EXPECT_FALSE(second_token.fired());
  EXPECT_EQ(guard.size(), 1u);

  guard.stop_all();
  EXPECT_TRUE(second_token.fired());
  EXPECT_EQ(guard.size(), 0u);
}

}  // namespace
}  // namespace zelk
