#pragma once

#include <cstdint>
#include <string_view>

namespace zelk {

// SipHash with `c` compression and `d` finalisation rounds over `bytes`,
// with the 128-bit key given as two halves. Names derived from it (cache
// files, intake shards) must never change, so neither may this.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d);

}  // namespace zelk
