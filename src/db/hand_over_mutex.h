#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zelk {

// The store's mutex, with a hand-over for a caller that takes it again and
// again (the win archive's backfill, a chunk under each hold). A plain mutex
// is not fair: whoever lets it go and asks again at once takes it before the
// callers woken meanwhile, so a run of holds starves them for its whole
// length. Between two holds such a caller calls yield_to_waiters(), which
// returns once every caller that was waiting for the mutex at that moment
// has had it.
//
// Lockable (lock, try_lock, unlock), for std::unique_lock and
// std::lock_guard. Any thread may lock; yield_to_waiters is for one thread
// at a time, which does not hold the mutex. A lock that finds the mutex free
// costs what a plain mutex's does: the waiters are counted only by a caller
// that is about to wait anyway.
class HandOverMutex {
 public:
  HandOverMutex() = default;
  HandOverMutex(const HandOverMutex&) = delete;
  HandOverMutex& operator=(const HandOverMutex&) = delete;

  void lock() {
    if (!mutex_.try_lock()) wait_for_hold();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  // Waits (without holding the mutex, which the caller must not) until each
  // caller that was waiting for the mutex when this was called has had its
  // hold; returns at once when none was waiting. Those who come later are
  // not waited for, so it ends however busy the mutex stays.
  void yield_to_waiters();

  // How many callers wait for the mutex now: a moment's figure, for tests
  // that must know a caller is waiting before they let the mutex go.
  std::size_t waiting() const;

 private:
  // lock() once the mutex was found taken: counted among the waiters until
  // the hold is ours.
  void wait_for_hold();

  std::mutex mutex_;  // the hold itself

  mutable std::mutex turns_mutex_;  // guards the members below
  std::condition_variable turn_taken_;
  // Handed to each caller that starts to wait, in order of arrival.
  std::uint64_t next_ticket_ = 0;
  std::size_t waiting_ = 0;
  // The yield in progress waits for the callers whose tickets are below
  // `yield_before_`; `owed_` of them have not had their hold yet.
  std::uint64_t yield_before_ = 0;
  std::size_t owed_ = 0;
};

}  // namespace zelk
