#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "handler/handler_ctx.h"
#include "handler/intake/intake.h"

namespace zelk {

// The type of every intake event: a chat text message.
inline constexpr std::int64_t kChatTextEventType = 11041;

// Handles one intake event completely: its "data" object (an empty object
// when it has none) goes to handle_chat_message with the event's arrival
// (intake_arrival_ms), awaited to its end. Every
// event is a chat text; an event with another or no "type" is handled the
// same way, since only its data decides what happens. Nothing else is read,
// logged or stored here.
boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, nlohmann::json event);

// The store stage of handle_hook_event for the shard workers' shared
// transaction (see IntakeStage): the event's data goes to
// stage_chat_message; the finish carries out the answers it gave for the
// transaction's outcome.
std::optional<IntakeFinish> stage_hook_event(const HandlerCtx& ctx, const nlohmann::json& event);

// The intake of the running program: start_intake_workers with
// handle_hook_event and, for group commit, stage_hook_event, for the life of
// the process. Called once, at start-up.
void start_chat_intake(const HandlerCtx& ctx, IntakeReceiver receiver);

}  // namespace zelk
