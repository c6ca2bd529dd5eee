#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {

struct GameRound;

// Reading the details of a settled round for the round bill image and the
// round card, which show one line per player and direction.

// The elements of the "results" array of `detail_json`, in order; none when
// the text is not JSON (white space around it is fine) or holds no object
// with such an array.
std::vector<nlohmann::json> round_result_items(std::string_view detail_json);

// Member `key` of an item: its text, or "" when missing, not a text or the
// item is not an object.
std::string item_text(const nlohmann::json& item, const char* key);
// Member `key` as a double (any JSON number), else 0.
double item_number(const nlohmann::json& item, const char* key);

// One player's results on one direction in a round.
struct RoundBillRow {
  std::string name;  // cleaned for display; the last non-blank name wins
  std::string direction;
  double bet = 0;        // summed
  double delta = 0;      // summed
  double remaining = 0;  // the balance of the last item
};

// The items summed per player (his id, or his name when the id is empty)
// and direction, in the order each pair first appears.
std::vector<RoundBillRow> aggregate_round_rows(const std::vector<nlohmann::json>& items);

// The issue the images and cards show: the display issue of a dice room (a
// key ending with "#dice") when it is above 0, else the round number.
std::int64_t round_issue_shown(const GameRound& round);

// The draw's code text: the trimmed digits, or, when empty, the settled
// number cut to a whole number.
std::string round_code_text(const GameRound& round);

}  // namespace zelk
