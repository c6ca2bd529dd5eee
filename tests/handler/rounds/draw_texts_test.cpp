/*
 * Tests the draw texts: digits rendered as keycap emoji, how draw codes are read into a result
 * text, the big and small thresholds of first-ball and sum modes, the direction lines, the round
 * announcement that falls back to the settled number, and the dice labels. The three `DrawDisplay`
 * values below are built once with sum mode off and shared by the tests.
 */
#include "handler/rounds/draw_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db/rounds.h"
#include "lottery/lottery_client.h"

namespace zelk {
namespace {

// Each keycap is the ASCII digit followed by U+FE0F and U+20E3, the standard emoji keycap
// sequence.
const std::string k0 = "0\uFE0F\u20E3";
const std::string k1 = "1\uFE0F\u20E3";
const std::string k2 = "2\uFE0F\u20E3";
const std::string k3 = "3\uFE0F\u20E3";
const std::string k4 = "4\uFE0F\u20E3";
const std::string k5 = "5\uFE0F\u20E3";
const std::string k7 = "7\uFE0F\u20E3";
const std::string k9 = "9\uFE0F\u20E3";

const DrawDisplay kOddEven = draw_display_for(PlayKind::kOddEven, false);
const DrawDisplay kBigSmall = draw_display_for(PlayKind::kBigSmall, false);
const DrawDisplay kMixed = draw_display_for(PlayKind::kMixed, false);

// In UTF-8 each keycap is 1 + 3 + 3 bytes. Negative integers stay plain. `keycap_digits` splits on
// commas and trims spaces. A piece that reads as one digit is keycapped, so "07" shows as 7.
// Multi-digit, signed and non-numeric pieces stay plain text.
TEST(DrawTexts, KeycapsAreSevenBytesEach) {
  EXPECT_EQ(k7.size(), 7u);
  EXPECT_EQ(keycap_integer(0), k0);
  EXPECT_EQ(keycap_integer(10), k1 + k0);
  EXPECT_EQ(keycap_integer(27), k2 + k7);
  EXPECT_EQ(keycap_integer(-4), "-4");
  EXPECT_EQ(keycap_digits("10, 2 ,x,"), "10 " + k2 + " x");
  EXPECT_EQ(keycap_digits("07,+12,-3"), k7 + " 12 -3");
}

// In mixed mode without sum, the text shows the sum line and then the first ball judged twice.
// Big-small in sum mode judges the sum of 27 as 特码. The `LotteryState` text lists all five numbers
// and judges `first_num`.
TEST(DrawTexts, TheThreeShapesOfADrawText) {
  EXPECT_EQ(draw_result_text(888, "3,5,7", kMixed), "第888期\n\n" + k3 + " + " + k5 + " + " + k7 + " = " + k1 + k5 +
                                                        "\n\n第一球 ➡ " + k3 + " 单\n\n第一球 ➡ " + k3 + " 小");
  EXPECT_EQ(draw_result_text(888, "9,9,9", draw_display_for(PlayKind::kBigSmall, true)),
            "第888期\n\n" + k9 + " + " + k9 + " + " + k9 + " = " + k2 + k7 + "\n\n特码 ➡ " + k2 + k7 + " 大");
  LotteryState state;
  state.pre_draw_issue = 888;
  state.pre_draw_code = "1,2,3,4,5";
  state.first_num = 1;
  EXPECT_EQ(format_draw_message(state, kOddEven),
            "第888期\n\n开奖号码:" + k1 + " " + k2 + " " + k3 + " " + k4 + " " + k5 + "\n\n第一球：➡  " + k1 + "  单");
}

TEST(DrawTexts, CodesAreReadLeniently) {
  // Spaces and empty pieces are dropped before counting.
  EXPECT_EQ(draw_result_text(1, " 3 , 5,, 7 ", kOddEven), draw_result_text(1, "3,5,7", kOddEven));
  // `draw_result_text` needs exactly three numeric pieces. Two or four pieces, a non-digit, a lone
  // sign, a number that overflows, or an empty code give no text.
  for (const char* code : {"3,5", "3,5,7,9", "3,x,7", "3,+,7", "3,99999999999999999999,7", ""}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(draw_result_text(1, code, kOddEven), std::nullopt);
  }
}

TEST(DrawTexts, ThresholdsOfBothModes) {
  // The last three bytes are the final CJK character in UTF-8, the size word.
  const auto size_word = [](const char* code, bool sum_mode) {
    const std::string text = *draw_result_text(1, code, draw_display_for(PlayKind::kBigSmall, sum_mode));
    return text.substr(text.size() - 3);
  };
  // The first ball is 小 up to 4 and 大 from 5. In sum mode the threshold is 14, so 4+4+5=13 is 小
  // and 4+5+5=14 is 大.
  EXPECT_EQ(size_word("4,9,9", false), "小");
  EXPECT_EQ(size_word("5,0,0", false), "大");
  EXPECT_EQ(size_word("4,4,5", true), "小");  // 13
  EXPECT_EQ(size_word("4,5,5", true), "大");  // 14
}

TEST(DrawTexts, DirectionLines) {
  EXPECT_EQ(direction_lines(3, false, false, 5, "h"), "h 单");
  EXPECT_EQ(direction_lines(-3, true, false, 5, "h"), "h 双");
  EXPECT_EQ(direction_lines(-3, false, true, 5, "h"), "h 小");
  // When both flags are set, the odd-even line comes first and a blank line separates it from the
  // size line. Here 8 against 5 gives 双 and 大.
  EXPECT_EQ(direction_lines(8, true, true, 5, "h"), "h 双\n\nh 大");
}

// With five digits the first ball comes from `banker_amount` truncated: 12.9 shows as 12, in plain
// digits because it is two digits. With three digits the text is the same as `draw_result_text`.
TEST(DrawTexts, AnnouncementFallsBackToTheSettledNumber) {
  GameRound round;
  round.round_no = 77;
  round.banker_digits = "1,2,3,4,5";
  round.banker_amount = 12.9;
  // A first number of 12 stays in plain digits.
  EXPECT_EQ(format_draw_announcement(round, kBigSmall),
            "第77期\n\n开奖号码:" + k1 + " " + k2 + " " + k3 + " " + k4 + " " + k5 + "\n\n第一球：➡  12  大");
  round.banker_digits = "2,4,6";
  EXPECT_EQ(format_draw_announcement(round, kOddEven), *draw_result_text(77, "2,4,6", kOddEven));

  // A sum-mode round of five numbers was settled on their sum against 14:
  // the text shows that number and judges it the same way.
  round.banker_digits = "1,2,3,4,3";
  round.banker_amount = 13;
  EXPECT_EQ(format_draw_announcement(round, draw_display_for(PlayKind::kMixed, true)),
            "第77期\n\n开奖号码:" + k1 + " " + k2 + " " + k3 + " " + k4 + " " + k3 +
                "\n\n特码：➡  13  单\n\n特码：➡  13  小");

  // A NaN amount is shown and judged as 0.
  round.banker_amount = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(format_draw_announcement(round, kOddEven).find("第一球：➡  " + k0 + "  双"), std::string::npos);
}

TEST(DrawTexts, DiceLabels) {
  EXPECT_EQ(parse_dice_label(" 6红 "), (DiceLabel{6, "6红"}));
  EXPECT_EQ(parse_dice_label("6白"), (DiceLabel{6, "6白"}));
  EXPECT_EQ(parse_dice_label("6"), (DiceLabel{6, "6"}));
  EXPECT_EQ(parse_dice_label("+3"), (DiceLabel{3, "3"}));
  EXPECT_EQ(parse_dice_label("03"), (DiceLabel{3, "3"}));
  // Only 1 to 6 are accepted, with 红 or 白 attached directly. Whitespace is trimmed, and a leading
  // + or 0 is dropped from the label.
  for (const char* bad : {"0", "7", "-1", "6黑", "6 红", "+", "", "  "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_dice_label(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace zelk
