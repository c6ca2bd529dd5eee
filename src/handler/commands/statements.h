#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "game/round_rules.h"
#include "handler/chat_actions.h"
#include "handler/chat_message.h"

namespace zelk {

class Database;
struct GameBet;
struct HandlerCtx;

// The two replies a player asks for in a group: "1" (his statement) and "查"
// (his bets of the current round). Both mention him, go out in the
// background, change nothing and log nothing. Numbers follow the one-decimal
// rule (format_report_amount).

// "@{name} \n总上：{}   总下：{}\n\n输赢：{}   余额：{}".
std::string statement_text(std::string_view name, double total_up, double total_down, double total_win, double score);

// The bets of `bets` that count for the asking player: his id exactly, placed
// from `conversation_id` (both trimmed) or from no recorded room, so a bet
// from the other room of a linked game is left out. Views into `bets`.
std::vector<const GameBet*> bets_of_player(const std::vector<GameBet>& bets, std::string_view player_wxid,
                                           std::string_view conversation_id);

// Those of `bets` whose direction is neither "大" nor "小", in their order.
std::vector<const GameBet*> odd_even_bets_only(const std::vector<const GameBet*>& bets);

// The round summary of one player: his balance, the totals of the pairs the
// room's play kind shows (shown_pairs), one line per bet (odd/even ones
// first, each group in the given order) and his round total.
std::string round_bets_text(std::string_view name, double balance, PlayKind play_kind,
                            const std::vector<const GameBet*>& bets);

// The statement of the sender under `room_key`; a missing row or a read error
// shows zeros.
ChatActions statement_actions(Database& db, const ChatMessage& message, std::string_view room_key);
// The round summary of the sender; nothing when the room's configuration
// cannot be read. Unreadable bets count as none, an unreadable balance as 0.
ChatActions round_bets_actions(Database& db, const ChatMessage& message, std::string_view room_key);

// The handlers the group router awaits for "1" and "查". They never fail and
// never wait for the chat client.
boost::asio::awaitable<void> reply_player_statement(HandlerCtx ctx, ChatMessage message, std::string room_key);
boost::asio::awaitable<void> reply_player_round_bets(HandlerCtx ctx, ChatMessage message, std::string room_key);

}  // namespace zelk
