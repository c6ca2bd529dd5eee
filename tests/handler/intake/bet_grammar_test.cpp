/*
 * Checks the bet text grammar in a table: each row reads a text as odd/even, big/small or dice
 * words, or as the mixed grammar. It gives the status expected and, for a valid bet, the direction
 * and amount. Rows cover white space (ASCII and Unicode), one bet word and one run of digits only,
 * multiples of 50, the largest amount of 1e15, and the dice digit form. Further tests check the
 * digits kept for a too large amount, is_bet_in_any_script for full-width and Chinese numerals,
 * and the smaller helpers the scan is built from.
 */
#include "handler/intake/bet_grammar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zelk {
namespace {

// Selects which reading function and flags a row is read with.
enum class Reader { kOddEven, kBigSmall, kDice, kMixed };

// direction and amount are checked only for a valid row; every other row must come back with an
// empty direction and a zero amount.
struct Case {
  Reader reader;
  std::string text;
  BetStatus status;
  std::string_view direction = {};
  double amount = 0;
};

const char* reader_name(Reader r) {
  switch (r) {
    case Reader::kOddEven:
      return "odd/even";
    case Reader::kBigSmall:
      return "big/small";
    case Reader::kDice:
      return "dice";
    case Reader::kMixed:
      return "mixed";
  }
  return "?";
}

// scan_bet_text's second flag is set only for the dice reader and its third only for big/small;
// the mixed grammar goes through bet_direction_char instead.
ParsedBet read(Reader r, const std::string& text) {
  switch (r) {
    case Reader::kOddEven:
      return scan_bet_text(text, false, false);
    case Reader::kBigSmall:
      return scan_bet_text(text, false, true);
    case Reader::kDice:
      return scan_bet_text(text, true, false);
    case Reader::kMixed:
      return bet_direction_char(text);
  }
  // Reached only for a value outside the enum; an empty ParsedBet then fails the row's checks.
  return {};
}

// Short names keep the table's rows on one line each.
constexpr BetStatus kOk = BetStatus::kValid;
constexpr BetStatus kBad = BetStatus::kBadFormat;
constexpr BetStatus kNot50 = BetStatus::kNotMultiple;
constexpr BetStatus kBig = BetStatus::kTooLarge;

const std::vector<Case>& cases() {
  // Built once, on first call, as a function-local static. The limit is on the value: 1e15 is
  // taken, but 1000000000000050 is too large though a multiple of 50. Both amounts lie below 2^53,
  // so the doubles compared hold them exactly, as 999999999999950 shows. Leading zeros never count
  // toward the length: 单 with 21 digits ending in 50 reads as 50. A dice text takes the digit form
  // first; a word form in a dice room reads only odd/even words.
  static const std::vector<Case> table = {
      // The word grammar, odd/even.
      {Reader::kOddEven, "单100", kOk, kDirOdd, 100},
      {Reader::kOddEven, "100单", kOk, kDirOdd, 100},
      {Reader::kOddEven, "双50", kOk, kDirEven, 50},
      {Reader::kOddEven, "单 100", kOk, kDirOdd, 100},
      {Reader::kOddEven, "100 单", kOk, kDirOdd, 100},
      {Reader::kOddEven, "\n单\t100\r\n ", kOk, kDirOdd, 100},
      {Reader::kOddEven, "单\u3000100\u00A0", kOk, kDirOdd, 100},
      {Reader::kOddEven, "单\u2000\u200A\u2028\u2029\u202F\u205F\u1680\u0085100", kOk, kDirOdd, 100},
      {Reader::kOddEven, "单00050", kOk, kDirOdd, 50},
      // One text, one amount: the word once, the digits one run.
      {Reader::kOddEven, "单100单", kBad},
      {Reader::kOddEven, "单1单00", kBad},
      {Reader::kOddEven, "单50单50", kBad},
      {Reader::kOddEven, "单100 单100", kBad},
      {Reader::kOddEven, "单100\n200", kBad},
      {Reader::kOddEven, "单 1 0 0", kBad},
      {Reader::kOddEven, "单10\u30000", kBad},
      {Reader::kOddEven, "100 100单", kBad},
      {Reader::kOddEven, "1单00", kBad},
      {Reader::kOddEven, "单双100", kBad},
      {Reader::kOddEven, "单100双", kBad},
      {Reader::kOddEven, "单0", kBad},
      {Reader::kOddEven, "单000", kBad},
      {Reader::kOddEven, "单", kBad},
      {Reader::kOddEven, "100", kBad},
      {Reader::kOddEven, "", kBad},
      {Reader::kOddEven, " \u3000 ", kBad},
      {Reader::kOddEven, "单120", kNot50},
      {Reader::kOddEven, "双75", kNot50},
      {Reader::kOddEven, "单100.5", kBad},
      {Reader::kOddEven, "单+100", kBad},
      {Reader::kOddEven, "单-100", kBad},
      {Reader::kOddEven, "单１００", kBad},  // full-width digits
      {Reader::kOddEven, "单５０", kBad},
      {Reader::kOddEven, "单五十", kBad},
      {Reader::kOddEven, "單100", kBad},  // the traditional word is no bet word
      {Reader::kOddEven, "单1e3", kBad},
      {Reader::kOddEven, "单100元", kBad},
      {Reader::kOddEven, "大100", kBad},
      // Whole amounts up to the largest, exactly; past it too large, whatever
      // its last digits.
      {Reader::kOddEven, "单1000000000000000", kOk, kDirOdd, 1e15},
      {Reader::kOddEven, "单999999999999950", kOk, kDirOdd, 999'999'999'999'950},
      {Reader::kOddEven, "单1000000000000050", kBig},
      {Reader::kOddEven, "单99999999999999999999", kBig},
      {Reader::kOddEven, "单100000000000000000000", kBig},
      {Reader::kOddEven, "单1" + std::string(307, '0'), kBig},
      {Reader::kOddEven, "单" + std::string(400, '9'), kBig},
      {Reader::kOddEven, "单000000000000000000050", kOk, kDirOdd, 50},
      {Reader::kOddEven, "100-2", kBad},                         // no digit form outside dice rooms
      // The word grammar, big/small.
      {Reader::kBigSmall, "大100", kOk, kDirBig, 100},
      {Reader::kBigSmall, "100小", kOk, kDirSmall, 100},
      {Reader::kBigSmall, "小 50", kOk, kDirSmall, 50},
      {Reader::kBigSmall, "小 5 0", kBad},
      {Reader::kBigSmall, "大100 大100", kBad},
      {Reader::kBigSmall, "大50大50", kBad},
      {Reader::kBigSmall, "大小100", kBad},
      {Reader::kBigSmall, "1大00", kBad},
      {Reader::kBigSmall, "大120", kNot50},
      {Reader::kBigSmall, "单100", kBad},
      // Dice rooms: the digit form first, then the odd/even words.
      {Reader::kDice, "100-2", kOk, kDirEven, 100},
      {Reader::kDice, "100/4", kOk, kDirEven, 100},
      {Reader::kDice, "100+6", kOk, kDirEven, 100},
      {Reader::kDice, "100.3", kOk, kDirOdd, 100},
      {Reader::kDice, "100-1", kOk, kDirOdd, 100},
      {Reader::kDice, "100/5", kOk, kDirOdd, 100},
      {Reader::kDice, "100 - 3", kOk, kDirOdd, 100},
      {Reader::kDice, "00150-3", kOk, kDirOdd, 150},
      {Reader::kDice, "1 00-3", kBad},
      {Reader::kDice, "100-3 100-3", kBad},
      {Reader::kDice, "单100\n200", kBad},
      {Reader::kDice, "单50单50", kBad},
      {Reader::kDice, "30-2", kNot50},
      {Reader::kDice, "99999999999999999999-2", kBig},
      {Reader::kDice, "单99999999999999999999", kBig},
      {Reader::kDice, "100-7", kBad},
      {Reader::kDice, "100-0", kBad},
      {Reader::kDice, "100-12", kBad},
      {Reader::kDice, "100--2", kBad},
      {Reader::kDice, "-2", kBad},
      {Reader::kDice, "100-2单", kBad},
      {Reader::kDice, "单100-3", kBad},
      {Reader::kDice, "0-2", kBad},
      {Reader::kDice, "100-单", kBad},
      {Reader::kDice, "单100", kOk, kDirOdd, 100},
      {Reader::kDice, "100双", kOk, kDirEven, 100},
      {Reader::kDice, "单120", kNot50},
      {Reader::kDice, "大100", kBad},
      {Reader::kDice, "100", kBad},
      // The mixed grammar.
      {Reader::kMixed, "单100", kOk, kDirOdd, 100},
      {Reader::kMixed, "100大", kOk, kDirBig, 100},
      {Reader::kMixed, "小 50", kOk, kDirSmall, 50},
      {Reader::kMixed, "双\n200", kOk, kDirEven, 200},
      {Reader::kMixed, "单1单00", kBad},
      {Reader::kMixed, "单50单50", kBad},
      {Reader::kMixed, "单100 单100", kBad},
      {Reader::kMixed, "单100\n200", kBad},
      {Reader::kMixed, "大 1 00", kBad},
      {Reader::kMixed, "单大100", kBad},
      {Reader::kMixed, "1大00", kBad},
      {Reader::kMixed, "大0", kBad},
      {Reader::kMixed, "大", kBad},
      {Reader::kMixed, "", kBad},
      {Reader::kMixed, "大100x", kBad},
      {Reader::kMixed, "单75", kNot50},
      {Reader::kMixed, "99999999999999999999大", kBig},
      {Reader::kMixed, "大５０", kBad},
      // The three bytes of "单" apart, around white space: stray bytes, which
      // the white space's going must not join into the word.
      {Reader::kOddEven, "\xE5 \x8D\x95""100", kBad},
      {Reader::kOddEven, "\xE5\x8D\u3000\x95""100", kBad},
      {Reader::kMixed, "\xE5 \x8D\x95""100", kBad},
      {Reader::kDice, "100\xE5\t\x8F\x8C", kBad},
  };
  // The reference lets every test share the one table.
  return table;
}

// Each row is traced with its reader and text in brackets, so a failing row shows which one it
// was.
TEST(BetGrammar, EveryCaseOfTheTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(reader_name(c.reader)) + " 「" + c.text + "」");
    const ParsedBet got = read(c.reader, c.text);
    EXPECT_EQ(got.status, c.status);
    if (c.status == kOk) {
      EXPECT_EQ(got.direction, c.direction);
      EXPECT_EQ(got.amount, c.amount);
      // The direction outlives the text: it never views the player's bytes.
      const std::less<const char*> before;
      EXPECT_TRUE(before(got.direction.data(), c.text.data()) ||
                  !before(got.direction.data(), c.text.data() + c.text.size()));
    } else {
      EXPECT_TRUE(got.direction.empty());
      EXPECT_EQ(got.amount, 0);
    }
    // too_large holds the written digits exactly when the status is too large, and is empty
    // otherwise.
    EXPECT_EQ(got.too_large.empty(), c.status != kBig);
  }
}

