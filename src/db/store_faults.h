#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "util/error.h"

namespace zelk {

// Failures of one kind that come less than this far apart are one stretch.
inline constexpr std::chrono::seconds kStoreFaultStretchGap{60};

// When a failure of the store itself is worth a line in the operator's log:
// the first of each stretch of failures of one kind. A full disk fails every
// write of every message until the operator makes room; one line per message
// would bury everything else the log says. A failure of another kind starts
// a stretch of its own.
//
// One instance per store; any thread may ask. One mutex, held for one
// question.
class StoreFaultStretch {
 public:
  // Whether a failure of `kind` at `now` begins a stretch; it goes on the
  // stretch either way.
  bool begins(ErrorKind kind, std::chrono::steady_clock::time_point now);

 private:
  std::mutex mu_;
  std::optional<ErrorKind> kind_;                 // of the stretch going on; guarded by mu_
  std::chrono::steady_clock::time_point last_{};  // its latest failure; guarded by mu_
};

}  // namespace zelk
