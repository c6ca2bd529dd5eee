#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "handler/chat_actions.h"
#include "handler/handler_ctx.h"

namespace zelk {

// Handles one chat message (the data object of an intake event): drops the
// messages without a conversation, the bot account's own and those of
// blocked senders without a trace; hands group messages to
// handle_group_message; answers the admins' private "报表" and "账单"; ignores
// every other private message. Never fails: store errors count as the
// harmless default (not blocked, not an admin, no open betting).
boost::asio::awaitable<void> handle_chat_message(HandlerCtx ctx, nlohmann::json data);

// handle_chat_message without waiting, for a message whose whole handling
// stores without waiting (a group message that only_a_bet_can_take, or one
// that is dropped): see stage_group_message. Nothing, having touched
// nothing, for every other message: it is for handle_chat_message.
std::optional<PendingActions> stage_chat_message(const HandlerCtx& ctx, const nlohmann::json& data);

// The ids of the `blocked_senders` setting: pieces between tab, line feed,
// carriage return, space, ",", ";", "，", "；", each trimmed, empty ones left out.
std::vector<std::string> blocked_sender_ids(std::string_view setting);

// Whether `sender` (trimmed, not empty) is among the blocked ids. Reads the
// settings at every call; an unreadable setting blocks nobody.
bool is_blocked_sender(const HandlerCtx& ctx, std::string_view sender);

// The private "账单" reply: sends the bills of every game room into the
// private conversation `conversation_id` and logs its own lines. The bills
// live in a module that builds on this one, so the shell registers the reply
// as the shared state PrivateBillsHook; while none is registered an admin's
// "账单" gets no answer.
using PrivateBillsReply = std::function<boost::asio::awaitable<void>(HandlerCtx ctx, std::string conversation_id)>;
struct PrivateBillsHook {
  PrivateBillsReply reply_bills_privately;
};

}  // namespace zelk
