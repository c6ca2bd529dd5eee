#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/round_rules.h"

namespace zelk {

struct GameRound;
struct LotteryState;

// The draw texts that the round flow posts after a draw, and the dice label
// the operator types to correct a dice round. Pure text functions: no store,
// no lock, no send. The lottery-site link is appended by the caller.

// The display flags (DrawDisplay, game/round_rules.h) for a room of play kind `kind` (its shown_pairs) whose
// game has `sum_mode`.
DrawDisplay draw_display_for(PlayKind kind, bool sum_mode);

// One integer in keycap digits ("27" as 2️⃣7️⃣); a negative number in plain
// decimal.
std::string keycap_integer(std::int64_t n);

// The numbers of a draw code ("3,5,7") separated by single spaces: a number
// from 0 to 9 as its keycap, any other number in plain decimal, a piece that
// is no integer as its trimmed text. Empty pieces are dropped.
std::string keycap_digits(std::string_view code);

// The judged lines under `head`: "{head} 单|双" (parity_word) when
// `show_odd_even`, "{head} 小|大" (small below `threshold`) when
// `show_big_small`, the odd/even line when neither; one blank line between.
std::string direction_lines(std::int64_t n, bool show_odd_even, bool show_big_small, std::int64_t threshold,
                            std::string_view head);

// The text of a three-number draw, read by read_draw in the display's mode;
// none when the code does not hold exactly three integers.
std::optional<std::string> draw_result_text(std::int64_t issue, std::string_view code, const DrawDisplay& display);

// The draw text of a settled round: the three-number text of its issue and
// code, else the general text of its settled number (read_draw). In sum mode
// the general text names that number "特码" and judges it against the sum
// threshold, as the settlement did.
std::string format_draw_announcement(const GameRound& round, const DrawDisplay& display);

// The draw text of the newest draw when nothing was settled: the three-number
// text, else the general text of the first number, judged as a first number
// whatever the display's mode.
std::string format_draw_message(const LotteryState& state, const DrawDisplay& display);

// A dice result typed by the operator.
struct DiceLabel {
  std::int64_t value = 0;  // a die face
  std::string label;       // "6红", "6白", or the value in plain decimal

  friend bool operator==(const DiceLabel&, const DiceLabel&) = default;
};

// "6红" and "6白" (trimmed) as themselves with value 6; any other signed
// decimal integer that is a die face (is_dice_face) as its value ("+3" and "03" give label "3");
// everything else none.
std::optional<DiceLabel> parse_dice_label(std::string_view text);

}  // namespace zelk
