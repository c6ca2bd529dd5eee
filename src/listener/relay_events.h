#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "handler/chat_message.h"
#include "handler/handler_ctx.h"

namespace zelk {

// Acts on one event-stream block: "login" data goes to the page as
// "kesp:login"; "ready" starts a login-state refresh; a text "message"
// goes to the intake as its ChatMessage (a group message of the bot's own
// is first remembered as the echo of a send: WxApiClient::echoes); "ws-close" and "client-error" are the disconnect
// step. Anything else, and data that is not usable, is ignored; data over
// the JSON bounds (util/bounded_json.h) or a message with an id over
// kMaxChatIdBytes (wxapi/wx_api_client.h) is ignored with an "error" log line.
void handle_relay_event(const HandlerCtx& ctx, std::string_view block);

// The text of a "message" event's data, as it came, or none when the message
// is dropped: not an object, outgoing (the boolean true), without "content",
// or of a kind other than "text".
std::optional<IncomingText> incoming_text_from_message(const nlohmann::json& message);

// A confirmed login: both connected flags up, the account recorded from
// "user_id", "nickname" (else "username") and "avatar" (each trimmed when a
// JSON string), then "bot:state".
void on_relay_logged_in(const HandlerCtx& ctx, const nlohmann::json& info);

// The disconnect step: both connected flags down and a "logged_in" phase back
// to "listening" (AppState::set_disconnected), then "bot:state".
void on_relay_disconnected(const HandlerCtx& ctx);

}  // namespace zelk
