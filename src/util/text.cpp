#include "util/text.h"

#include "util/utf8_lossy.h"

namespace zelk {
namespace {

// One decoded step: the code point and how many bytes it took. A malformed
// byte decodes as U+FFFD of length 1, so callers always make progress.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence at `pos` (< s.size()) strictly, as RFC 3629 does:
// overlong forms, surrogates and values above U+10FFFF are malformed.
Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};

  std::size_t len = 0;
  char32_t cp = 0;
  // Bounds for the second byte make the overlong, surrogate and too-large
  // forms malformed without decoding them first.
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
    return {kReplacement, 1};
  }
  if (s.size() - pos < len) return {kReplacement, 1};
  if (byte(1) < lo || byte(1) > hi) return {kReplacement, 1};
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(byte(i))) return {kReplacement, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, len};
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return (cp >= 0x0009 && cp <= 0x000D) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

CodePoint code_point_at(std::string_view s, std::size_t pos) {
  const Decoded d = decode_at(s, pos);
  return {d.cp, s.substr(pos, d.len)};
}

std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const Decoded d = decode_at(s, pos);
  return is_white_space(d.cp) ? d.len : 0;
}

std::string valid_utf8(std::string_view s) { return to_utf8_lossy(s); }

std::string_view trim(std::string_view s) {
  // One forward pass: malformed bytes make backward decoding ambiguous, and a
  // forward pass splits the text exactly as every other helper here does.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    if (!is_white_space(d.cp)) {
      if (begin == s.size()) begin = pos;
      end = pos + d.len;
    }
    pos += d.len;
  }
  if (begin >= end) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    if (d.cp == kReplacement && d.len == 1) return false;
    pos += d.len;
  }
  return true;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += decode_at(s, pos).len;
  return n;
}

std::string cut_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) pos += decode_at(s, pos).len;
  return std::string(s.substr(0, pos));
}

namespace {

enum class NameCharKind { kKept, kSpace, kDropped };

NameCharKind name_char_kind(char32_t c) {
  if (c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return NameCharKind::kSpace;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return NameCharKind::kDropped;
  if (c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
    return NameCharKind::kDropped;
  }
  return NameCharKind::kKept;
}

}  // namespace

std::string one_line_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < name.size() && kept < kMaxNameChars;) {
    const Decoded d = decode_at(name, pos);
    switch (name_char_kind(d.cp)) {
      case NameCharKind::kKept:
        out.append(name.substr(pos, d.len));
        ++kept;
        break;
      case NameCharKind::kSpace:
        out += ' ';
        ++kept;
        break;
      case NameCharKind::kDropped:
        break;
    }
    pos += d.len;
  }
  return out;
}

std::size_t display_width(std::string_view s) {
  constexpr char32_t kFirstWide = 0x0800;
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded d = decode_at(s, pos);
    width += d.cp < kFirstWide ? 1 : 2;
    pos += d.len;
  }
  return width;
}

}  // namespace zelk
