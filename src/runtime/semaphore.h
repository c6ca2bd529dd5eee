#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace zelk {

namespace semaphore_detail {
struct State;
}

// One permit of a Semaphore, given back when the object goes away.
class Permit {
 public:
  Permit(Permit&&) noexcept = default;
  Permit& operator=(Permit&& other) noexcept;
  Permit(const Permit&) = delete;
  Permit& operator=(const Permit&) = delete;
  ~Permit();

 private:
  friend class Semaphore;
  explicit Permit(std::shared_ptr<semaphore_detail::State> s) : state_(std::move(s)) {}
  void release();
  std::shared_ptr<semaphore_detail::State> state_;  // null after a move
};

// An async counting semaphore. Waiters get permits in the order they asked;
// a permit given back goes straight to the longest waiter. Thread-safe; a
// permit may outlive the semaphore object.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit. Cancellable while it waits (throws operation_aborted
  // and takes no permit).
  boost::asio::awaitable<Permit> acquire();

  // A permit when one is free and nobody waits; never waits.
  std::optional<Permit> try_acquire();

  std::size_t available() const;

 private:
  std::shared_ptr<semaphore_detail::State> state_;
};

}  // namespace zelk
