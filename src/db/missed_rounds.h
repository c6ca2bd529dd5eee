#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

class Database;

// What the round flow needs to catch up with draws it never saw (the program
// was not running, or the lottery site did not answer): the rounds left open
// behind the newest draw and the refund of a
// round whose draw is lost. Each call takes the store's mutex once.

// The issues below `issue` for which the game room still holds open bets,
// oldest first. Room ids are trimmed.
[[nodiscard]] Result<std::vector<std::int64_t>> open_rounds_before(Database& db, std::string_view room_wxid,
                                                                   std::int64_t issue);

// Gives every open bet of the round back to its player and removes it, in
// one transaction (the round's bet entries stay, marked cancelled, so a
// message already taken still counts as taken). Answers the total refunded.
[[nodiscard]] Result<double> refund_open_round(Database& db, std::string_view room_wxid, std::int64_t round_no);

}  // namespace zelk
