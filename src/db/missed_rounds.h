#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/lottery_draws.h"
#include "util/error.h"

namespace zelk {

class Database;

// What the round flow needs to catch up with draws it never saw (the program
// was not running, or the lottery site did not answer): the rounds left open
// behind the newest draw, the stored draw of one of them, and the refund of a
// round whose draw is lost. Each call takes the store's mutex once.

// The issues below `issue` for which the game room still holds open bets,
// oldest first. Room ids are trimmed.
[[nodiscard]] Result<std::vector<std::int64_t>> open_rounds_before(Database& db, std::string_view room_wxid,
                                                                   std::int64_t issue);

// The stored draw of `issue` of lottery `lot_code`; none when it is not stored.
[[nodiscard]] Result<std::optional<LotteryDraw>> stored_draw(Database& db, std::uint32_t lot_code,
                                                             std::int64_t issue);

// Gives every open bet of the round back to its player and removes it, in
// one transaction (the round's bet entries stay, marked cancelled, so a
// message already taken still counts as taken). Answers the total refunded.
[[nodiscard]] Result<double> refund_open_round(Database& db, std::string_view room_wxid, std::int64_t round_no);

}  // namespace zelk
