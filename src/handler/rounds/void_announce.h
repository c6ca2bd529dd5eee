#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

struct VoidedBet;

// The list of late bets posted after a draw: the header naming `issue`, then
// one line per bet in arrival order. Empty when there are none.
std::string voided_bets_text(std::int64_t issue, const std::vector<VoidedBet>& bets);

// Takes every late bet recorded under `room` since the last take and, when
// there are any and the groups can be reached, posts their list to `room`
// with send_room_text. The list is gone from the store afterwards in every
// case, also when it could not be posted. Reports nothing.
boost::asio::awaitable<void> announce_voided_bets(HandlerCtx ctx, std::string room, std::int64_t issue);

}  // namespace zelk
