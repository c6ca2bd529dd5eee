#pragma once

#include <chrono>

namespace zelk {

// The pauses between attempts to reach a peer that is not there: the first
// pause is `first`, each later one twice the one before, never more than
// `ceiling`; once the peer has answered, the next pause is `first` again.
// So a peer gone for good is asked a few times a minute, not every
// `first`, and one that is back is met at once. Not thread-safe: one owner.
class RetryBackoff {
 public:
  using Duration = std::chrono::steady_clock::duration;

  RetryBackoff(Duration first, Duration ceiling) : first_(first), ceiling_(ceiling < first ? first : ceiling) {}

  // The pause to make before the next attempt; the one after it is longer.
  Duration next();
  // The peer answered: the next pause is the first one again.
  void reset() { next_ = Duration::zero(); }

 private:
  Duration first_;
  Duration ceiling_;
  Duration next_{};  // zero: the first pause comes next
};

}  // namespace zelk
