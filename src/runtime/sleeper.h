#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zelk {

// Waiting, injected: code that pauses takes a Sleeper, so tests run pauses,
// retries and countdowns without waiting for real.
class Sleeper {
 public:
  using Duration = std::chrono::steady_clock::duration;
  virtual ~Sleeper() = default;

  // Returns after `d`. Cancellable (throws operation_aborted), so it can be
  // raced against a stop signal.
  virtual boost::asio::awaitable<void> sleep_for(Duration d) = 0;
};

// Reading the clocks, injected for the same reason. The wall clock names
// moments (to people, to peers, in the store); the monotonic one orders them
// and counts down, since an operator's wall clock may be set or stepped at
// any time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

// The real thing: a steady timer on the awaiting coroutine's executor and
// the system clock.
class RealTime final : public Sleeper, public Clock {
 public:
  boost::asio::awaitable<void> sleep_for(Duration d) override;
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
};

// Time for tests. A sleep records its length, moves both clocks on by it and
// returns at once (after letting other ready work run). While held, a sleep
// instead waits until release_held() or until it is cancelled, which lets a
// test act while a task is in the middle of a pause. Thread-safe.
class ManualTime final : public Sleeper, public Clock {
 public:
  explicit ManualTime(std::chrono::system_clock::time_point start = {});
  ~ManualTime() override;

  boost::asio::awaitable<void> sleep_for(Duration d) override;
  std::chrono::system_clock::time_point now() const override;
  // Starts at the epoch of the steady clock and moves only with sleeps and
  // advance().
  std::chrono::steady_clock::time_point steady_now() const override;

  // Moves both clocks on.
  void advance(Duration d);
  // Sets the wall clock alone by `d` (either way), as an operator or a time
  // service does; the monotonic clock does not move.
  void step_wall(std::chrono::system_clock::duration d);
  // Every sleep asked for so far, in order.
  std::vector<Duration> sleeps() const;

  void hold(bool on);
  // Lets the sleeps waiting now return; they moved the clock when they began.
  void release_held();

  // Called at the start of each sleep, on the sleeping coroutine's thread,
  // with no lock held.
  void on_sleep(std::function<void(Duration)> hook);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
