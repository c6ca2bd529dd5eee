#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace zelk {

namespace stop_detail {
struct State;
}

// The receiving end of a one-shot stop signal. Copies share the signal.
class StopToken {
 public:
  // True once the signal has fired (or its source is gone).
  bool fired() const;

  // Returns once the signal fires; at once when it already has. Cancellable,
  // so a task races it against its own waits:
  //   co_await (stream.read() || stop.wait())
  boost::asio::awaitable<void> wait() const;

 private:
  friend std::pair<class StopSource, StopToken> make_stop_signal();
  explicit StopToken(std::shared_ptr<stop_detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<stop_detail::State> state_;
};

// The sending end of a one-shot stop signal. Firing it, or discarding it
// without firing, ends every wait on its tokens; firing again does nothing.
// Firing never waits, so it may be done under a lock.
class StopSource {
 public:
  StopSource(StopSource&&) noexcept = default;
  StopSource& operator=(StopSource&& other) noexcept;
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;
  ~StopSource();

  void fire();

 private:
  friend std::pair<StopSource, StopToken> make_stop_signal();
  explicit StopSource(std::shared_ptr<stop_detail::State> s) : state_(std::move(s)) {}
  std::shared_ptr<stop_detail::State> state_;  // null after a move
};

std::pair<StopSource, StopToken> make_stop_signal();

}  // namespace zelk
