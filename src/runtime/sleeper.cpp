/*
 * Supplies the real and the test implementations of sleeping and reading the clocks. RealTime
 * waits on an Asio steady timer and reads the system clocks. ManualTime keeps both clocks, the log
 * of sleeps, the hold flag and the hook in one Impl behind one mutex. A ManualTime sleep records
 * itself and moves the clocks under the lock, then calls the hook outside it. It then suspends
 * through wait_on, which resumes it at once unless hold(true) is in force; in that case it waits
 * for release_held().
 */
#include "runtime/sleeper.h"

#include <boost/asio/steady_timer.hpp>

#include "runtime/waiters.h"

namespace zelk {

namespace asio = boost::asio;

asio::awaitable<void> RealTime::sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

std::chrono::system_clock::time_point RealTime::now() const { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point RealTime::steady_now() const { return std::chrono::steady_clock::now(); }

// Shared rather than owned, so a suspended sleep and its canceller still reach the mutex and
// waiter list through their own references.
struct ManualTime::Impl {
  std::mutex mu;
  runtime_detail::WaiterList waiters;          // guarded by mu: held sleeps
  std::chrono::system_clock::time_point now;   // guarded by mu
  std::chrono::steady_clock::time_point steady;  // guarded by mu
  std::vector<Duration> sleeps;                // guarded by mu
  bool held = false;                           // guarded by mu
  std::function<void(Duration)> hook;          // guarded by mu

  // Called by wait_on under mu: when not held, the sleep completes at once through a posted
  // resume; when held, it is listed until release_held or cancellation.
  bool try_take() { return !held; }
};

ManualTime::ManualTime(std::chrono::system_clock::time_point start) : impl_(std::make_shared<Impl>()) {
  impl_->now = start;
}

ManualTime::~ManualTime() = default;

asio::awaitable<void> ManualTime::sleep_for(Duration d) {
  auto impl = impl_;  // the coroutine may outlive a test's reference
  std::function<void(Duration)> hook;
  {
    std::lock_guard hold(impl->mu);
    impl->sleeps.push_back(d);
    // The wall clock takes the steady duration cast to its own tick; the steady clock takes d
    // unchanged, since Duration is its own type.
    impl->now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    impl->steady += d;
    // The hook is copied out so it runs with no lock held; a hook that calls advance or hold would
    // otherwise deadlock on the non-recursive mutex.
    hook = impl->hook;
  }
  if (hook) hook(d);
  // Always suspends: an instant sleep still yields, so a retry loop under
  // test cannot starve the work it is waiting for.
  co_await runtime_detail::wait_on(impl);
}

std::chrono::system_clock::time_point ManualTime::now() const {
  std::lock_guard hold(impl_->mu);
  return impl_->now;
}

std::chrono::steady_clock::time_point ManualTime::steady_now() const {
  std::lock_guard hold(impl_->mu);
  return impl_->steady;
}

void ManualTime::advance(Duration d) {
  std::lock_guard hold(impl_->mu);
  impl_->now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  impl_->steady += d;
}

void ManualTime::step_wall(std::chrono::system_clock::duration d) {
  std::lock_guard hold(impl_->mu);
  impl_->now += d;
}

std::vector<Sleeper::Duration> ManualTime::sleeps() const {
  std::lock_guard hold(impl_->mu);
  return impl_->sleeps;
}

// Turning hold off does not wake sleeps already waiting; only release_held does.
void ManualTime::hold(bool on) {
  std::lock_guard hold(impl_->mu);
  impl_->held = on;
}

// Only sleeps listed now are woken; a sleep that starts afterwards while still held waits for the
// next call.
void ManualTime::release_held() {
  std::vector<runtime_detail::Waiter> woken;
  {
    std::lock_guard hold(impl_->mu);
    woken = impl_->waiters.take_all();
  }
  for (auto& w : woken) runtime_detail::complete(std::move(w), {});
}

void ManualTime::on_sleep(std::function<void(Duration)> hook) {
  std::lock_guard hold(impl_->mu);
  impl_->hook = std::move(hook);
}

}  // namespace zelk
