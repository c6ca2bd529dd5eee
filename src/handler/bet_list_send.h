#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/bets.h"
#include "handler/handler_ctx.h"

namespace zelk {

class Sleeper;

// Posts the bet list of `issue` (the bets stored under the game room
// `room`) into every room of the game, one room after the other: each room
// of a shared game gets only the bets made in it, under the same title.
// With bill_as_image on and at least one line, the list's image is rendered
// on the blocking pool and sent first, the text being the fallback (a failed
// render is one "warn" line and the text goes instead). Ends when every room
// has been served; reports nothing: a store failure lists no bets, settings
// that cannot be read mean no image. `sleeper` makes the pauses of long
// texts (null: real time). Runs inside the caller's task.
// One room's part of send_bet_list: `bets` are the game's bets of `issue`
// (only those made in `target` are listed when the game is `shared` by
// several rooms). Settings are read when it runs.
boost::asio::awaitable<void> send_room_bet_list(HandlerCtx ctx, std::string target, std::int64_t issue,
                                                std::vector<GameBet> bets, bool shared,
                                                std::shared_ptr<Sleeper> sleeper = nullptr);

boost::asio::awaitable<void> send_bet_list(HandlerCtx ctx, std::string room, std::int64_t issue,
                                           std::shared_ptr<Sleeper> sleeper = nullptr);

}  // namespace zelk
