#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "runtime/stop_signal.h"

namespace zelk {

// The stop signals of the running event-stream listeners, so that connecting
// again never leaves an older listener running and disconnecting stops them
// all. Its mutex is held only while signals are moved, fired or discarded,
// none of which waits.
class ListenerGuard {
 public:
  // Fires every signal, in the order they were kept, and empties the list. A
  // listener that has already ended ignores its signal.
  void stop_all();
  // Discards the signals still kept (which ends their listeners as firing
  // would) and keeps `signal` alone.
  void keep_only(StopSource signal);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::vector<StopSource> signals_;  // guarded by mu_
};

}  // namespace zelk
