#include "handler/intake/message_handler.h"

#include <fmt/format.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/roles.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/intake/background_replies.h"
#include "handler/chat_message.h"
#include "handler/intake/group_message.h"
#include "handler/commands/private_report.h"
#include "state/app_state.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {
namespace {

constexpr std::string_view kReportCommand = "报表";
constexpr std::string_view kBillsCommand = "账单";

// The separators of the blocked list, ASCII ones first.
constexpr std::string_view kAsciiSeparators = "\t\n\r ,;";
constexpr std::string_view kWideSeparators[] = {"，", "；"};

boost::asio::awaitable<void> reply_private_report(HandlerCtx ctx, std::string conversation) {
  auto summaries = store::live_bet_summaries(*ctx.db);
  std::vector<LiveBetSummary> rooms;
  if (summaries) rooms = std::move(*summaries);  // a failed read gives the empty report
  std::string report = format_private_report(rooms);
  if (ctx.wx->is_connected()) {
    auto sent = co_await ctx.wx->send_text(conversation, std::move(report));
    (void)sent;  // the "ok" line below is written whatever became of the send
  }
  emit_bot_log(ctx.app, "ok", fmt::format("私聊报表已回复：{}（{}群）", conversation, rooms.size()));
}

}  // namespace

std::vector<std::string> blocked_sender_ids(std::string_view setting) {
  std::vector<std::string> ids;
  std::string piece;
  auto flush = [&] {
    std::string id = trimmed(piece);
    if (!id.empty()) ids.push_back(std::move(id));
    piece.clear();
  };
  for (std::size_t i = 0; i < setting.size();) {
    if (kAsciiSeparators.find(setting[i]) != std::string_view::npos) {
      flush();
      ++i;
      continue;
    }
    bool wide = false;
    for (std::string_view sep : kWideSeparators) {
      if (setting.substr(i).starts_with(sep)) {
        flush();
        i += sep.size();
        wide = true;
        break;
      }
    }
    if (wide) continue;
    piece.push_back(setting[i]);
    ++i;
  }
  flush();
  return ids;
}

bool is_blocked_sender(const Result<AppSettings>& settings, std::string_view sender) {
  const std::string_view id = trim(sender);
  if (id.empty() || !settings) return false;  // unreadable settings block nobody (see header)
  for (const std::string& blocked : blocked_sender_ids(settings->blocked_senders)) {
    if (blocked == id) return true;
  }
  return false;
}

bool is_blocked_sender(const HandlerCtx& ctx, std::string_view sender) {
  return is_blocked_sender(store::load_settings(*ctx.db), sender);
}

namespace {

// The gates before a message is read, in their one order: no conversation,
// the bot's own message. A message that passes has the blocked list to pass
// next (it needs the settings).
bool passes_first_gates(const HandlerCtx& ctx, const ChatMessage& message) {
  if (message.conversation_id.empty()) return false;
  const std::string own = ctx.state->snapshot().logged_in_wxid;
  return own.empty() || message.sender != own;
}

}  // namespace

std::optional<PendingActions> stage_chat_message(const HandlerCtx& ctx, const ChatMessage& message) {
  if (!passes_first_gates(ctx, message)) return PendingActions{};
  // Judged before the store is read: the message is left to
  // handle_chat_message as it came.
  if (!is_group_conversation(message.conversation_id)) return std::nullopt;
  const GroupCommand command = classify_group_text(message.text);
  if (!command.only_a_bet()) return std::nullopt;
  const Result<AppSettings> settings = store::load_settings(*ctx.db);
  if (is_blocked_sender(settings, message.sender)) return PendingActions{};
  return stage_group_message(ctx, message, command, settings);
}

boost::asio::awaitable<void> handle_chat_message(HandlerCtx ctx, ChatMessage message) {
  if (!passes_first_gates(ctx, message)) co_return;
  Result<AppSettings> settings = store::load_settings(*ctx.db);
  if (is_blocked_sender(settings, message.sender)) co_return;

  if (is_group_conversation(message.conversation_id)) {
    auto handling = handle_group_message(std::move(ctx), std::move(message), std::move(settings));
    co_await std::move(handling);
    co_return;
  }
  const std::string& conversation = message.conversation_id;
  const std::string& sender = message.sender;

  const std::string text = trimmed(message.text);
  if (text != kReportCommand && text != kBillsCommand) co_return;
  auto admin = store::is_admin_anywhere(*ctx.db, sender);
  if (!admin || !*admin) {  // a store error counts as no admin
    emit_bot_log(ctx.app, "warn", fmt::format("非管理私聊指令，已忽略：{} {}", sender, text));
    co_return;
  }
  // The answers wait for the chat client (the bills for several sends and
  // pauses); the conversation's next message does not wait for them. One
  // that finds no free slot is not given: the refusal is logged there.
  if (text == kReportCommand) {
    (void)spawn_background_reply(ctx, "private_report",
                                 [ctx, conversation]() { return reply_private_report(ctx, conversation); });
    co_return;
  }
  if (auto hook = ctx.app.try_state<PrivateBillsHook>(); hook && hook->reply_bills_privately) {
    (void)spawn_background_reply(ctx, "private_bills", [ctx, conversation, reply = hook->reply_bills_privately]() {
      return reply(ctx, conversation);
    });
  }
}

}  // namespace zelk
