/*
 * Decides under one mutex whether a store failure begins a new stretch, by comparing it with the
 * last failure recorded.
 */
#include "db/store_faults.h"

namespace zelk {

bool StoreFaultStretch::begins(ErrorKind kind, std::chrono::steady_clock::time_point now) {
  std::lock_guard hold(mu_);
  // The first call always begins a stretch, because kind_ is still empty.
  const bool same_stretch = kind_ == kind && now - last_ < kStoreFaultStretchGap;
  kind_ = kind;
  last_ = now;
  return !same_stretch;
}

}  // namespace zelk
