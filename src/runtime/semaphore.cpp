#include "runtime/semaphore.h"

#include "runtime/waiters.h"

namespace zelk {

namespace semaphore_detail {

struct State {
  std::mutex mu;
  runtime_detail::WaiterList waiters;  // guarded by mu
  std::size_t free = 0;                // guarded by mu

  // A newcomer never jumps the queue of waiters.
  bool try_take() {
    if (free == 0 || !waiters.empty()) return false;
    --free;
    return true;
  }
};

}  // namespace semaphore_detail

Permit& Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

Permit::~Permit() { release(); }

void Permit::release() {
  if (!state_) return;
  std::optional<runtime_detail::Waiter> next;
  {
    std::lock_guard hold(state_->mu);
    next = state_->waiters.take_front();
    if (!next) ++state_->free;
  }
  // The permit passes to the waiter as it is, without touching the count.
  if (next) runtime_detail::complete(std::move(*next), {});
  state_.reset();
}

Semaphore::Semaphore(std::size_t permits) : state_(std::make_shared<semaphore_detail::State>()) {
  state_->free = permits;
}

Semaphore::~Semaphore() = default;

boost::asio::awaitable<Permit> Semaphore::acquire() {
  auto state = state_;
  co_await runtime_detail::wait_on(state);
  co_return Permit(state);
}

std::optional<Permit> Semaphore::try_acquire() {
  std::lock_guard hold(state_->mu);
  if (!state_->try_take()) return std::nullopt;
  return Permit(state_);
}

std::size_t Semaphore::available() const {
  std::lock_guard hold(state_->mu);
  return state_->free;
}

}  // namespace zelk
