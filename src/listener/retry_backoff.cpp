#include "listener/retry_backoff.h"

namespace zelk {

RetryBackoff::Duration RetryBackoff::next() {
  const Duration pause = next_ == Duration::zero() ? first_ : next_;
  // Doubling the ceiling's half or more would pass the ceiling (or overflow).
  next_ = pause > ceiling_ / 2 ? ceiling_ : pause * 2;
  return pause;
}

}  // namespace zelk
