#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// Walking a UTF-8 text one code point at a time, for the renderers and the
// text bills, which classify characters (CJK or not, kept or dropped). A
// byte that does not start a well-formed sequence is one code point of its
// own, U+FFFD, so every walk makes progress and nothing reads past the view.

struct CodePoint {
  char32_t value;
  std::string_view bytes;  // views the walked text
};

inline CodePoint code_point_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = byte(0);
  const CodePoint bad{0xFFFD, s.substr(pos, 1)};
  if (b0 < 0x80) return {b0, s.substr(pos, 1)};
  std::size_t len = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() - pos < len || byte(1) < lo || byte(1) > hi) return bad;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return bad;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, s.substr(pos, len)};
}

// Calls `f(CodePoint)` for each code point of `s`, in order.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t pos = 0; pos < s.size();) {
    const CodePoint cp = code_point_at(s, pos);
    f(cp);
    pos += cp.bytes.size();
  }
}

// `s` with every malformed byte replaced by U+FFFD, for libraries that stop
// at invalid UTF-8.
inline std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_code_point(s, [&](const CodePoint& cp) {
    if (cp.value == 0xFFFD && cp.bytes.size() == 1 && static_cast<unsigned char>(cp.bytes[0]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out += cp.bytes;
    }
  });
  return out;
}

}  // namespace zelk
