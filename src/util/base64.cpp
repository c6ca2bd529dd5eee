/*
 * Encodes and decodes standard padded base64 one group at a time: three bytes make 24 bits, which
 * make four six-bit alphabet indices.
 */
#include "util/base64.h"

#include <algorithm>
#include <cstdint>

namespace zelk {
namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters per started group of three bytes: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      // Missing bytes of the last group count as zero, so the leftover bits of its last character
      // are zero.
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      // With n bytes, n + 1 characters carry data and the rest are '=': n = 1 gives two characters
      // and "==".
      out += j <= n ? kBase64Alphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Tail tail) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      std::uint32_t v = 0;
      // '=' counts only in the last group's third or fourth position; anywhere else it falls
      // through and fails the alphabet lookup.
      if (c == '=' && last && j >= 2) {
        ++pad;
      } else {
        const std::size_t at = kBase64Alphabet.find(c);
        // A data character after padding fails, as in "ab=c", as does any character outside the
        // alphabet.
        if (at == std::string_view::npos || pad != 0) return std::nullopt;
        v = static_cast<std::uint32_t>(at);
      }
      group = (group << 6) | v;
    }
    // Each '=' put six zero bits into the group, so the low pad * 8 bits hold them plus the last
    // data character's leftovers: one '=' checks 8 bits, 2 of them real.
    const std::size_t unused_bits = pad * 8;
    if (tail == Base64Tail::kZero && unused_bits != 0 && (group & ((1u << unused_bits) - 1)) != 0) {
      return std::nullopt;
    }
    // Writes 3 - pad bytes, taken from the top of the group.
    for (std::size_t j = 0; j < 3 - pad; ++j) out += static_cast<char>((group >> (16 - 8 * j)) & 0xFF);
  }
  return out;
}

}  // namespace zelk
