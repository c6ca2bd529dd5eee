#include "util/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Every White_Space character, as UTF-8.
const std::vector<std::string> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
    "\u3000"};

TEST(Text, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const std::string& ws : kWhiteSpace) {
    EXPECT_EQ(trim(ws + "下注 100" + ws + ws), "下注 100") << "white space: [" << ws << "]";
    EXPECT_TRUE(is_blank(ws + ws));
  }
}

TEST(Text, TrimKeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  a b\u3000c  ", "a b\u3000c"},  // inner white space stays
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},              // nor is the byte order mark
      {"\u180Ex", "\u180Ex"},              // nor the Mongolian vowel separator
      {"x\u00A0\u3000 \t\r\n", "x"},
      {" \xff ", "\xff"},                  // a malformed byte is text, not space
      {"\xc2 ", "\xc2"},                   // a lead byte without its continuation
      {" \xe3\x80", "\xe3\x80"},           // U+3000 cut short is not U+3000
      {"\xc2\x20\xc2\xa0", "\xc2"},        // 0x20 after a bad lead byte is still a space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.in), c.want) << "input: " << c.in;
    EXPECT_EQ(trimmed(c.in), c.want);
    EXPECT_EQ(is_blank(c.in), c.want.empty());
  }
}

TEST(Text, TrimViewsTheBytesOfItsInput) {
  const std::string s = "\u3000 name \u3000";
  const std::string_view t = trim(s);
  EXPECT_EQ(t.data(), s.data() + 4);
  EXPECT_EQ(t.size(), 4u);
}

TEST(Text, CountsCutsAndWidths) {
  struct Case {
    std::string in;
    std::size_t chars;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"\u00E9\u03A9\u0416", 3, 3},            // Latin, Greek, Cyrillic
      {"\u07FF", 1, 1},                        // last narrow code point
      {"\u0800", 1, 2},                        // first wide one
      {"中文", 2, 4},
      {"————————————————", 16, 32},            // the separator line
      {"e\u0301", 2, 2},                       // a combining mark counts on its own
      {"\U0001F600\uFE0F", 2, 4},              // emoji plus variation selector
      {"\U0010FFFF", 1, 2},
      // Malformed input: each offending byte is one character, shown as U+FFFD.
      {"\xff", 1, 2},
      {"\x80\x80", 2, 4},                      // stray continuation bytes
      {"\xe4\xb8", 2, 4},                      // truncated at the end
      {"\xe4\xb8x", 3, 5},                     // truncated before ASCII
      {"\xc0\x80", 2, 4},                      // overlong NUL
      {"\xe0\x80\xaf", 3, 6},                  // overlong '/'
      {"\xed\xa0\x80", 3, 6},                  // surrogate
      {"\xf4\x90\x80\x80", 4, 8},              // above U+10FFFF
      {"\xf0\x9f\x98", 3, 6},                  // emoji missing its last byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_count(c.in), c.chars) << "input: " << c.in;
    EXPECT_EQ(display_width(c.in), c.width) << "input: " << c.in;
  }
}

TEST(Text, CutCharsNeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"张三丰", 2, "张三"},
      {"张三丰", 3, "张三丰"},
      {"张三丰", 10, "张三丰"},
      {"张三丰", 0, ""},
      {"a\U0001F600b", 2, "a\U0001F600"},
      {"\xe4\xb8\xe4\xb8\xad", 2, "\xe4\xb8"},  // two malformed bytes, then 中
      {"\xe4\xb8\xe4\xb8\xad", 3, "\xe4\xb8\xe4\xb8\xad"},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_chars(c.in, c.max), c.want) << c.in << " / " << c.max;
}

