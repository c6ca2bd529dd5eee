#pragma once

#include <cstdint>

namespace zelk {

// The process's limit on open descriptors (the soft RLIMIT_NOFILE). The
// connections the page server takes are sized from it, so that the
// program's own outgoing connections, files and pipes always find one.

// Raises the soft limit to the hard one, as far as the system lets it, and
// answers the soft limit then in force. Called once at start.
std::uint64_t raise_descriptor_limit();

// The soft limit in force.
std::uint64_t descriptor_limit();

}  // namespace zelk
