/*
 * A wake-up for one waiter at a time: notify hands it to the front waiter on the mutex-guarded
 * list, or else records it as pending.
 */
#include "runtime/notifier.h"

#include "runtime/waiters.h"

namespace zelk {

struct Notifier::Impl {
  std::mutex mu;
  runtime_detail::WaiterList waiters;  // guarded by mu
  bool pending = false;                // guarded by mu: a wake-up nobody took yet

  // Reading clears the flag, so any number of notifies with nobody waiting yield one wake-up.
  bool try_take() { return std::exchange(pending, false); }
};

Notifier::Notifier() : impl_(std::make_shared<Impl>()) {}
Notifier::~Notifier() = default;

void Notifier::notify() {
  std::optional<runtime_detail::Waiter> w;
  {
    std::lock_guard hold(impl_->mu);
    w = impl_->waiters.take_front();
    if (!w) impl_->pending = true;
  }
  // Completed after the lock is released, so the waiter is never woken while mu is held.
  if (w) runtime_detail::complete(std::move(*w), {});
}

boost::asio::awaitable<void> Notifier::wait() { return runtime_detail::wait_on(impl_); }

}  // namespace zelk
