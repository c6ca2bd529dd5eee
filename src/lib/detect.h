#pragma once

#include <mutex>
#include <string>

namespace zelk {

// The installation paths that detect_paths reports. This system finds
// nothing to detect, so both stay empty for the life of the process; the
// shared state exists because the page reads them.
struct Detect {
  mutable std::mutex mu;
  std::string marlo_path;  // guarded by mu
  std::string dll_path;    // guarded by mu
};

}  // namespace zelk
