#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/bets.h"
#include "handler/handler_ctx.h"

namespace zelk {

class Semaphore;
class Sleeper;

// Posts the bet list of `issue` into the room `target`: `bets` are the
// game's bets of the issue, of which only those made in `target` are listed
// when the game is `shared` by several rooms (each room gets its own under
// the same title). With bill_as_image on and at least one line, the list's
// images are sent first, each drawn on the blocking pool when its turn to go
// comes, the text being the fallback (a failed render is one "warn" line and
// the text goes instead).
// Reports nothing: settings that cannot be read (they are read when it runs)
// mean no image. `sleeper` makes the pauses of long texts (null: real time);
// each image is drawn under one permit of `draws` (null: no bound). Runs
// inside the caller's task.
boost::asio::awaitable<void> send_room_bet_list(HandlerCtx ctx, std::string target, std::int64_t issue,
                                                std::vector<GameBet> bets, bool shared,
                                                std::shared_ptr<Sleeper> sleeper = nullptr,
                                                std::shared_ptr<Semaphore> draws = nullptr);

}  // namespace zelk
