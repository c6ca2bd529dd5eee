#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// UTF-8 text helpers shared by every module, so that lengths, cuts, widths and
// white space mean the same thing everywhere.
//
// Input need not be valid UTF-8: a byte that does not start a well-formed
// sequence (stray continuation byte, truncated, overlong or surrogate form,
// beyond U+10FFFF) counts as one code point of its own, is never white space
// and is kept unchanged by trims and cuts. A helper that removes characters
// from within a text writes each such byte as U+FFFD (append_code_point), so
// that stray bytes the removal brings together never join into a character
// ("\xE5 \x8D\x95" is never "单"). Nothing reads past the view.

// `s` without the Unicode White_Space characters at both ends (U+0009..U+000D,
// U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). The result views the same bytes as `s` and is valid as long
// as they are.
std::string_view trim(std::string_view s);
std::string trimmed(std::string_view s);

// True when nothing but white space is left after trimming (an empty text too).
bool is_blank(std::string_view s);

// A copy of `s` with the ASCII letters lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view s);

// One code point of a text and the bytes it takes (a view into that text).
struct CodePoint {
  char32_t value;
  std::string_view bytes;
};

// The code point that starts at byte `pos` (< s.size()); a malformed byte is
// U+FFFD of one byte, so a walk always makes progress.
CodePoint code_point_at(std::string_view s, std::size_t pos);

// Whether `cp` is a malformed byte (code_point_at's U+FFFD of one byte), not
// a character.
inline bool is_malformed(const CodePoint& cp) { return cp.value == 0xFFFD && cp.bytes.size() == 1; }

// Appends the bytes of `cp` to `out`, or those of U+FFFD for a malformed byte.
void append_code_point(std::string& out, const CodePoint& cp);

// True for the White_Space characters listed at trim.
bool is_white_space(char32_t c);

// Bytes of the white-space character that starts at byte `pos` (< s.size()),
// or 0 when none does.
std::size_t white_space_at(std::string_view s, std::size_t pos);

// Calls `f(CodePoint)` for each code point of `s`, in order.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (std::size_t pos = 0; pos < s.size();) {
    const CodePoint cp = code_point_at(s, pos);
    f(cp);
    pos += cp.bytes.size();
  }
}

// `s` as valid UTF-8 for libraries that stop at invalid UTF-8: the one
// repair rule of the program, to_utf8_lossy (each maximal ill-formed
// subsequence becomes one U+FFFD).
std::string valid_utf8(std::string_view s);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view s);

// Number of code points.
std::size_t char_count(std::string_view s);

// The first `max_chars` code points of `s` (all of it when it is shorter).
// A well-formed sequence is never split.
std::string cut_chars(std::string_view s, std::size_t max_chars);

// The most code points of a name the program keeps: where a name enters and
// wherever one already stored is shown, longer ones are cut to this. Chat
// clients allow far shorter nicknames, so only a forged one is cut.
inline constexpr std::size_t kMaxNameChars = 64;

// A member's, group's or room's name as every chat text, log line, file name
// and page record shows it, so a name can never forge lines of the bot's own
// nor pass for another: each line break (U+000A..U+000D, U+0085, U+2028,
// U+2029) and tab becomes one space; every other control character
// (U+0000..U+001F, U+007F..U+009F) and every format character of the Unicode
// Cf category (zero-width spaces and joiners, bidirectional controls such as
// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF, tags) is
// removed, except a zero-width joiner between two emoji, which joins them
// into one; then the first kMaxNameChars code points are kept. Each malformed
// byte becomes U+FFFD; nothing else changes (no trim): applying it twice
// gives the same text. A name that is empty after it is shown by the member's id.
std::string one_line_name(std::string_view name);

// How a name that may be missing is shown: `name` as one_line_name shows
// it, trimmed, or `fallback` (an id) so shown when that leaves nothing.
std::string shown_name(std::string_view name, std::string_view fallback);

// The most code points of a player's own words the bot quotes back in one
// text (a refusal repeating his bet, a log line citing his message).
inline constexpr std::size_t kMaxQuotedChars = 32;

// A player's words as the bot quotes them: on one line as one_line_name makes
// a name, and at most kMaxQuotedChars code points, the last of them "…" when
// the words were longer. Whatever a player sends, a quote stays short.
std::string quoted_words(std::string_view text);

// Columns a chat text takes: 1 for each code point below U+0800, 2 for any
// other. A malformed byte counts 2, as the replacement character it shows as.
std::size_t display_width(std::string_view s);

}  // namespace zelk
