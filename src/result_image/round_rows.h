#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/round_details.h"

namespace zelk {

struct GameRound;

// The result lines of a settled round as the round bill image, the round
// card and the round's chat texts show them. A settlement hands them over in
// its details record (SettledRound); a round read from the store has only
// its stored text, which stored_result_lines reads.

// The entries of the "results" array of `detail_json`, in order; none when
// the text is not JSON (white space around it is fine) or holds no object
// with such an array. Of each entry the texts when they are texts (else
// empty; `source_room` else none) and the numbers when they are numbers
// (else 0); an entry that is no object gives an empty line. Read by the
// store's one reader of the stored form (read_round_details).
std::vector<RoundResultLine> stored_result_lines(std::string_view detail_json);

// One player's results on one direction in a round.
struct RoundBillRow {
  std::string name;  // cleaned for display; the last non-blank name wins
  std::string direction;
  double bet = 0;        // summed
  double delta = 0;      // summed
  double remaining = 0;  // the balance of the last item
};

// The lines summed per player (his id, or his name when the id is empty)
// and direction, in the order each pair first appears.
std::vector<RoundBillRow> aggregate_round_rows(const std::vector<RoundResultLine>& lines);

// The issue the images and cards show: the display issue of a dice room (a
// key ending with "#dice") when it is above 0, else the round number.
std::int64_t round_issue_shown(const GameRound& round);

// The draw's code text: the trimmed digits, or, when empty, the settled
// number cut to a whole number.
std::string round_code_text(const GameRound& round);

}  // namespace zelk
