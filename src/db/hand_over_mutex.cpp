#include "db/hand_over_mutex.h"

namespace zelk {

void HandOverMutex::wait_for_hold() {
  std::uint64_t ticket = 0;
  {
    std::lock_guard turns(turns_mutex_);
    ticket = next_ticket_++;
    ++waiting_;
  }
  mutex_.lock();
  std::lock_guard turns(turns_mutex_);
  --waiting_;
  // Every caller waiting when the yield began holds a ticket below its mark,
  // and those are exactly the ones it counted as owed.
  if (ticket < yield_before_ && owed_ > 0 && --owed_ == 0) turn_taken_.notify_all();
}

void HandOverMutex::yield_to_waiters() {
  std::unique_lock turns(turns_mutex_);
  if (waiting_ == 0) return;
  yield_before_ = next_ticket_;
  owed_ = waiting_;
  turn_taken_.wait(turns, [&] { return owed_ == 0; });
}

std::size_t HandOverMutex::waiting() const {
  std::lock_guard turns(turns_mutex_);
  return waiting_;
}

}  // namespace zelk
