#pragma once

// Internal to src/runtime: the suspended-coroutine list behind the notifier,
// the stop signal, the semaphore and the manual clock. Pulls in Asio, so only
// the runtime's own sources include it.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zelk::runtime_detail {

namespace asio = boost::asio;
using boost::system::error_code;

struct Waiter {
  std::uint64_t id = 0;
  asio::any_completion_handler<void(error_code)> handler;
  asio::any_io_executor executor;  // where the waiting coroutine resumes
};

// FIFO of waiters. Not locked itself: its owner's mutex guards it.
//
// A list, not a deque: erasing from the middle of a deque move-assigns the
// elements behind it, and Boost 1.81's any_completion_handler move
// assignment recurses until the stack overflows. Waiters are only ever
// move-constructed.
class WaiterList {
 public:
  std::uint64_t next_id() { return ++last_id_; }
  void add(Waiter w) { list_.push_back(std::move(w)); }
  bool empty() const { return list_.empty(); }

  std::optional<Waiter> take_front() {
    if (list_.empty()) return std::nullopt;
    Waiter w = std::move(list_.front());
    list_.pop_front();
    return w;
  }

  std::optional<Waiter> take(std::uint64_t id) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->id == id) {
        Waiter w = std::move(*it);
        list_.erase(it);
        return w;
      }
    }
    return std::nullopt;
  }

  std::vector<Waiter> take_all() {
    std::vector<Waiter> all(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end()));
    list_.clear();
    return all;
  }

 private:
  std::list<Waiter> list_;
  std::uint64_t last_id_ = 0;
};

// Resumes a waiter on its own executor, never inline: callers complete
// waiters after releasing their lock, and the woken coroutine must not run
// inside the caller's stack.
inline void complete(Waiter w, error_code ec) {
  asio::post(w.executor, [h = std::move(w.handler), ec]() mutable { std::move(h)(ec); });
}

// Removes a cancelled waiter. A canceller left behind in a slot after its
// waiter completed finds no entry with its id and does nothing.
template <class Owner>
struct Canceller {
  std::weak_ptr<Owner> owner;
  std::uint64_t id;

  void operator()(asio::cancellation_type_t type) {
    if (type == asio::cancellation_type::none) return;
    auto o = owner.lock();
    if (!o) return;
    std::optional<Waiter> w;
    {
      std::lock_guard hold(o->mu);
      w = o->waiters.take(id);
    }
    if (w) complete(std::move(*w), asio::error::operation_aborted);
  }
};

// Suspends the calling coroutine until its owner wakes it. Owner has `mu`,
// `waiters` and `bool try_take()`, called under `mu`: true means the wait is
// satisfied at once (and takes what it waited for). Throws operation_aborted
// when cancelled.
template <class Owner>
asio::awaitable<void> wait_on(std::shared_ptr<Owner> owner) {
  auto ex = co_await asio::this_coro::executor;
  // A named initiation, moved in: GCC 12 destroys a capturing lambda twice
  // when it is a temporary inside a co_await expression.
  auto initiation = [owner, ex](auto handler) {
    // Wrapping installs the wrapper's own cancellation state in the
    // handler's slot, so the canceller goes into the wrapper's slot.
    asio::any_completion_handler<void(error_code)> wrapped(std::move(handler));
    std::unique_lock lock(owner->mu);
    if (owner->try_take()) {
      lock.unlock();
      complete(Waiter{0, std::move(wrapped), ex}, {});
      return;
    }
    const std::uint64_t id = owner->waiters.next_id();
    // Installed before the waiter is listed, so that no waker can resume
    // the coroutine while this runs.
    auto slot = wrapped.get_cancellation_slot();
    if (slot.is_connected()) slot.template emplace<Canceller<Owner>>(Canceller<Owner>{owner, id});
    owner->waiters.add(Waiter{id, std::move(wrapped), ex});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(std::move(initiation),
                                                                                 asio::use_awaitable);
}

}  // namespace zelk::runtime_detail
