/*
 * Implements the one-shot stop signal: one shared State with a mutex, the listed waiters and the
 * fired flag, held by the source and every token copy. A wait completes at once when already
 * fired; firing sets the flag once and resumes every listed waiter after releasing the lock.
 */
#include "runtime/stop_signal.h"

#include "runtime/waiters.h"

namespace zelk {

namespace stop_detail {

struct State {
  std::mutex mu;
  runtime_detail::WaiterList waiters;  // guarded by mu
  bool fired = false;                  // guarded by mu

  // Takes nothing, so any number of waits begun after firing complete at once.
  bool try_take() { return fired; }

  void fire() {
    std::vector<runtime_detail::Waiter> woken;
    {
      std::lock_guard hold(mu);
      // A second fire, such as the destructor's after an explicit fire, finds the flag set and
      // wakes no one.
      if (fired) return;
      fired = true;
      woken = waiters.take_all();
    }
    for (auto& w : woken) runtime_detail::complete(std::move(w), {});
  }
};

}  // namespace stop_detail

bool StopToken::fired() const {
  std::lock_guard hold(state_->mu);
  return state_->fired;
}

boost::asio::awaitable<void> StopToken::wait() const { return runtime_detail::wait_on(state_); }

StopSource& StopSource::operator=(StopSource&& other) noexcept {
  if (this != &other) {
    // The signal being replaced is fired first, so its tokens see it end just as if the source had
    // been destroyed.
    fire();
    state_ = std::move(other.state_);
  }
  return *this;
}

StopSource::~StopSource() { fire(); }

void StopSource::fire() {
  // A moved-from source has a null state and fires nothing.
  if (state_) state_->fire();
}

std::pair<StopSource, StopToken> make_stop_signal() {
  auto state = std::make_shared<stop_detail::State>();
  return {StopSource(state), StopToken(state)};
}

}  // namespace zelk
