/*
 * Checks the text helpers used when drawing result images: signed amounts, width estimates,
 * display-name cleaning, clipping with an ellipsis, and saturating truncation. The expected values
 * pin down each helper's rules, including its edge cases.
 */
#include "result_image/image_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(ImageText, SignedAmountsTreatTinyValuesAsZero) {
  struct Case {
    double x;
    const char* want;
  };
  const std::vector<Case> cases = {{0.0000004, "0.00"}, {-0.0000009, "0.00"}, {12.5, "+12.50"},      {-3, "-3.00"},
                                   {0.000001, "+0.00"}, {-0.000001, "-0.00"}, {1234.567, "+1234.57"}};
  for (const Case& c : cases) EXPECT_EQ(format_signed_amount(c.x), c.want) << c.x;
}

TEST(ImageText, WidthEstimateCountsWideAndNarrowCharacters) {
  // A wide character counts the full size and a narrow one 0.55 of it: 11 at size 20, 12.1 at 22,
  // 77 at 140.
  EXPECT_EQ(estimate_text_width("第12期", 20), 62);  // 20 + 11 + 11 + 20
  EXPECT_EQ(estimate_text_width("", 20), 0);
  EXPECT_EQ(estimate_text_width("a", 22), 12);            // 12.1, truncated
  EXPECT_EQ(estimate_text_width("aaaaaaaaaa", 22), 120);  // ten 12.1s summed in 32 bits: 120.99999
  EXPECT_EQ(estimate_text_width("-12", 140), 231);        // 77 per digit or sign
  EXPECT_EQ(estimate_text_width("\xff", 20), 20);         // a malformed byte shows as a wide mark
  // A NaN size gives 0, and a size too large for the result saturates at the int32 maximum rather
  // than wrapping.
  EXPECT_EQ(estimate_text_width("x", std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(estimate_text_width("x", 1e30f), std::numeric_limits<std::int32_t>::max());
}

// ASCII letters and digits and CJK ideographs in U+3400..U+4DBF and U+4E00..U+9FFF are kept;
// accented Latin letters and U+A000 are dropped. When nothing is kept, the result is the input
// with its outer spaces trimmed.
TEST(ImageText, CleanNamesKeepLettersDigitsAndIdeographs) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  小明\U0001F600 ", "小明"},
      {"A-b c_9", "Abc9"},
      {"\U0001F600\U0001F601", "\U0001F600\U0001F601"},  // nothing kept: the name trimmed
      {" \U0001F600 ", "\U0001F600"},
      {"   ", ""},
      {"\u3400\u4DBF\u4E00\u9FFF\uA000", "\u3400\u4DBF\u4E00\u9FFF"},
      {"Ünïcode", "ncode"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_display_name(c.in), c.want) << c.in;
}

// With size 20 the ellipsis counts 20 pixels. Text that fits is kept whole; otherwise the longest
// prefix that fits together with "…" is kept. If not even "…" fits, the result is empty.
TEST(ImageText, ClippedTextsFitTheirWidthWithAnEllipsis) {
  struct Case {
    std::string in;
    std::int32_t max_width;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"一二三四五", 100, "一二三四五"},   // 100: fits exactly
      {"一二三四五", 99, "一二三…"},       // 80 with the ellipsis
      {"一二三四五六七八", 96, "一二三…"},  // a table's 100 column less its 2 + 2
      {"abcdefghij", 60, "abc…"},         // 4 x 11 + 20 = 64 > 60: three letters, 53
      {"abcdefghij", 64, "abcd…"},
      {"a", 15, "a"},                     // fits, though "…" alone would not
      {"ab", 15, ""},                     // 22: and not even "…" fits
      {"", 0, ""},
      {"\xff\xfe\xfd", 40, "\xff…"},  // malformed bytes count as wide and are never split
  };
  for (const Case& c : cases) {
    const std::string clipped = clip_to_width(c.in, c.max_width, 20);
    EXPECT_EQ(clipped, c.want) << c.in << " / " << c.max_width;
    // Whatever the case, the clipped text is never wider than the limit or than the input itself.
    EXPECT_LE(estimate_text_width(clipped, 20), std::max(c.max_width, estimate_text_width(c.in, 20))) << c.in;
  }
  std::string huge;
  for (int i = 0; i < 33000; ++i) huge += "名";
  // Even 33000 wide characters clip to three plus the ellipsis: 3 × 20 + 20 = 80 within 96.
  EXPECT_EQ(estimate_text_width(clip_to_width(huge, 96, 20), 20), 80);
}

// Doubles truncate toward zero, saturate at the int64 limits, and NaN becomes 0.
TEST(ImageText, TruncationSaturates) {
  EXPECT_EQ(truncate_to_i64(12.9), 12);
  EXPECT_EQ(truncate_to_i64(-12.9), -12);
  EXPECT_EQ(truncate_to_i64(1e30), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(truncate_to_i64(-1e30), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(truncate_to_i64(std::nan("")), 0);
}

}  // namespace
}  // namespace zelk
