/*
 * Checks the pause sequence RetryBackoff::next() hands out: it starts at the first pause, doubles
 * on each call, holds at the ceiling, and starts over from the first pause after reset(). A
 * ceiling below the first pause yields the first pause, and doubling near Duration::max() must not
 * overflow.
 */
#include "listener/retry_backoff.h"

#include <vector>

#include <gtest/gtest.h>

namespace zelk {
namespace {

using namespace std::chrono_literals;
using Pauses = std::vector<RetryBackoff::Duration>;

Pauses take(RetryBackoff& backoff, int n) {
  Pauses out;
  for (int i = 0; i < n; ++i) out.push_back(backoff.next());
  return out;
}

TEST(RetryBackoff, PausesDoubleUpToTheCeilingAndStartAgainOnceThePeerAnswered) {
  RetryBackoff backoff(2s, 30s);
  // 16s doubled is 32s, which passes the 30s ceiling and is held there from then on.
  EXPECT_EQ(take(backoff, 7), (Pauses{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  backoff.reset();
  EXPECT_EQ(take(backoff, 2), (Pauses{2s, 4s}));
}

struct CeilingCase {
  RetryBackoff::Duration first;
  RetryBackoff::Duration ceiling;
  Pauses pauses;
};

TEST(RetryBackoff, TheCeilingHoldsWhateverItIs) {
  const std::vector<CeilingCase> cases = {
      {2s, 8s, {2s, 4s, 8s, 8s}},
      {2s, 5s, {2s, 4s, 5s, 5s}},
      {2s, 2s, {2s, 2s, 2s}},
      {5s, 1s, {5s, 5s}},  // a ceiling below the first pause is the first pause
      // Doubling never overflows, however long the pauses.
      {RetryBackoff::Duration::max() / 3, RetryBackoff::Duration::max(),
       {RetryBackoff::Duration::max() / 3, RetryBackoff::Duration::max() / 3 * 2, RetryBackoff::Duration::max()}},
  };
  for (const auto& c : cases) {
    RetryBackoff backoff(c.first, c.ceiling);
    EXPECT_EQ(take(backoff, static_cast<int>(c.pauses.size())), c.pauses);
  }
}

}  // namespace
}  // namespace zelk
