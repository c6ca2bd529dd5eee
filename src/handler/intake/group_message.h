#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/game_config.h"
#include "db/settings.h"
#include "handler/chat_actions.h"
#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "handler/intake/seen_deliveries.h"

namespace zelk {

struct GamePlayer;
struct PlayerBetRecord;

// A message sent longer ago than this was replayed after a broken link.
inline constexpr std::chrono::seconds kStaleMessageAge{300};
// Settled rounds the admins' bet query looks back on.
inline constexpr std::int64_t kBetQueryRounds = 30;

// What the text of a group message can be, judged once, from the text
// alone, for the commands in the order the router offers the message to
// them: "1" (statement), "查" (own bets of the round), the admins' bet query
// by mention, the admins' score command, agent binding, and last a bet. A
// command whose other conditions fail (not an admin, no target) passes the
// message on to the next one, so a text may match several.
struct GroupCommand {
  enum class Word { kNone, kStatement, kRoundBets };  // the exact texts, trimmed

  // Longer than any command or bet is written (kLongestCommandBytes): read
  // no further, and every other field is left false.
  bool too_long = false;
  Word word = Word::kNone;
  bool bet_query = false;  // is_bet_query
  bool score = false;      // parse_score_command gives an amount
  bool binding = false;    // the last word is "绑定"
  bool digit = false;      // an ASCII digit
  bool bet_word = false;   // one of "单", "双", "大", "小"
  bool bet_shape = false;  // is_bet_in_any_script

  // No command before the bet step can take it, so that its whole handling
  // runs without waiting.
  bool only_a_bet() const { return word == Word::kNone && !bet_query && !score && !binding; }
  // The cheap filter before the bet handler, which applies the real grammar:
  // a digit and, outside dice rooms, a bet word; or a bet written in another
  // script, which the handler answers as badly formed.
  bool looks_like_bet(bool dice) const { return (digit && (dice || bet_word)) || bet_shape; }
};
GroupCommand classify_group_text(std::string_view text);

// The longest text the commands and the bet grammar read, in bytes: far past
// any bet or command as players write them (a bet's amount of more digits
// than a double holds still fits), so that a text of a megabyte is refused by
// its length before any of them walks it.
inline constexpr std::size_t kLongestCommandBytes = 4096;

// Handles one group message after handle_chat_message has dropped the bot's
// own and the blocked senders' messages, with the settings it read for the
// message (read once per message): drops stale and repeated deliveries,
// registers the group, stops unless the group is monitored (unreadable
// settings: an "error" line), writes the raw log row, registers the sender
// and the mentioned members as players, and hands the text to the first
// command that takes it (GroupCommand). A bet is judged by the message's
// arrival (ChatMessage::received_ms) where it is known. Never fails: what
// goes wrong is logged where the handling cannot go on (a failure of the
// store itself once per stretch, Database::fault_report), swallowed where a
// default exists. The store steps run on the calling thread, each under the
// store's mutex; no answer is waited for (the admins' private answers and
// every other reply go out in the background), so a chat client that hangs
// holds up no later message of the conversation.
boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message,
                                                  Result<AppSettings> settings);
// The same, reading the settings itself.
boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message);

// handle_group_message of a message whose command only_a_bet, without
// waiting: stores what it stores (the bet included) and answers what is said
// once the transaction it ran in has ended. When that transaction does not
// commit, a bet the store took is answered as a bet that failed, every other
// stored message with the line of a failed room upkeep.
PendingActions stage_group_message(const HandlerCtx& ctx, const ChatMessage& message, const GroupCommand& command,
                                   const Result<AppSettings>& settings);

// The age in whole seconds of a message sent at `send_time_ms` when it is
// older than kStaleMessageAge at `now` (unix seconds); nothing when it is not
// or its send time is unknown (0).
std::optional<std::int64_t> stale_message_age(std::int64_t send_time_ms, std::int64_t now);
// The same of a message that was on the way `on_the_way` (ChatClockSkew):
// the intake's test, which our wall clock stepping does not move.
std::optional<std::int64_t> stale_message_age(std::optional<std::chrono::milliseconds> on_the_way);

// An "@name" followed by white space and "查下注", "下注", "查注" or "xz"
// (white space inside ignored, ASCII case ignored), after the last "@".
bool is_bet_query(std::string_view text);

// The admin's private answer to a bet query.
std::string format_bet_query_reply(std::string_view name, const std::vector<PlayerBetRecord>& records, double score);

// classify_group_text(text).looks_like_bet(dice).
bool looks_like_bet(std::string_view text, bool dice);

// The last white-space separated word of `text`, trimmed.
std::string last_word(std::string_view text);

}  // namespace zelk
