#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/round_details.h"
#include "game/round_rules.h"

namespace zelk {

struct BillSummary;
struct GameRound;

// The chat texts that report a settled round and a bill. Plain functions:
// they read no store, send nothing and cannot fail; malformed round details
// give the empty texts below. Lines are joined with "\n", none after the
// last (except where the bill ranking says otherwise).
//
// Columns in chat: a code point below U+0800 is one column wide, any other
// two (display_width); padded lines fill kChatLineWidth columns, the width
// of the separator.

// Sixteen em dashes.
inline constexpr std::string_view kBillSeparator = "————————————————";
inline constexpr std::size_t kChatLineWidth = 32;

// `left`, spaces up to `width` columns, `right`; at least one space, and
// nothing is cut when the halves are wider.
std::string pad_line(std::string_view left, std::string_view right, std::size_t width);

// The first `n` code points of `text` when it has more, else all of it;
// nothing is appended to a cut text.
std::string clip_chars(std::string_view text, std::size_t n);

// The settlement text of one lottery round with its result `lines` (a
// settlement's record, or stored_result_lines of a stored round). With
// `room` (a game shared by several rooms), only the results of bets made in
// that room (and those without a source room) are listed.
std::string format_round_bill(const GameRound& round, const std::vector<RoundResultLine>& lines,
                              std::optional<std::string_view> room);
// The same from the round's stored details.
std::string format_round_bill(const GameRound& round, std::optional<std::string_view> room);

// One result line of the settlement text.
std::string round_bill_rows(const RoundResultLine& line);

// Removes, in place and keeping the order of the rest, every line whose
// source room is given and is not `room` (compared byte for byte).
void retain_room_results(std::vector<RoundResultLine>& lines, std::string_view room);

// The result text of a round of a dice room with its result `lines`;
// `label` names the result.
std::string format_dice_round_bill(const GameRound& round, const std::vector<RoundResultLine>& lines,
                                   std::string_view label);
// The same from the round's stored details.
std::string format_dice_round_bill(const GameRound& round, std::string_view label);

// The title of a bill of `rounds` rounds: "{room} 单双账单 · 共{rounds}场",
// the middle word the room's play kind ("大小账单", "混合账单"); the room's
// name on one line as one_line_name shows it, trimmed.
std::string bill_title(std::string_view room, PlayKind kind, std::size_t rounds);

// The text form of a bill: the ranking of its players with the room's
// totals, each summary line standing alone between blank lines; titled by
// the room's play kind.
std::string format_bill_ranking(const BillSummary& summary, PlayKind kind);

// The number texts of these bills.
// A whole value without decimals, anything else in its shortest exact
// decimal form (never an exponent): 100, 12.5, 0.30000000000000004.
std::string plain_number(double x);
// The one-decimal chat figure (one_decimal_text): 12.3, 13, and 0 for
// anything that rounds to zero.
std::string one_decimal_number(double x);

}  // namespace zelk
