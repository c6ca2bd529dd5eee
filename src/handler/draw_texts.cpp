/*
 * Turns lottery draws into announcement text. A draw code of comma-separated numbers is split,
 * shown as keycap emoji, and judged odd/even and small/big by a first ball or by a sum.
 * draw_result_text handles a code of exactly three integers. format_draw_announcement (for a
 * stored round) and format_draw_message (for the lottery state) try it first and otherwise fall
 * back on general_draw_text with a number already known. draw_display_for chooses which judgements
 * show, and direction_lines writes them under a shared head.
 */
#include "handler/draw_texts.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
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

// direction_lines calls a number below its threshold 小 and the rest 大; the first-ball threshold
// applies to one ball, the sum threshold in sum mode.
constexpr std::int64_t kFirstBallThreshold = 5;
constexpr std::int64_t kSumThreshold = 14;

// A signed 64-bit decimal with one optional sign; a sign alone, any other
// character or an overflow is none.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A sign alone fails here. The digit check below also rejects white space, so callers pass
  // trimmed pieces.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the lowest value does not overflow.
  const std::string text = (negative ? "-" : "") + std::string(s);
  std::int64_t v = 0;
  // An out-of-range value makes from_chars report an error, giving none. For example
  // "9223372036854775808" fails, while "-9223372036854775808" fits.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The pieces of a draw code, trimmed, empty ones dropped.
std::vector<std::string_view> code_pieces(std::string_view code) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The `<=` lets a trailing comma yield a last empty piece that is then dropped. "3, ,5," gives
  // "3" and "5"; an empty code gives no pieces.
  while (start <= code.size()) {
    const std::size_t comma = code.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? code.size() : comma;
    const std::string_view piece = trim(code.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// A keycap for 0..9, plain decimal otherwise.
std::string small_keycap_or_plain(std::int64_t n) {
  // Only 0..9 have a keycap, so 12 shows as "12" and -3 as "-3".
  if (n >= 0 && n <= 9) return std::string(kKeycaps[static_cast<std::size_t>(n)]);
  return std::to_string(n);
}

std::string general_draw_text(std::int64_t issue, std::string_view code, std::int64_t n, std::string_view label,
                              std::int64_t threshold, const DrawDisplay& display) {
  // Used when the code is not three integers: the code is echoed piece by piece and the given n is
  // judged instead.
  const std::string head = fmt::format("{}：➡  {} ", label, small_keycap_or_plain(n));
  return fmt::format("第{}期\n\n开奖号码:{}\n\n{}", issue, keycap_digits(code),
                     direction_lines(n, display.show_odd_even, display.show_big_small, threshold, head));
}

}  // namespace

DrawDisplay draw_display_for(std::string_view play_kind, bool sum_mode) {
  // Any other play kind, an empty one included, falls to the last case.
  if (play_kind == "大小") return DrawDisplay{sum_mode, false, true};
  if (play_kind == "混合") return DrawDisplay{sum_mode, true, true};
  return DrawDisplay{sum_mode, true, false};
}

std::string keycap_integer(std::int64_t n) {
  // Each decimal digit becomes its own keycap, so 14 shows as two keycaps. A negative number stays
  // plain, because '-' has no keycap.
  std::string digits = std::to_string(n);
  if (n < 0) return digits;
  std::string out;
  for (char c : digits) out += kKeycaps[static_cast<std::size_t>(c - '0')];
  return out;
}

std::string keycap_digits(std::string_view code) {
  std::string out;
  for (std::string_view piece : code_pieces(code)) {
    if (!out.empty()) out += ' ';
    // A piece that is not an integer is copied as it is, so a malformed code still shows.
    if (auto n = parse_i64(piece)) {
      out += small_keycap_or_plain(*n);
    } else {
      out += piece;
    }
  }
  return out;
}

std::string direction_lines(std::int64_t n, bool show_odd_even, bool show_big_small, std::int64_t threshold,
                            std::string_view head) {
  // Truncating remainder: a negative number never leaves 1, so it is even.
  const std::string odd_even = fmt::format("{} {}", head, n % 2 == 1 ? "单" : "双");
  std::string out;
  if (show_odd_even) out = odd_even;
  if (show_big_small) {
    if (!out.empty()) out += "\n\n";
    out += fmt::format("{} {}", head, n < threshold ? "小" : "大");
  }
  // With both flags off the odd/even line is still returned, so the text always ends with a
  // verdict. With a threshold of 14, 13 is 小 and 14 is 大.
  return out.empty() ? odd_even : out;
}

std::optional<std::string> draw_result_text(std::int64_t issue, std::string_view code, const DrawDisplay& display) {
  std::vector<std::int64_t> numbers;
  for (std::string_view piece : code_pieces(code)) {
    auto n = parse_i64(piece);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Any non-integer piece, or any count other than three, sends the caller to its fallback.
  if (numbers.size() != 3) return std::nullopt;
  const std::int64_t a = numbers[0];
  const std::int64_t b = numbers[1];
  const std::int64_t c = numbers[2];
  // Wraps instead of overflowing for absurd codes; real draws are tiny.
  const auto sum = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b) +
                                             static_cast<std::uint64_t>(c));
  // Example: the code 3,5,7 sums to 15. In sum mode 15 is judged, odd and 大 because it is not
  // below 14. Otherwise the first ball 3 is judged, odd and 小 because it is below 5.
  const std::int64_t shown = display.sum_mode ? sum : a;
  const std::string_view label = display.sum_mode ? "特码" : "第一球";
  const std::int64_t threshold = display.sum_mode ? kSumThreshold : kFirstBallThreshold;
  const std::string head = fmt::format("{} ➡ {}", label, keycap_integer(shown));
  return fmt::format("第{}期\n\n{} + {} + {} = {}\n\n{}", issue, keycap_integer(a), keycap_integer(b),
                     keycap_integer(c), keycap_integer(sum),
                     direction_lines(shown, display.show_odd_even, display.show_big_small, threshold, head));
}

std::string format_draw_announcement(const GameRound& round, const DrawDisplay& display) {
  if (auto text = draw_result_text(round.round_no, round.banker_digits, display)) return std::move(*text);
  // A settled sum-mode round holds the sum as its number; show and judge it
  // as the settlement did rather than as a first ball.
  const std::int64_t n = truncate_to_i64(round.banker_amount);
  if (display.sum_mode)
    return general_draw_text(round.round_no, round.banker_digits, n, "特码", kSumThreshold, display);
  return general_draw_text(round.round_no, round.banker_digits, n, "第一球", kFirstBallThreshold, display);
}

std::string format_draw_message(const LotteryState& state, const DrawDisplay& display) {
  if (auto text = draw_result_text(state.pre_draw_issue, state.pre_draw_code, display)) return std::move(*text);
  // This fallback judges first_num as a first ball even when sum_mode is set.
  return general_draw_text(state.pre_draw_issue, state.pre_draw_code, state.first_num, "第一球", kFirstBallThreshold,
                           display);
}

std::optional<DiceLabel> parse_dice_label(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  // 6红 and 6白 both count as 6 and keep their own text as the label. Otherwise 1..6, a leading sign
  // or zeros allowed, count as themselves with a plain label, so "+3" and "03" become 3 labelled
  // "3".
  if (t == "6红" || t == "6白") return DiceLabel{6, std::string(t)};
  const auto v = parse_i64(t);
  if (!v || *v < 1 || *v > 6) return std::nullopt;
  return DiceLabel{*v, std::to_string(*v)};
}

}  // namespace zelk