// The kept digits drop leading zeros but nothing else: "单 000" plus twenty nines keeps the twenty
// nines, and a 308-digit dice amount keeps all 308 before "-3".
TEST(BetGrammar, AnAmountPastTheLargestKeepsItsDigits) {
  EXPECT_EQ(scan_bet_text("单 00099999999999999999999", false, false),
            (ParsedBet{kBig, 0, {}, "99999999999999999999"}));
  EXPECT_EQ(scan_bet_text("1" + std::string(307, '0') + "-3", true, false),
            (ParsedBet{kBig, 0, {}, "1" + std::string(307, '0')}));
  // Amounts just below and above 50 both report not a multiple, so an amount is never rounded to
  // one.
  EXPECT_EQ(scan_bet_text("单49", false, false).status, kNot50);
  EXPECT_EQ(scan_bet_text("单51", false, false).status, kNot50);
}

// is_bet_in_any_script takes a bet word with any digits, full-width or Chinese numerals, and
// traditional words. It refuses a word alone, a numeral before the word, extra text on either
// side, and a cut multi-byte digit.
TEST(BetGrammar, BetsInAnyScript) {
  const std::pair<const char*, bool> cases[] = {
      {"单５０", true},
      {"单五十", true},
      {"双一百", true},
      {"大 ５ ０", true},
      {"小一千零五十", true},
      {"單100", true},
      {"雙５０", true},
      {"单100", true},
      {"单〇", true},
      // Chat, or not a bet's shape.
      {"单", false},
      {"單", false},
      {"大一点", false},
      {"小三来了", false},
      {"大家好", false},
      {"五十单", false},
      {"单５０元", false},
      {"a单５０", false},
      {"单\xEF\xBC", false},  // a cut full-width digit
      {"", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_bet_in_any_script(text), want) << text;
}

TEST(BetGrammar, Helpers) {
  // Both ASCII white space and Unicode spaces such as U+3000 and U+00A0 are removed, leaving the
  // word and the digits joined.
  EXPECT_EQ(strip_whitespace(" 单\t1\u30000\u00A00\n"), "单100");
  // A malformed byte is kept as U+FFFD, never taken for white space.
  EXPECT_EQ(strip_whitespace("a\xE3\x80 b\x85"), "a\uFFFD\uFFFDb\uFFFD");
  // Only ASCII digits are kept; the full-width 2 is dropped with the letter, giving 13.
  EXPECT_EQ(keep_ascii_digits("单1x２3"), "13");
  // Every bet word is returned in the order written, repeats included, as views of the constant
  // words.
  EXPECT_EQ(keep_bet_words("单1大单x小"), (std::vector<std::string_view>{kDirOdd, kDirBig, kDirOdd, kDirSmall}));
  // A single word with one run of digits gives a whole amount; a repeated word or digits split by
  // the word give nullopt.
  EXPECT_EQ(parse_word_bet("双150", kDirEven), (WrittenAmount{WrittenAmount::Kind::kWhole, 150, {}}));
  EXPECT_EQ(parse_word_bet("双1双50", kDirEven), std::nullopt);
  EXPECT_EQ(parse_word_bet("1双50", kDirEven), std::nullopt);
  // The flag selects the big/small pair; with it false, 小 is no bet word and the result equals an
  // empty ParsedBet.
  EXPECT_EQ(parse_word_pair_bet("100小", true), (ParsedBet{kOk, 100, kDirSmall, {}}));
  EXPECT_EQ(parse_word_pair_bet("100小", false), ParsedBet{});
}

}  // namespace
}  // namespace zelk
