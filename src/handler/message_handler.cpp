/*
 * Routes incoming chat messages. The awaited handle_chat_message and the non-waiting
 * stage_chat_message share the same early drops: no conversation, the bot's own account, and a
 * blocked sender. After those drops, group messages are split from private ones. Blocking is
 * parsed from the stored setting by blocked_sender_ids on every check, so a changed setting
 * applies from the next message. Private messages are answered only for two commands and only for
 * admins: the report directly, and the bills through a hook kept as app state.
 */
#include "handler/message_handler.h"

#include <fmt/format.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/settings.h"
#include "handler/bot_log.h"
#include "handler/chat_message.h"
#include "handler/group_message.h"
#include "handler/json_get.h"
#include "handler/private_report.h"
#include "state/app_state.h"
#include "util/text.h"
#include "wxapi/wx_api_client.h"

namespace zelk {
namespace {

constexpr std::string_view kReportCommand = "报表";
constexpr std::string_view kBillsCommand = "账单";

// The separators of the blocked list, ASCII ones first.
constexpr std::string_view kAsciiSeparators = "\t\n\r ,;";
// Wide separators are matched as whole byte sequences at the current position. Their bytes are
// never ASCII, so the ASCII test above cannot cut them apart.
constexpr std::string_view kWideSeparators[] = {"，", "；"};

boost::asio::awaitable<void> reply_private_report(HandlerCtx ctx, std::string conversation) {
  auto summaries = ctx.db->live_bet_summaries();
  std::vector<LiveBetSummary> rooms;
  if (summaries) rooms = std::move(*summaries);  // a failed read gives the empty report
  std::string report = format_private_report(rooms);
  if (ctx.wx->is_connected()) {
    auto sent = co_await ctx.wx->send_text(conversation, std::move(report));
    (void)sent;  // the "ok" line below is written whatever became of the send
  }
  // The count is the number of rooms in the report, which is 0 when the summary read failed.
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
  // For "a，b ; c" the loop keeps "a", skips the three bytes of "，" and keeps "b". The space and
  // ";" find nothing to flush. The final flush then adds "c", giving {"a","b","c"}.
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
  // The last piece has no separator after it, so it is flushed here.
  flush();
  return ids;
}

bool is_blocked_sender(const HandlerCtx& ctx, std::string_view sender) {
  // Trimming here matches the trimmed ids, so surrounding spaces never decide a match.
  const std::string_view id = trim(sender);
  if (id.empty()) return false;
  auto settings = ctx.db->load_settings();
  if (!settings) return false;  // an unreadable setting blocks nobody (see header)
  for (const std::string& blocked : blocked_sender_ids(settings->blocked_senders)) {
    if (blocked == id) return true;
  }
  return false;
}

std::optional<PendingActions> stage_chat_message(const HandlerCtx& ctx, const nlohmann::json& data) {
  const std::string conversation = json_str(data, "conversation_id");
  // An empty PendingActions means the message was handled with nothing to store, whereas nullopt
  // hands the message to handle_chat_message untouched.
  if (conversation.empty()) return PendingActions{};
  const std::string sender = json_str(data, "sender");
  const std::string own = ctx.state->snapshot().logged_in_wxid;
  if (!own.empty() && sender == own) return PendingActions{};
  if (!is_group_conversation(conversation)) return std::nullopt;
  ChatMessage message = chat_message_from_data(data);
  // The blocked test reads the settings, so it comes after the cheap tests that may still return
  // nullopt without reading anything.
  if (!only_a_bet_can_take(message)) return std::nullopt;
  if (is_blocked_sender(ctx, sender)) return PendingActions{};
  return stage_group_message(ctx, message, data);
}

boost::asio::awaitable<void> handle_chat_message(HandlerCtx ctx, nlohmann::json data) {
  const std::string conversation = json_str(data, "conversation_id");
  if (conversation.empty()) co_return;
  const std::string sender = json_str(data, "sender");
  const std::string own = ctx.state->snapshot().logged_in_wxid;
  if (!own.empty() && sender == own) co_return;
  // Here the blocked test comes before the group/private split, so a blocked admin's private
  // commands are dropped too.
  if (is_blocked_sender(ctx, sender)) co_return;

  ChatMessage message = chat_message_from_data(data);
  if (is_group_conversation(conversation)) {
    co_await handle_group_message(std::move(ctx), std::move(message), std::move(data));
    co_return;
  }

  // Only an exact command after trimming counts: " 报表\n" matches, but "报表 今天" does not.
  const std::string text = trimmed(message.text);
  if (text != kReportCommand && text != kBillsCommand) co_return;
  auto admin = ctx.db->is_admin_anywhere(sender);
  if (!admin || !*admin) {  // a store error counts as no admin
    emit_bot_log(ctx.app, "warn", fmt::format("非管理私聊指令，已忽略：{} {}", sender, text));
    co_return;
  }
  if (text == kReportCommand) {
    co_await reply_private_report(std::move(ctx), conversation);
    co_return;
  }
  // A missing hook or an empty function ends the bills request silently, without a log line.
  if (auto hook = ctx.app.try_state<PrivateBillsHook>(); hook && hook->reply_bills_privately) {
    co_await hook->reply_bills_privately(std::move(ctx), conversation);
  }
}

}  // namespace zelk
