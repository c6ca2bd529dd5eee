#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "db/rounds.h"
#include "handler/handler_ctx.h"

namespace zelk {

// Builds the card of `round`, renders its text and sends it to `room` with
// WxApiClient::send_text (no connected test); when that fails, sends
// `fallback` (the round's plain settlement text) with send_room_text
// instead, whose own failure is dropped. A blank card text sends nothing.
// Reports nothing to the caller.
boost::asio::awaitable<void> send_round_card(HandlerCtx ctx, std::string room, std::string fallback, GameRound round);

}  // namespace zelk
