#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "handler/handler_ctx.h"

namespace zelk {

// The type of every intake event: a chat text message.
inline constexpr std::int64_t kChatTextEventType = 11041;

// Handles one intake event completely: its "data" object (an empty object
// when it has none) goes to handle_chat_message, awaited to its end. Every
// event is a chat text; an event with another or no "type" is handled the
// same way, since only its data decides what happens. Nothing else is read,
// logged or stored here.
boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, nlohmann::json event);

}  // namespace zelk
