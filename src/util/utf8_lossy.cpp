#include "util/utf8_lossy.h"

#include <cstddef>

namespace zelk {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The byte ranges that may follow a lead byte (the second byte is narrower
// for E0, ED, F0 and F4, which rules out overlong forms and surrogates).
struct Expect {
  int length;  // 0: not a lead byte
  unsigned char second_lo, second_hi;
};

Expect expect_for(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// Appends the valid text of `in` to `out`. Returns how many bytes at the end
// form an unfinished (but so far well-formed) sequence, which are not
// consumed when `final` is false.
std::size_t decode(std::string_view in, bool final, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {  // a run of ASCII is copied in one go
      std::size_t j = i + 1;
      while (j < in.size() && static_cast<unsigned char>(in[j]) < 0x80) ++j;
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    const Expect e = expect_for(lead);
    if (e.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 1;  // bytes of the sequence that are well-formed so far
    while (k < static_cast<std::size_t>(e.length) && i + k < in.size()) {
      const auto b = static_cast<unsigned char>(in[i + k]);
      const unsigned char lo = k == 1 ? e.second_lo : 0x80;
      const unsigned char hi = k == 1 ? e.second_hi : 0xBF;
      if (b < lo || b > hi) break;
      ++k;
    }
    if (k == static_cast<std::size_t>(e.length)) {
      out.append(in.substr(i, k));
    } else if (i + k == in.size() && !final) {
      return k;
    } else {
      out.append(kReplacement);
    }
    i += k;
  }
  return 0;
}

}  // namespace

std::string Utf8Decoder::feed(std::string_view bytes) {
  std::string out;
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    bytes = joined;
  }
  const std::size_t kept = decode(bytes, false, out);
  pending_.assign(bytes.substr(bytes.size() - kept));
  return out;
}

std::string Utf8Decoder::finish() {
  std::string out;
  decode(pending_, true, out);
  pending_.clear();
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  decode(bytes, true, out);
  return out;
}

}  // namespace zelk
