/*
 * Checks, without a store, the pure rules a round follows. These cover the stored words for game
 * and play kinds, turning a number into parity and size words, recognising direction words,
 * reading integers, written amounts and draw codes, and judging a draw by the room's mode and the
 * code's shape. Most tests are tables of inputs and expected outputs that reach the ends of the
 * 64-bit range, leading zeros, blanks, signs and full-width characters. The last tests cover the
 * lottery table, the lock lead used when none is stored, and the number formatting and
 * whole-number check used for chat text.
 */
#include "game/round_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// These bounds probe overflow at both ends of the signed 64-bit range.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(RoundRules, KindsAndTheirStoredWords) {
  EXPECT_EQ(game_kind_word(GameKind::kDice), "dice");
  EXPECT_EQ(game_kind_word(GameKind::kLottery), "lottery");
  // Game kind words are trimmed but case-sensitive: "Dice" and the empty word both fall back to
  // lottery.
  const std::pair<const char*, GameKind> games[] = {
      {"dice", GameKind::kDice}, {" dice ", GameKind::kDice}, {"Dice", GameKind::kLottery},
      {"lottery", GameKind::kLottery}, {"", GameKind::kLottery}};
  for (const auto& [word, kind] : games) EXPECT_EQ(game_kind_of_word(word), kind) << word;

  const struct {
    PlayKind kind;
    const char* word;
    ShownPairs shown;
  } plays[] = {{PlayKind::kOddEven, "单双", {true, false}},
               {PlayKind::kBigSmall, "大小", {false, true}},
               {PlayKind::kMixed, "混合", {true, true}}};
  for (const auto& p : plays) {
    EXPECT_EQ(play_kind_word(p.kind), p.word);
    EXPECT_EQ(play_kind_of_word(p.word), p.kind);
    EXPECT_EQ(shown_pairs(p.kind), p.shown) << p.word;
  }
  // Play words must match exactly, with no trimming; a single direction word or a game word is no
  // play kind.
  for (const char* other : {"", " 大小", "大", "dice"}) EXPECT_EQ(play_kind_of_word(other), std::nullopt) << other;
  EXPECT_EQ(kDefaultPlayKind, PlayKind::kOddEven);
}

TEST(RoundRules, ThresholdParityAndWords) {
  // The rows for -1, -3 and kMin fix what negatives give, 双 and 小, while kMax is odd and therefore
  // 单.
  const struct {
    std::int64_t n;
    bool sum_mode;
    const char* parity;
    const char* size;
  } cases[] = {
      {13, true, "单", "小"},   {14, true, "双", "大"},   {15, true, "单", "大"},  {4, false, "双", "小"},
      {5, false, "单", "大"},   {6, false, "双", "大"},   {0, false, "双", "小"},  {-1, false, "双", "小"},
      {-3, true, "双", "小"},   {kMin, true, "双", "小"}, {kMax, true, "单", "大"}, {kMax - 1, false, "双", "大"},
      {1LL << 62, true, "双", "大"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parity_word(c.n), c.parity) << c.n;
    EXPECT_EQ(size_word(c.n, c.sum_mode), c.size) << c.n;
    EXPECT_EQ(round_result_word(PlayKind::kBigSmall, c.n, c.sum_mode), c.size) << c.n;
    EXPECT_EQ(round_result_word(PlayKind::kMixed, c.n, c.sum_mode), c.parity) << c.n;
    EXPECT_EQ(round_result_word(PlayKind::kOddEven, c.n, c.sum_mode), c.parity) << c.n;
    EXPECT_TRUE(bet_wins(c.parity, c.n, c.sum_mode)) << c.n;
    EXPECT_TRUE(bet_wins(c.size, c.n, c.sum_mode)) << c.n;
    EXPECT_FALSE(bet_wins("龙", c.n, c.sum_mode));
  }
  // A number equal to the threshold already counts as 大.
  EXPECT_EQ(big_threshold(true), 14);
  EXPECT_EQ(big_threshold(false), 5);
}

