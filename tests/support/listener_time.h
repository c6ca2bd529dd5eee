#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "runtime/sleeper.h"

namespace zelk::testing {

// The event-stream listener's time in tests. Its pauses (every sleep other
// than the silence watch) go to `pauses`, a ManualTime the test may hold or
// hook, and so end at once. The silence watch (a sleep of `silence_limit`)
// lasts until the test says that the stream open now has gone silent, or
// until it is cancelled: a stream is never taken for dead by accident, and
// one that the test mutes is, exactly once. Thread-safe.
class ListenerTime final : public Sleeper {
 public:
  ListenerTime(std::shared_ptr<ManualTime> pauses, Duration silence_limit);

  boost::asio::awaitable<void> sleep_for(Duration d) override;

  // The stream open now has gone silent: its watch ends, now or as soon as
  // it begins. The listener's next pause (before it connects again) ends
  // the silence, so the streams after it are watched as usual.
  void silence();

  // How many silence watches have begun.
  std::size_t watches() const;

 private:
  struct Impl;
  std::shared_ptr<ManualTime> pauses_;
  Duration silence_limit_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk::testing
