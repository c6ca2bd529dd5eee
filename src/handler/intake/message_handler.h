#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/chat_actions.h"
#include "handler/chat_message.h"
#include "db/settings.h"
#include "handler/handler_ctx.h"

namespace zelk {

// Handles one chat message: drops the messages without a conversation, the bot
// account's own and those of blocked senders without a trace, in that order;
// hands group messages to handle_group_message with the settings read for
// the blocked list (once per message); answers the admins' private "报表" and
// "账单" in the background (spawn_background_reply: the reply waits for the
// chat client, the conversation does not); ignores every other private
// message. Its received_ms is when the intake took it in (0: unknown, the
// handling judges by its own clock). Never fails: store errors
// count as the harmless default (not blocked, not an admin, no open betting).
// Its store reads and writes run on the calling thread, each under the
// store's mutex.
boost::asio::awaitable<void> handle_chat_message(HandlerCtx ctx, ChatMessage message);

// handle_chat_message without waiting, for a message whose whole handling
// stores without waiting (a group message that only a bet can take, or one
// that is dropped): the same gates in the same order, then
// stage_group_message. Nothing, having read nothing of the store, for every
// other message: it is for handle_chat_message.
std::optional<PendingActions> stage_chat_message(const HandlerCtx& ctx, const ChatMessage& message);

// The ids of the `blocked_senders` setting: pieces between tab, line feed,
// carriage return, space, ",", ";", "，", "；", each trimmed, empty ones left out.
std::vector<std::string> blocked_sender_ids(std::string_view setting);

// Whether `sender` (trimmed, not empty) is among the blocked ids of
// `settings`; unreadable settings block nobody.
bool is_blocked_sender(const Result<AppSettings>& settings, std::string_view sender);
// The same, reading the settings.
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