// Exactly the four words, untrimmed: a bet's direction is stored as the
// grammar read it, never with white space or in another script.
TEST(RoundRules, DirectionWordsAndTheirPairs) {
  // Only the four exact words count; a variant character, surrounding space or a pair written
  // together is rejected.
  const struct {
    const char* text;
    bool direction;
    bool big_small;
  } cases[] = {
      {"单", true, false}, {"双", true, false}, {"大", true, true}, {"小", true, true}, {"單", false, false},
      {" 大", false, false}, {"大小", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_direction_word(c.text), c.direction) << c.text;
    EXPECT_EQ(is_big_small_word(c.text), c.big_small) << c.text;
  }
}

TEST(RoundRules, DiceFaces) {
  // 1 and 6 are the end faces; 0, 7 and -1 fall outside.
  for (std::int64_t n : {1, 6}) EXPECT_TRUE(is_dice_face(n)) << n;
  for (std::int64_t n : {0, 7, -1}) EXPECT_FALSE(is_dice_face(n)) << n;
}

TEST(RoundRules, SignedIntegers) {
  // read_i64 accepts one optional sign and ASCII digits with leading zeros. Whitespace, decimals,
  // exponents, full-width digits and values past the 64-bit range all give nullopt.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"+12", 12},
      {"-12", -12},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"+-1", std::nullopt},
      {"-+1", std::nullopt},
      {"++1", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"１", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_i64(text), want) << text;
}

TEST(RoundRules, WrittenAmounts) {
  using Kind = WrittenAmount::Kind;
  // A whole amount carries its points and no digits; a too-large one carries its digits with
  // leading zeros stripped and 0 points.
  const auto whole = [](std::int64_t points) { return WrittenAmount{Kind::kWhole, points, {}}; };
  const auto too_large = [](std::string digits) { return WrittenAmount{Kind::kTooLarge, 0, std::move(digits)}; };
  const std::string largest = std::to_string(kLargestAmount);
  const std::string one_past = std::to_string(kLargestAmount + 1);
  const std::string googol = "1" + std::string(100, '0');
  const std::pair<std::string, std::optional<WrittenAmount>> cases[] = {
      {"1", whole(1)},
      {"100", whole(100)},
      {"00050", whole(50)},
      {largest, whole(kLargestAmount)},
      {"000" + largest, whole(kLargestAmount)},
      {"999999999999999", whole(999'999'999'999'999)},
      // Past the largest, exactly as written: never rounded to a double.
      {one_past, too_large(one_past)},
      {"99999999999999999999", too_large("99999999999999999999")},
      {"9223372036854775808", too_large("9223372036854775808")},  // past the 64-bit range too
      {"00" + googol, too_large(googol)},
      {"1" + std::string(307, '0'), too_large("1" + std::string(307, '0'))},
      // Nothing but digits, and above 0.
      {"0", std::nullopt},
      {"000", std::nullopt},
      {"", std::nullopt},
      {"+100", std::nullopt},
      {"-100", std::nullopt},
      {"1e3", std::nullopt},
      {"100.0", std::nullopt},
      {"0x10", std::nullopt},
      {" 100", std::nullopt},
      {"inf", std::nullopt},
      {"１００", std::nullopt},
  };
  // substr keeps failure messages for the long inputs to 40 characters.
  for (const auto& [text, want] : cases) EXPECT_EQ(read_written_amount(text), want) << text.substr(0, 40);
  // Each whole amount is held exactly by the double the ledger stores.
  EXPECT_EQ(static_cast<std::int64_t>(static_cast<double>(kLargestAmount)), kLargestAmount);
  EXPECT_EQ(static_cast<std::int64_t>(static_cast<double>(kLargestAmount - 1)), kLargestAmount - 1);
}

