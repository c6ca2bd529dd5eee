/*
 * Builds the texts posted after a draw, and parses the dice value an operator types.
 * format_draw_announcement and format_draw_message both try draw_result_text first, which renders
 * a three-number code as "a + b + c = sum" in keycap digits. When the code does not hold three
 * numbers, they fall back to general_draw_text, which lists the code's pieces and one labelled
 * number taken from read_draw's verdict. Both texts end with direction_lines, and every keycap
 * comes from kKeycaps.
 */
#include "handler/rounds/draw_texts.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "db/rounds.h"
#include "util/saturating.h"
#include "lottery/lottery_client.h"
#include "util/text.h"

namespace zelk {
namespace {

// Each is the ASCII digit, U+FE0F and U+20E3.
constexpr std::array<std::string_view, 10> kKeycaps = {
    "0\xEF\xB8\x8F\xE2\x83\xA3", "1\xEF\xB8\x8F\xE2\x83\xA3", "2\xEF\xB8\x8F\xE2\x83\xA3", "3\xEF\xB8\x8F\xE2\x83\xA3",
    "4\xEF\xB8\x8F\xE2\x83\xA3", "5\xEF\xB8\x8F\xE2\x83\xA3", "6\xEF\xB8\x8F\xE2\x83\xA3", "7\xEF\xB8\x8F\xE2\x83\xA3",
    "8\xEF\xB8\x8F\xE2\x83\xA3", "9\xEF\xB8\x8F\xE2\x83\xA3"};

// A keycap for 0..9, plain decimal otherwise.
std::string small_keycap_or_plain(std::int64_t n) {
  // The range check keeps the kKeycaps index within 0..9: 7 gives its keycap, while 12 gives "12"
  // and -1 gives "-1".
  if (n >= 0 && n <= 9) return std::string(kKeycaps[static_cast<std::size_t>(n)]);
  return std::to_string(n);
}

std::string_view number_label(DrawMode mode) { return mode == DrawMode::kSum ? "特码" : "第一球"; }

std::string general_draw_text(std::int64_t issue, std::string_view code, const DrawVerdict& draw,
                              const DrawDisplay& display) {
  // Unlike draw_result_text's head, a number above 9 stays plain here: 15 shows as "15", not as
  // two keycaps.
  const std::string head = fmt::format("{}：➡  {} ", number_label(draw.mode), small_keycap_or_plain(draw.number));
  return fmt::format("第{}期\n\n开奖号码:{}\n\n{}", issue, keycap_digits(code),
                     direction_lines(draw.number, display.show_odd_even, display.show_big_small, draw.big_from, head));
}

}  // namespace

DrawDisplay draw_display_for(PlayKind kind, bool sum_mode) {
  // shown_pairs of the play kind decides which of the two judged lines this room's texts carry.
  const ShownPairs shown = shown_pairs(kind);
  return DrawDisplay{sum_mode, shown.odd_even, shown.big_small};
}

std::string keycap_integer(std::int64_t n) {
  std::string digits = std::to_string(n);
  // Negatives return before the loop, since '-' minus '0' would index kKeycaps out of range.
  if (n < 0) return digits;
  std::string out;
  // Each decimal digit maps to its keycap: 27 gives the keycaps of 2 and 7.
  for (char c : digits) out += kKeycaps[static_cast<std::size_t>(c - '0')];
  return out;
}

std::string keycap_digits(std::string_view code) {
  std::string out;
  for_each_code_piece(code, [&](const DrawCodePiece& piece) {
    // Skipping empty pieces before adding the separator keeps single spaces: "3,,5" gives the
    // keycaps of 3 and 5 with one space between them.
    if (piece.text.empty()) return;
    if (!out.empty()) out += ' ';
    // Numeric pieces go through small_keycap_or_plain: "3,12" gives the keycap of 3, a space, then
    // "12".
    if (piece.number) {
      out += small_keycap_or_plain(*piece.number);
    } else {
      out += piece.text;
    }
  });
  return out;
}

std::string direction_lines(std::int64_t n, bool show_odd_even, bool show_big_small, std::int64_t threshold,
                            std::string_view head) {
  // The odd/even line is always built because it is also the result when neither flag is set.
  const std::string odd_even = fmt::format("{} {}", head, parity_word(n));
  std::string out;
  if (show_odd_even) out = odd_even;
  if (show_big_small) {
    if (!out.empty()) out += "\n\n";
    // Values below the threshold count as small: with threshold 14, 13 is small and 14 is big.
    out += fmt::format("{} {}", head, n < threshold ? kDirSmall : kDirBig);
  }
  // With both flags off, `out` stays empty and the odd/even line is returned, so a text never
  // lacks a judged line.
  return out.empty() ? odd_even : out;
}

std::optional<std::string> draw_result_text(std::int64_t issue, std::string_view code, const DrawDisplay& display) {
  // Only the three numbers decide here: the settled number is not asked for.
  const DrawReading reading = read_draw(code, 0, display.mode());
  // When the code does not hold exactly three integers, callers fall back to the general text.
  if (!reading.three) return std::nullopt;
  const auto [a, b, c] = *reading.three;
  const DrawVerdict& draw = reading.verdict;
  // Here the whole number goes through keycap_integer, so every digit becomes a keycap, as in the
  // sum line below.
  const std::string head = fmt::format("{} ➡ {}", number_label(draw.mode), keycap_integer(draw.number));
  return fmt::format("第{}期\n\n{} + {} + {} = {}\n\n{}", issue, keycap_integer(a), keycap_integer(b),
                     keycap_integer(c), keycap_integer(reading.sum),
                     direction_lines(draw.number, display.show_odd_even, display.show_big_small, draw.big_from, head));
}

std::string format_draw_announcement(const GameRound& round, const DrawDisplay& display) {
  if (auto text = draw_result_text(round.round_no, round.banker_digits, display)) return std::move(*text);
  // A settled sum-mode round holds the sum as its number; show and judge it
  // as the settlement did rather than as a first ball.
  const DrawReading reading = read_draw(round.banker_digits, truncate_to_i64(round.banker_amount), display.mode());
  return general_draw_text(round.round_no, round.banker_digits, reading.verdict, display);
}

std::string format_draw_message(const LotteryState& state, const DrawDisplay& display) {
  if (auto text = draw_result_text(state.pre_draw_issue, state.pre_draw_code, display)) return std::move(*text);
  // The lottery state's own first number is passed with kFirstNumber, so the fallback text never
  // judges by the sum threshold.
  const DrawReading reading = read_draw(state.pre_draw_code, state.first_num, DrawMode::kFirstNumber);
  return general_draw_text(state.pre_draw_issue, state.pre_draw_code, reading.verdict, display);
}

std::optional<DiceLabel> parse_dice_label(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  if (t == "6红" || t == "6白") return DiceLabel{6, std::string(t)};
  const auto v = read_i64(t);
  // Both a non-integer and an integer that is no die face give none.
  if (!v || !is_dice_face(*v)) return std::nullopt;
  // The label is rebuilt from the value instead of copied, so "03" and "+3" both become "3".
  return DiceLabel{*v, std::to_string(*v)};
}

}  // namespace zelk
