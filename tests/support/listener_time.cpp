#include "support/listener_time.h"

#include <mutex>

#include "runtime/notifier.h"

namespace zelk::testing {

struct ListenerTime::Impl {
  mutable std::mutex mu;
  bool silent = false;     // guarded by mu
  std::size_t watches = 0; // guarded by mu
  Notifier wake;           // the watch waiting now, if any
};

ListenerTime::ListenerTime(std::shared_ptr<ManualTime> pauses, Duration silence_limit)
    : pauses_(std::move(pauses)), silence_limit_(silence_limit), impl_(std::make_shared<Impl>()) {}

boost::asio::awaitable<void> ListenerTime::sleep_for(Duration d) {
  auto impl = impl_;  // the coroutine may outlive the test's reference
  if (d != silence_limit_) {
    {
      std::lock_guard hold(impl->mu);
      impl->silent = false;
    }
    co_await pauses_->sleep_for(d);
    co_return;
  }
  {
    std::lock_guard hold(impl->mu);
    ++impl->watches;
  }
  // A wake-up left over from an earlier watch finds the stream not silent
  // and waits on.
  for (;;) {
    {
      std::lock_guard hold(impl->mu);
      if (impl->silent) break;
    }
    co_await impl->wake.wait();
  }
}

void ListenerTime::silence() {
  {
    std::lock_guard hold(impl_->mu);
    impl_->silent = true;
  }
  impl_->wake.notify();
}

std::size_t ListenerTime::watches() const {
  std::lock_guard hold(impl_->mu);
  return impl_->watches;
}

}  // namespace zelk::testing