TEST(Text, OneLineNamesLoseLineBreaksControlsAndBidiControls) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"假\n🎉第1期 开奖 1+2+3=6 双\n所有人输", "假 🎉第1期 开奖 1+2+3=6 双 所有人输"},
      {"a\r\nb\tc\vd\fe\u0085f\u2028g\u2029h", "a  b c d e f g h"},
      {"\x1b[31m红\a\0尾\x7f\u0080\u009f"s, "[31m红尾"},
      {"\u202A\u202B\u202C\u202D\u202E阿强\u2066\u2067\u2068\u2069\u200E\u200F\u061C", "阿强"},
      {" 张 三\u3000\u00A0\U0001F600 ", " 张 三\u3000\u00A0\U0001F600 "},  // no trim, white space kept
      {"\xff\xe4\xb8", "\uFFFD\uFFFD\uFFFD"},  // each malformed byte is replaced
      // Stray bytes around what is removed stay apart: never "单".
      {"\xE5\x01\x8D\x95", "\uFFFD\uFFFD\uFFFD"},
      {"\xE5\u200B\x8D\x95", "\uFFFD\uFFFD\uFFFD"},
      {"", ""},
      // Invisible format characters: a look-alike is the name it mimics, a
      // name of them only is empty.
      {"张\u200B三", "张三"},
      {"\u200B\u200C\u200D\u2060\uFEFF\u00AD\u180E\u2064\U000E0041\U000E007F", ""},
      {"a\u200Db\u200D", "ab"},
      // A joiner inside an emoji sequence joins; next to anything else it goes.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", "\U0001F3F3\uFE0F\u200D\U0001F308"},
      {"\U0001F469\U0001F3FD\u200D\u2695\uFE0F", "\U0001F469\U0001F3FD\u200D\u2695\uFE0F"},
      {"\u200D\U0001F600\u200D\u200D\U0001F600\u200D 张", "\U0001F600\u200D\U0001F600 张"},
      {"\U0001F600\u200B\u200D\U0001F600", "\U0001F600\u200D\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_line_name(c.in), c.want) << c.in;
    EXPECT_EQ(one_line_name(c.want), c.want) << "twice: " << c.in;
  }
  // Bounded in code points, after what is removed: a long name is cut, a
  // removed character counts nothing.
  std::string long_name;
  std::string kept;
  for (std::size_t i = 0; i < 33000; ++i) {
    long_name += "名\u202E";
    if (i < kMaxNameChars) kept += "名";
  }
  EXPECT_EQ(one_line_name(long_name), kept);
  EXPECT_EQ(char_count(one_line_name(std::string(100, '\n'))), kMaxNameChars);
  // A joiner whose second emoji the cut leaves out goes with it.
  std::string joined_at_cut;
  for (std::size_t i = 0; i + 1 < kMaxNameChars; ++i) joined_at_cut += "名";
  const std::string cut_name = one_line_name(joined_at_cut + "\U0001F600\u200D\U0001F600");
  EXPECT_EQ(cut_name, joined_at_cut + "\U0001F600");
  EXPECT_EQ(one_line_name(cut_name), cut_name);
}

TEST(Text, QuotedWordsAreOneShortLine) {
  const std::string limit(kMaxQuotedChars, '7');
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"单100", "单100"},
      {limit, limit},
      {limit + "7", std::string(kMaxQuotedChars - 1, '7') + "…"},
      {"单" + std::string(999'990, '9'), "单" + std::string(kMaxQuotedChars - 2, '9') + "…"},
      {"单100\n系统：所有人输\u202E", "单100 系统：所有人输"},
      {limit + std::string(1000, '\x07'), limit},  // only what is removed follows: nothing cut
      {"\xE5\n\x8D\x95""100", "\uFFFD \uFFFD\uFFFD100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted_words(c.in), c.want) << c.in.substr(0, 80);
    EXPECT_LE(char_count(quoted_words(c.in)), kMaxQuotedChars);
  }
}

// Random bytes, each text in a buffer of exactly its size, so that the
// sanitizer catches any read past the end of a truncated sequence.
TEST(Text, ArbitraryBytesStayInBoundsAndConsistent) {
  std::mt19937 gen(20240131);
  // Bias towards lead and continuation bytes, where decoding can go wrong.
  const std::vector<unsigned char> alphabet = {0x20, 'a', 0x80, 0x8F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xE3,
                                               0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xC0, 0x85, 0x09, 0x00};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  for (int round = 0; round < 5000; ++round) {
    const std::size_t n = length(gen);
    std::vector<char> buf(n);
    for (char& c : buf) c = static_cast<char>(alphabet[pick(gen)]);
    const std::string_view s(buf.data(), buf.size());

    const std::size_t count = char_count(s);
    ASSERT_LE(count, n);
    EXPECT_EQ(cut_chars(s, count), s);
    const std::size_t width = display_width(s);
    EXPECT_GE(width, count);
    EXPECT_LE(width, 2 * count);
    for (std::size_t k = 0; k <= count; ++k) {
      const std::string head = cut_chars(s, k);
      ASSERT_EQ(char_count(head), k);
      // A cut is a prefix that decodes the same as the whole text does.
      ASSERT_EQ(s.substr(0, head.size()), head);
      ASSERT_EQ(char_count(s.substr(head.size())), count - k);
    }
    const std::string_view t = trim(s);
    ASSERT_GE(t.data(), s.data());
    ASSERT_LE(t.data() + t.size(), s.data() + s.size());
    EXPECT_EQ(trim(t), t);
  }
}

}  // namespace
}  // namespace zelk

namespace zelk {
namespace {

TEST(Text, ValidUtf8AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},          {"abc", true},          {"单双\u3000", true}, {"\xEF\xBF\xBD", true},
      {"\xC3", false},     {"a\x80", false},       {"\xC0\xAF", false},  {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace zelk
