#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/notifier.h"
#include "util/error.h"

namespace zelk {

// An unbounded multi-producer, single-consumer channel.
//
// Sending never waits. A send fails with "closed" once the receiving end is
// gone; the receiver sees the end of the channel once every sending end is
// gone and nothing is left in it. Items come out in the order they went in
// (per sender; senders on different threads interleave as they happen).
// Both ends may be used from any thread.

namespace channel_detail {

template <class T>
struct State {
  std::mutex mu;
  std::deque<T> items;         // guarded by mu
  std::size_t senders = 1;     // guarded by mu
  bool receiver_open = true;   // guarded by mu
  Notifier ready;              // its own lock; never taken together with mu
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard hold(state_->mu);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `item`; never waits. Fails with "closed" when the receiving end
  // is gone (the item is then dropped).
  [[nodiscard]] Result<void> send(T item) const {
    {
      std::lock_guard hold(state_->mu);
      if (!state_->receiver_open) return Error("closed");
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify();
    return {};
  }

  bool is_closed() const {
    std::lock_guard hold(state_->mu);
    return !state_->receiver_open;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard hold(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify();
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;  // null only after a move
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, waiting for one when the channel is empty; nothing once
  // the channel has ended. Cancellable while it waits. One coroutine at a
  // time may wait on a receiver.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      {
        std::lock_guard hold(state_->mu);
        if (!state_->items.empty()) {
          std::optional<T> item(std::move(state_->items.front()));
          state_->items.pop_front();
          co_return item;
        }
        if (state_->senders == 0) co_return std::nullopt;
      }
      co_await state_->ready.wait();
    }
  }

  // The next item when one is queued; never waits.
  std::optional<T> try_recv() {
    std::lock_guard hold(state_->mu);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    return item;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard hold(state_->mu);
      state_->receiver_open = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;  // null only after a move
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zelk
