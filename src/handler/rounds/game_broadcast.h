#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

class Sleeper;

// The pause after each room of a broadcast, the last one too, so that the
// caller's next message never follows the last room's at once.
inline constexpr std::chrono::milliseconds kBroadcastPause{300};

// Posts `text` into every room of the game of `room` (store::game_rooms:
// the room, then its linked room), one after the other through
// send_room_text_owned, pausing kBroadcastPause after each. Outcomes of the
// sends are not looked at; every room gets its turn. `sleeper` makes the
// pauses (null: real time). Runs inside the caller's task.
boost::asio::awaitable<void> broadcast_to_game_rooms(HandlerCtx ctx, std::string room, std::string text,
                                                     std::shared_ptr<Sleeper> sleeper = nullptr);

}  // namespace zelk
