#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/rounds/round_flow.h"

namespace zelk {

// Telling the players that the open bets of an issue were given back (its
// draw never came, the lottery changed, the room's data was deleted): the
// operator's log line alone leaves them guessing where their points went.

// "第{issue}期未结算的下注已退回（共{points}分）", the points as a whole number.
std::string given_back_text(std::int64_t issue, double points);

// Posts given_back_text into each of `rooms` (the rooms of the game, read
// by the caller) as a broadcast through the flow's send queue
// (queue_broadcast_to). Nothing when no points were given back or the groups
// cannot be reached.
boost::asio::awaitable<void> tell_given_back(RoundFlow flow, std::vector<std::string> rooms, std::int64_t issue,
                                             double points);

}  // namespace zelk
