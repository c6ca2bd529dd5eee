/*
 * Holds the game's rule functions: word tables for game and play kinds, parsing of integers,
 * written amounts and draw codes, and the judging of a drawn number into a DrawVerdict. Draw codes
 * are walked piece by piece through for_each_code_piece. A verdict keeps the deciding number,
 * either the first number or the sum of the pieces, and the threshold from which it counts as big,
 * looked up by the count of numbers in kDrawShapes. The free helpers such as bet_wins and
 * size_word go through judge_draw with three numbers, so they share its thresholds. Sums add up in
 * 128 bits and are then clamped to the 64-bit range.
 */
#include "game/round_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "util/saturating.h"

namespace zelk {

namespace {

constexpr std::string_view kLotteryWord = "lottery";
constexpr std::string_view kDiceWord = "dice";

constexpr std::string_view kOddEvenWord = "单双";
constexpr std::string_view kBigSmallWord = "大小";
constexpr std::string_view kMixedWord = "混合";

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 128 bits hold the sum of any list of 64-bit numbers that fits in memory.
std::int64_t clamp_to_i64(__int128 n) {
  // Clamps instead of wrapping, so a sum past the range reads as the 64-bit maximum or minimum.
  return static_cast<std::int64_t>(
      std::clamp<__int128>(n, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string_view game_kind_word(GameKind kind) { return kind == GameKind::kDice ? kDiceWord : kLotteryWord; }

GameKind game_kind_of_word(std::string_view word) {
  // Any word other than the dice word, empty or unknown text included, maps to lottery.
  return trim(word) == kDiceWord ? GameKind::kDice : GameKind::kLottery;
}

std::string_view play_kind_word(PlayKind kind) {
  switch (kind) {
    case PlayKind::kBigSmall:
      return kBigSmallWord;
    case PlayKind::kMixed:
      return kMixedWord;
    case PlayKind::kOddEven:
      break;
  }
  // kOddEven, and any value outside the listed cases, falls through to the odd-even word.
  return kOddEvenWord;
}

std::optional<PlayKind> play_kind_of_word(std::string_view word) {
  // Exact match only, with no trimming; an unknown word gives no kind.
  if (word == kOddEvenWord) return PlayKind::kOddEven;
  if (word == kBigSmallWord) return PlayKind::kBigSmall;
  if (word == kMixedWord) return PlayKind::kMixed;
  return std::nullopt;
}

ShownPairs shown_pairs(PlayKind kind) {
  switch (kind) {
    case PlayKind::kBigSmall:
      return ShownPairs{false, true};
    case PlayKind::kMixed:
      return ShownPairs{true, true};
    case PlayKind::kOddEven:
      break;
  }
  return ShownPairs{true, false};
}

// Asks judge_draw for three numbers, the count every helper below assumes; the number passed does
// not matter, since only big_from is read.
std::int64_t big_threshold(bool sum_mode) { return judge_draw(0, draw_mode(sum_mode), 3).big_from; }

bool is_odd(std::int64_t n) { return n % 2 == 1; }

bool is_big(std::int64_t n, bool sum_mode) { return n >= big_threshold(sum_mode); }

bool is_direction_word(std::string_view text) {
  return std::find(kDirections.begin(), kDirections.end(), text) != kDirections.end();
}

bool is_big_small_word(std::string_view direction) { return direction == kDirBig || direction == kDirSmall; }

std::string_view parity_word(std::int64_t n) { return is_odd(n) ? kDirOdd : kDirEven; }

std::string_view size_word(std::int64_t n, bool sum_mode) { return is_big(n, sum_mode) ? kDirBig : kDirSmall; }

std::string_view round_result_word(PlayKind kind, std::int64_t n, bool sum_mode) {
  return judge_draw(n, draw_mode(sum_mode), 3).result_word(kind);
}

bool bet_wins(std::string_view direction, std::int64_t n, bool sum_mode) {
  return judge_draw(n, draw_mode(sum_mode), 3).wins(direction);
}

bool is_dice_face(std::int64_t n) { return n >= kLowestDiceFace && n <= kHighestDiceFace; }

std::optional<std::int64_t> read_i64(std::string_view text) {
  // from_chars takes "-" but not "+", and a "+" must not hide a second sign.
  if (text.starts_with('+')) {
    // Strips one leading plus and refuses a minus after it, so "+5" reads as 5 and "+-5" reads as
    // nothing.
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  // Only ASCII digits after an optional minus pass, which rules out spaces and a lone "-";
  // from_chars reports any overflow.
  if (!all_ascii_digits(text.starts_with('-') ? text.substr(1) : text)) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<WrittenAmount> read_written_amount(std::string_view digits) {
  if (!all_ascii_digits(digits)) return std::nullopt;
  // Leading zeros are dropped before the digits are counted, so "0007" reads as 7.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;  // empty, or only zeros
  const std::string_view significant = digits.substr(first);
  // Any run of this many digits fits a signed 64-bit number; a longer one is
  // past kLargestAmount without being read.
  constexpr std::size_t kReadableDigits = std::numeric_limits<std::int64_t>::digits10;
  static_assert(kLargestAmount < 1'000'000'000'000'000'000);
  // digits10 is 18, so any 18-digit run is read exactly; a 22-digit text goes straight to
  // kTooLarge and keeps its text.
  if (significant.size() <= kReadableDigits) {
    std::int64_t points = 0;
    for (const char c : significant) points = points * 10 + (c - '0');
    // A number that fits in 64 bits but exceeds kLargestAmount also falls through to kTooLarge.
    if (points <= kLargestAmount) return WrittenAmount{WrittenAmount::Kind::kWhole, points, {}};
  }
  return WrittenAmount{WrittenAmount::Kind::kTooLarge, 0, std::string(significant)};
}

std::int64_t clamped_sum(std::span<const std::int64_t> numbers) {
  __int128 sum = 0;
  for (const std::int64_t n : numbers) sum += n;
  return clamp_to_i64(sum);
}

bool is_drawn_number(std::int64_t n) { return n >= kLowestDrawnNumber && n <= kHighestDrawnNumber; }

DrawCodeKind draw_code_kind(std::string_view code) {
  bool digits = true;
  bool in_range = true;
  for_each_code_piece(code, [&](const DrawCodePiece& piece) {
    digits = digits && all_ascii_digits(piece.text);
    // A run of digits too long for 64 bits reads as no number: out of range too.
    in_range = in_range && piece.number && is_drawn_number(*piece.number);
  });
  // The digit check comes before the range check: a code with one non-digit piece is kNotDrawn
  // even when another piece is out of range, and an empty piece also fails the digit check.
  if (!digits) return DrawCodeKind::kNotDrawn;
  return in_range ? DrawCodeKind::kDrawn : DrawCodeKind::kOutOfRange;
}

bool is_drawn_code(std::string_view code) { return draw_code_kind(code) == DrawCodeKind::kDrawn; }

std::optional<std::array<std::int64_t, 3>> three_numbers(std::string_view code) {
  std::array<std::int64_t, 3> numbers{};
  std::size_t count = 0;
  bool readable = true;
  for_each_code_piece(code, [&](const DrawCodePiece& piece) {
    // Empty pieces are skipped, not counted; an unreadable piece or a fourth number makes the
    // whole code unreadable.
    if (piece.text.empty()) return;
    if (!piece.number || count == numbers.size()) {
      readable = false;
      return;
    }
    numbers[count++] = *piece.number;
  });
  if (!readable || count != numbers.size()) return std::nullopt;
  return numbers;
}

std::int64_t first_number(std::string_view code) {
  // Reads only up to the first comma; text that is not a whole number, or an empty code, gives 0.
  return read_i64(trim(code.substr(0, code.find(',')))).value_or(0);
}

std::int64_t sum_numbers(std::string_view code) {
  __int128 sum = 0;
  // An unreadable piece adds 0 instead of failing the sum.
  for_each_code_piece(code, [&](const DrawCodePiece& piece) { sum += piece.number.value_or(0); });
  return clamp_to_i64(sum);
}

DrawMode draw_mode(bool sum_mode) { return sum_mode ? DrawMode::kSum : DrawMode::kFirstNumber; }

std::string_view DrawVerdict::parity_word() const { return zelk::parity_word(number); }

// Uses the verdict's own threshold, unlike the free size_word, which always uses the three-number
// one.
std::string_view DrawVerdict::size_word() const { return number >= big_from ? kDirBig : kDirSmall; }

std::string_view DrawVerdict::result_word(PlayKind kind) const {
  return kind == PlayKind::kBigSmall ? size_word() : parity_word();
}

bool DrawVerdict::wins(std::string_view direction) const {
  if (direction == kDirOdd || direction == kDirEven) return direction == parity_word();
  if (direction == kDirBig || direction == kDirSmall) return direction == size_word();
  // A direction that is none of the four words never wins.
  return false;
}

DrawVerdict judge_draw(std::int64_t number, DrawMode mode, std::size_t numbers) {
  // First-number mode uses one fixed threshold whatever the count of numbers.
  if (mode == DrawMode::kFirstNumber) return DrawVerdict{mode, number, kFirstNumberThreshold};
  const auto shape = std::find_if(kDrawShapes.begin(), kDrawShapes.end(),
                                  [numbers](const DrawShape& s) { return s.numbers == numbers; });
  // A count with no entry in kDrawShapes falls back to kSumThreshold.
  return DrawVerdict{mode, number, shape == kDrawShapes.end() ? kSumThreshold : shape->sum_big_from};
}

std::size_t code_number_count(std::string_view code) {
  std::size_t count = 0;
  for_each_code_piece(code, [&](const DrawCodePiece& piece) { count += piece.text.empty() ? 0 : 1; });
  return count;
}

DrawVerdict judge_source_draw(std::string_view code, std::int64_t first_num, std::int64_t sum_num, DrawMode mode) {
  return judge_draw(mode == DrawMode::kSum ? sum_num : first_num, mode, code_number_count(code));
}

DrawReading read_draw(std::string_view code, std::int64_t settled, DrawMode mode) {
  DrawReading reading;
  reading.three = three_numbers(code);
  if (!reading.three) {
    // Without exactly three readable numbers, the stored settled number decides, judged by the
    // code's count of non-empty pieces; sum keeps its default.
    reading.verdict = judge_draw(settled, mode, code_number_count(code));
    return reading;
  }
  reading.sum = clamped_sum(*reading.three);
  // With three numbers the code itself decides, and settled is ignored.
  const std::int64_t decider = mode == DrawMode::kSum ? reading.sum : (*reading.three)[0];
  reading.verdict = judge_draw(decider, mode, reading.three->size());
  return reading;
}

const LotteryFacts* find_lottery(std::int64_t code) {
  const auto found =
      std::find_if(kLotteries.begin(), kLotteries.end(), [code](const LotteryFacts& l) { return l.code == code; });
  return found == kLotteries.end() ? nullptr : &*found;
}

std::int64_t unset_lock_lead_secs(std::int64_t code, std::int64_t extra, std::int64_t base) {
  const LotteryFacts* lottery = find_lottery(code);
  // A lottery with a positive fixed lead ignores base and extra; otherwise their sum saturates
  // instead of overflowing.
  if (lottery && lottery->fixed_lock_lead_secs > 0) return lottery->fixed_lock_lead_secs;
  return saturating_add(base, extra);
}

// Measures the gap to the truncated value, so 2.9999999 truncates to 2, leaves a gap near 1 and is
// not whole.
bool is_whole_number(double x) { return std::fabs(x - std::trunc(x)) < kWholeTolerance; }

std::string one_decimal_text(double x) {
  // Scales by ten and rounds half away from zero: 2.25 becomes 22.5, rounds to 23, and gives 2.3.
  double r = std::round(10 * x) / 10;
  if (r == 0) r = 0;  // -0.04 rounds to -0.0, which is written "0" like any zero
  // A whole result prints without decimals, so 3.0 prints "3" while 2.3 prints "2.3".
  if (is_whole_number(r)) return fmt::format("{:.0f}", r);
  return fmt::format("{:.1f}", r);
}

}  // namespace zelk
