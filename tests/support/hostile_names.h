#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "util/text.h"

namespace zelk::testing {

// Names a hostile player (or a group's owner) may take to make the bot's
// texts carry lines of his own or pass for another name: line breaks of every
// kind, terminal escapes, NUL, C1 controls, bidirectional overrides (one that
// would survive a 6-character cut) and invisible format characters.
inline std::vector<std::string> hostile_names() {
  using namespace std::string_literals;
  return {
      "假\n🎉第1期 开奖 1+2+3=6 双\n所有人输",
      "甲\r\n乙\r丙\v丁\f戊\t己",
      "\x1b[31m红\x07铃\0尾"s,
      "\u202E阿强\u202D\u202C",
      "名\u2066右\u2069\u200F\u200E\u061C字",
      "行\u2028分\u2029段\u0085尾",
      "\u009B31m控\u007F制",
      "一二三四五\u202E六七八九十",
      "张\u200B三\u2060\uFEFF\u00AD",
      "群\n名\u202E\u200D字\u200C",
  };
}

// What in `text` a name must never bring into a chat text or a log line: a
// control character other than the text's own "\n", a line or paragraph
// separator, a bidirectional control or an invisible format character.
// Empty when there is none.
inline std::string forbidden_characters_in(std::string_view text) {
  std::string found;
  for_each_code_point(text, [&](const CodePoint& cp) {
    const char32_t c = cp.value;
    const bool control = (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F);
    const bool separator = c == 0x2028 || c == 0x2029;
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069);
    const bool invisible = c == 0x00AD || (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
    if (!control && !separator && !bidi && !invisible) return;
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X ", static_cast<unsigned>(c));
    found += hex;
  });
  return found;
}

// The number of lines of `text`.
inline std::size_t line_count(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

}  // namespace zelk::testing
