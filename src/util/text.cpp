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

void append_code_point(std::string& out, const CodePoint& cp) {
  if (is_malformed(cp)) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(cp.bytes);
  }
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

enum class NameCharKind { kKept, kSpace, kDropped, kJoiner };

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kEmojiForm = 0xFE0F;

// The characters of the Unicode Cf category (format controls: zero-width
// spaces and joiners, bidirectional controls, invisible operators, tags...).
// They show as nothing, so a name made of them looks blank and one holding
// them looks like another name.
bool is_format_control(char32_t c) {
  switch (c) {
    case 0x00AD:
    case 0x061C:
    case 0x06DD:
    case 0x070F:
    case 0x08E2:
    case 0x180E:
    case 0xFEFF:
    case 0x110BD:
    case 0x110CD:
    case 0xE0001:
      return true;
    default:
      return (c >= 0x0600 && c <= 0x0605) || (c >= 0x0890 && c <= 0x0891) || (c >= 0x200B && c <= 0x200F) ||
             (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
             (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
             (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0020 && c <= 0xE007F);
  }
}

// What an emoji sequence joins. Wide enough that every joined emoji in use
// keeps its joiner; a joiner anywhere else is dropped.
bool is_pictograph(char32_t c) {
  switch (c) {
    case 0x00A9:
    case 0x00AE:
    case 0x203C:
    case 0x2049:
    case 0x2122:
    case 0x2139:
    case 0x24C2:
    case 0x3030:
    case 0x303D:
    case 0x3297:
    case 0x3299:
      return true;
    default:
      return (c >= 0x2194 && c <= 0x21AA) || (c >= 0x2300 && c <= 0x23FF) || (c >= 0x25A0 && c <= 0x27BF) ||
             (c >= 0x2900 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FFFF);
  }
}

NameCharKind name_char_kind(char32_t c) {
  if (c == U'\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return NameCharKind::kSpace;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return NameCharKind::kDropped;
  if (c == kZeroWidthJoiner) return NameCharKind::kJoiner;
  if (is_format_control(c)) return NameCharKind::kDropped;
  return NameCharKind::kKept;
}

// One line of `text` as one_line_name makes it, at most `max_chars` code
// points; `cut` tells whether anything that would have been kept was left
// out. A joiner stays only between two emoji both kept, so the result
// cleans to itself.
std::string one_line(std::string_view text, std::size_t max_chars, bool& cut) {
  std::string out;
  std::size_t kept = 0;
  char32_t last_kept = 0;
  cut = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    const NameCharKind kind = name_char_kind(d.cp);
    if (kind != NameCharKind::kDropped && kind != NameCharKind::kJoiner && kept == max_chars) {
      cut = true;
      break;
    }
    switch (kind) {
      case NameCharKind::kKept:
        append_code_point(out, CodePoint{d.cp, text.substr(pos, d.len)});
        last_kept = d.cp;
        ++kept;
        break;
      case NameCharKind::kSpace:
        out += ' ';
        last_kept = U' ';
        ++kept;
        break;
      case NameCharKind::kJoiner: {
        const std::size_t next = pos + d.len;
        // After the pictograph itself or its emoji-form selector.
        const bool after_emoji = kept > 0 && (is_pictograph(last_kept) || last_kept == kEmojiForm);
        const bool between_emoji = after_emoji && next < text.size() && is_pictograph(decode_at(text, next).cp);
        if (between_emoji && kept + 2 <= max_chars) {
          out.append(text.substr(pos, d.len));
          last_kept = d.cp;
          ++kept;
        }
        break;
      }
      case NameCharKind::kDropped:
        break;
    }
    pos += d.len;
  }
  return out;
}

}  // namespace

std::string one_line_name(std::string_view name) {
  bool cut = false;
  return one_line(name, kMaxNameChars, cut);
}

std::string shown_name(std::string_view name, std::string_view fallback) {
  std::string shown = trimmed(one_line_name(name));
  return shown.empty() ? trimmed(one_line_name(fallback)) : shown;
}

std::string quoted_words(std::string_view text) {
  static_assert(kMaxQuotedChars > 1);
  bool cut = false;
  std::string out = one_line(text, kMaxQuotedChars, cut);
  if (!cut) return out;
  // Room for the mark: the quote stays within its bound.
  out = one_line(text, kMaxQuotedChars - 1, cut);
  return out + "…";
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
