/*
 * Tests to_utf8_lossy, which replaces ill-formed UTF-8 with U+FFFD. It also tests Utf8Decoder,
 * which does the same over input that arrives in pieces, holding back an incomplete trailing
 * sequence until a later feed completes it or finish replaces it.
 */
#include "util/utf8_lossy.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

// U+FFFD encoded as UTF-8.
constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, EachIllFormedSubsequenceBecomesOneReplacement) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a中b", "a中b"},
      {"\xff", kFffd},
      {"\xe4\xb8", kFffd},                                         // truncated at the end
      {"\xe4\xb8" "a", std::string(kFffd) + "a"},                 // broken off by an ASCII byte
      {"\xe0\x80\x80", std::string(kFffd) + kFffd + kFffd},      // overlong: no valid prefix
      {"\xed\xa0\x80", std::string(kFffd) + kFffd + kFffd},      // surrogate
      {"\xf4\x90\x80\x80", std::string(kFffd) + kFffd + kFffd + kFffd},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_utf8_lossy(in), out);
}

TEST(Utf8Lossy, ACharacterSplitAcrossPiecesIsDecodedWhole) {
  Utf8Decoder d;
  // Each piece yields only the characters that are complete so far. Here \xe4 is held, \xad
  // completes 中, and the leftover \xf0\x9f becomes one replacement at finish.
  EXPECT_EQ(d.feed("a\xe4"), "a");
  EXPECT_EQ(d.feed("\xb8"), "");
  EXPECT_EQ(d.feed("\xadz"), "中z");
  EXPECT_EQ(d.feed("\xf0\x9f"), "");
  EXPECT_EQ(d.finish(), kFffd);
}

}  // namespace
}  // namespace zelk
