#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zelk {

struct GameRound;

// The settlement of one round as a card: a small JSON document with a
// title line, a sub-title, the table's columns and rows of cells and
// optional summary items. Colours, widths and alignments are for a rich
// renderer; the only form in which a card leaves the system is its text.
using Card = nlohmann::json;

// The card of one settled round ("cardType" "roundBill"): one row per
// player and direction in order of first appearance, with the direction,
// stake, win or loss and balance. Never fails: details that do not parse
// give a card without rows.
Card build_round_bill_card(const GameRound& round);

// Any card as plain chat text: the title line (with the right-hand title
// after two spaces), the sub-title, the header, one line per row with its
// cells joined by two spaces, and the summary items; trailing white space
// removed. A value that is not an object, or misses keys, gives less text.
std::string render_card_text(const nlohmann::json& card);

}  // namespace zelk