TEST(RoundRules, SumsStopAtTheEndsOfTheRange) {
  // Clamping applies once, to the true total: {kMax, kMin, 1} gives kMax + kMin = −1, then +1 = 0,
  // with no clamp in between.
  const struct {
    std::vector<std::int64_t> numbers;
    std::int64_t sum;
  } cases[] = {
      {{3, 5, 7}, 15},
      {{}, 0},
      {{kMax, 1, -5}, kMax - 4},  // the end is applied once, to the whole sum
      {{kMax, kMax, kMax}, kMax},
      {{kMin, -1, 0}, kMin},
      {{kMax, kMin, 1}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(clamped_sum(c.numbers), c.sum);
}

TEST(RoundRules, DrawCodes) {
  using K = DrawCodeKind;
  // A code is drawn only when every comma item is an in-range digit run, but three_numbers,
  // first_number and sum_numbers still read the numeric items. For example, "3,,5,7" gives
  // {3,5,7}, and an item past the 64-bit range is skipped, so "99999999999999999999,1,2" sums to
  // 3. Full-width commas yield nothing.
  const struct {
    const char* code;
    DrawCodeKind kind;
    std::optional<std::array<std::int64_t, 3>> three;
    std::int64_t first;
    std::int64_t sum;
  } cases[] = {
      {"3,5,7", K::kDrawn, {{3, 5, 7}}, 3, 15},
      {" 3 , 5 ,7 ", K::kDrawn, {{3, 5, 7}}, 3, 15},
      {"0,9,03", K::kDrawn, {{0, 9, 3}}, 0, 12},
      {"3,,5,7", K::kNotDrawn, {{3, 5, 7}}, 3, 15},
      {"3,5", K::kDrawn, std::nullopt, 3, 8},
      {"3,5,7,9", K::kDrawn, std::nullopt, 3, 24},
      {"3,x,5,7", K::kNotDrawn, std::nullopt, 3, 15},
      {"-,-,-", K::kNotDrawn, std::nullopt, 0, 0},
      {"", K::kNotDrawn, std::nullopt, 0, 0},
      {"+3,-5,7", K::kNotDrawn, {{3, -5, 7}}, 3, 5},
      // Runs of digits that no lottery draws: no draw, whatever they read as.
      {"10,1,1", K::kOutOfRange, {{10, 1, 1}}, 10, 12},
      {"9223372036854775807,1,1", K::kOutOfRange, {{kMax, 1, 1}}, kMax, kMax},
      {"99999999999999999999,1,2", K::kOutOfRange, std::nullopt, 0, 3},
      {"99999999999999999999,x,2", K::kNotDrawn, std::nullopt, 0, 2},
      {"3，5，7", K::kNotDrawn, std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(draw_code_kind(c.code), c.kind) << c.code;
    EXPECT_EQ(is_drawn_code(c.code), c.kind == K::kDrawn) << c.code;
    EXPECT_EQ(three_numbers(c.code), c.three) << c.code;
    EXPECT_EQ(first_number(c.code), c.first) << c.code;
    EXPECT_EQ(sum_numbers(c.code), c.sum) << c.code;
  }
}

// A code of three numbers is read from itself in either mode; any other code
// through the number it was settled by, judged against the threshold of its
// mode and shape.
TEST(RoundRules, ReadingADrawByTheRoomsMode) {
  // "3,5,7" ignores the settled 99; the five-number code in sum mode uses the settled 21 and the
  // five-number shape's own threshold, kDrawShapes[1].
  const struct {
    const char* code;
    std::int64_t settled;
    DrawMode mode;
    bool three;
    std::int64_t number;
    std::int64_t big_from;
  } cases[] = {
      {"3,5,7", 99, DrawMode::kFirstNumber, true, 3, kFirstNumberThreshold},
      {"3,5,7", 99, DrawMode::kSum, true, 15, kSumThreshold},
      {" 3, ,5,7 ", 0, DrawMode::kSum, true, 15, kSumThreshold},
      {"7,3,2,9,0", 7, DrawMode::kFirstNumber, false, 7, kFirstNumberThreshold},
      {"7,3,2,9,0", 21, DrawMode::kSum, false, 21, kDrawShapes[1].sum_big_from},
      {"6红", 6, DrawMode::kFirstNumber, false, 6, kFirstNumberThreshold},
      {"", 4, DrawMode::kSum, false, 4, kSumThreshold},
  };
  for (const auto& c : cases) {
    const DrawReading r = read_draw(c.code, c.settled, c.mode);
    EXPECT_EQ(r.three.has_value(), c.three) << c.code;
    EXPECT_EQ(r.verdict, (DrawVerdict{c.mode, c.number, c.big_from})) << c.code;
  }
  // Every shape is judged against its own threshold, a first number always
  // against the first number's.
  for (const DrawShape& shape : kDrawShapes) {
    EXPECT_EQ(judge_draw(shape.sum_big_from - 1, DrawMode::kSum, shape.numbers).size_word(), kDirSmall);
    EXPECT_EQ(judge_draw(shape.sum_big_from, DrawMode::kSum, shape.numbers).size_word(), kDirBig);
    EXPECT_EQ(judge_draw(kFirstNumberThreshold, DrawMode::kFirstNumber, shape.numbers).size_word(), kDirBig);
  }
  // With five numbers in sum mode the given 15 is used as it stands: 15 is 大 and odd.
  const DrawVerdict v = judge_source_draw("1,2,3,4,5", 1, 15, DrawMode::kSum);
  EXPECT_EQ(v.number, 15);
  EXPECT_EQ(v.result_word(PlayKind::kBigSmall), kDirBig);
  EXPECT_EQ(v.result_word(PlayKind::kMixed), kDirOdd);
  EXPECT_TRUE(v.wins(kDirOdd) && v.wins(kDirBig));
  EXPECT_FALSE(v.wins(kDirEven) || v.wins(kDirSmall) || v.wins("龙"));
}

// Each lottery's draws have a shape the rules read, and each code is in the
// table once.
TEST(RoundRules, TheTableOfLotteries) {
  for (const LotteryFacts& l : kLotteries) {
    EXPECT_EQ(find_lottery(l.code), &l) << l.code;
    EXPECT_TRUE(std::any_of(kDrawShapes.begin(), kDrawShapes.end(),
                            [&](const DrawShape& s) { return s.numbers == l.numbers; }))
        << l.code;
    EXPECT_GT(l.draw_interval_secs, 0) << l.code;
  }
  // A code missing from the table gives nullptr.
  EXPECT_EQ(find_lottery(12345), nullptr);
  EXPECT_EQ(find_lottery(kFixedLeadLottery)->fixed_lock_lead_secs, kFixedLockLeadSecs);
}

TEST(RoundRules, LockLeadWhenNoneIsStored) {
  // The fixed-lead lottery ignores both inputs; the others add the second argument to the third,
  // stopping at kMax rather than overflowing.
  EXPECT_EQ(unset_lock_lead_secs(kFixedLeadLottery, 30, 90), kFixedLockLeadSecs);
  EXPECT_EQ(unset_lock_lead_secs(1060, 5, kDefaultLockLeadSecs), kDefaultLockLeadSecs + 5);
  EXPECT_EQ(unset_lock_lead_secs(1060, 0, kDefaultLockLeadSecs), kDefaultLockLeadSecs);
  EXPECT_EQ(unset_lock_lead_secs(1060, 1, kMax), kMax);
}

TEST(RoundRules, OneDecimalChatNumbers) {
  // Rounds to one decimal with halves away from zero (12.25 → 12.3, −0.05 → −0.1) and drops a
  // trailing ".0"; a result that rounds to zero prints "0" with no sign.
  const std::pair<double, const char*> cases[] = {
      {100, "100"},  {12.34, "12.3"}, {12.25, "12.3"}, {12.96, "13"},  {-7.5, "-7.5"}, {0.04, "0"},
      {-0.04, "0"},  {0.05, "0.1"},   {-0.05, "-0.1"}, {-0.0, "0"},    {99.96, "100"}, {123.45, "123.5"},
      {-2.5, "-2.5"}, {-12.04, "-12"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(one_decimal_text(x), text) << x;
}

TEST(RoundRules, WholeNumberBoundary) {
  // The tolerance, between 0.9e-9 and 1.1e-9, applies only beyond the integer away from zero: 3 +
  // 0.9e-9 and −3 − 0.9e-9 pass, 3 − 0.9e-9 does not.
  const std::pair<double, bool> cases[] = {
      {3, true},          {3 + 0.9e-9, true}, {3 - 0.9e-9, false},  // trunc(2.999...) is 2
      {3 + 1.1e-9, false}, {-3 - 0.9e-9, true}, {0, true}, {0.1, false}, {-0.0, true},
  };
  for (const auto& [x, whole] : cases) EXPECT_EQ(is_whole_number(x), whole) << x;
}

}  // namespace
}  // namespace zelk
