/*
 * Holds the listeners' stop signals under one mutex: stop_all takes the whole list and fires it,
 * and keep_only replaces the list with one signal.
 */
#include "listener/listener_guard.h"

namespace zelk {

void ListenerGuard::stop_all() {
  std::lock_guard hold(mu_);
  std::vector<StopSource> taken;
  // The swap leaves signals_ empty before any signal fires.
  taken.swap(signals_);
  for (auto& s : taken) s.fire();
}

void ListenerGuard::keep_only(StopSource signal) {
  std::lock_guard hold(mu_);
  signals_.clear();
  signals_.push_back(std::move(signal));
}

std::size_t ListenerGuard::size() const {
  std::lock_guard hold(mu_);
  return signals_.size();
}

}  // namespace zelk
