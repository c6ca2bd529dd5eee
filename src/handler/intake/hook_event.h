#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "handler/intake/intake.h"

namespace zelk {

// Handles one message of the intake completely: handle_chat_message,
// awaited to its end. Nothing else is read, logged or stored here.
boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, ChatMessage message);

// The store stage of handle_hook_event for the shard workers' shared
// transaction (see IntakeStage): the message goes to stage_chat_message; the
// finish carries out the answers it gave for the transaction's outcome.
std::optional<IntakeFinish> stage_hook_event(const HandlerCtx& ctx, const ChatMessage& message);

// The intake of the running program: start_intake_workers with
// handle_hook_event and, for group commit, stage_hook_event, for the life of
// the process. Called once, at start-up.
void start_chat_intake(const HandlerCtx& ctx, IntakeReceiver receiver);

}  // namespace zelk
