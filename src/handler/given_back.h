#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "handler/handler_ctx.h"

namespace zelk {

class Sleeper;

// Telling the players that the open bets of an issue were given back (its
// draw never came, the lottery changed, the room's data was deleted): the
// operator's log line alone leaves them guessing where their points went.

// "第{issue}期未结算的下注已退回（共{points}分）", the points as a whole number.
std::string given_back_text(std::int64_t issue, double points);

// Posts given_back_text into every room of the game of `room`, one after
// the other (broadcast_to_game_rooms; `sleeper` makes its pauses, null: real
// time). Nothing when no points were given back or the groups cannot be
// reached. Reports nothing; runs inside the caller's task.
boost::asio::awaitable<void> announce_given_back(HandlerCtx ctx, std::string room, std::int64_t issue, double points,
                                                 std::shared_ptr<Sleeper> sleeper = nullptr);

}  // namespace zelk
