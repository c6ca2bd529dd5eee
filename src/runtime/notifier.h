#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace zelk {

// An auto-reset wake-up for one waiting coroutine: notify() wakes the current
// waiter, or, when nobody waits, lets the next wait() return at once. Several
// notifications before a wait count as one. The building block of the
// channel's receiving side; thread-safe.
class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify();

  // Returns once notified. Runs on the awaiting coroutine's executor and
  // supports cancellation (it then throws operation_aborted), so it can be
  // raced against a stop signal.
  boost::asio::awaitable<void> wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
