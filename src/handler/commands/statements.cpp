/*
 * Builds the two replies a player can ask for in a group, his statement and his bets of the
 * current round, as mention replies that are handed to perform_actions. statement_actions reads
 * the player row and fills statement_text. round_bets_actions reads the room's configuration for
 * its current issue, then that issue's bets and the balance. It narrows the bets to the sender's
 * with bets_of_player and renders them with round_bets_text. All reads happen before the one await
 * in each coroutine.
 */
#include "handler/commands/statements.h"

#include <fmt/format.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/players.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "handler/commands/private_report.h"
#include "util/text.h"

namespace zelk {

std::string statement_text(std::string_view name, double total_up, double total_down, double total_win, double score) {
  return fmt::format("@{} \n总上：{}   总下：{}\n\n输赢：{}   余额：{}", name, format_report_amount(total_up),
                     format_report_amount(total_down), format_report_amount(total_win), format_report_amount(score));
}

// The player id is compared as given, only the rooms are trimmed. For example, with
// conversation_id " r1 " a bet from "r1" or with no room is kept, and one from "r2" is dropped.
// The pointers stay valid only while `bets` lives unchanged.
std::vector<const GameBet*> bets_of_player(const std::vector<GameBet>& bets, std::string_view player_wxid,
                                           std::string_view conversation_id) {
  const std::string_view room = trim(conversation_id);
  std::vector<const GameBet*> mine;
  for (const GameBet& b : bets) {
    if (b.player_wxid != player_wxid) continue;
    const std::string_view source = trim(b.source_room);
    if (source.empty() || source == room) mine.push_back(&b);
  }
  return mine;
}

std::vector<const GameBet*> odd_even_bets_only(const std::vector<const GameBet*>& bets) {
  std::vector<const GameBet*> out;
  for (const GameBet* b : bets) {
    if (!is_big_small_word(b->direction)) out.push_back(b);
  }
  return out;
}

// A bet whose direction is none of the four words still adds to the round total and is listed with
// the odd/even group, because odd_even_bets_only keeps everything that is not big/small. Example:
// 单100, 大50, 双20 gives 单总100 双总20 小总0 大总50, lines 单 then 双 then 大, and 总下170.
std::string round_bets_text(std::string_view name, double balance, PlayKind play_kind,
                            const std::vector<const GameBet*>& bets) {
  double odd = 0;
  double even = 0;
  double small = 0;
  double big = 0;
  double total = 0;
  for (const GameBet* b : bets) {
    if (b->direction == kDirOdd) odd += b->amount;
    if (b->direction == kDirEven) even += b->amount;
    if (b->direction == kDirSmall) small += b->amount;
    if (b->direction == kDirBig) big += b->amount;
    total += b->amount;
  }
  const auto [show_odd_even, show_big_small] = shown_pairs(play_kind);

  std::string out = fmt::format("@{} \n{}\n", name, format_report_amount(balance));
  if (show_odd_even) out += fmt::format("\n单总{}  双总{}", format_report_amount(odd), format_report_amount(even));
  if (show_big_small) out += fmt::format("\n小总{}  大总{}", format_report_amount(small), format_report_amount(big));
  const auto bet_line = [&out](const GameBet* b) {
    out += fmt::format("\n【{}】{}", b->direction, format_report_amount(b->amount));
  };
  for (const GameBet* b : odd_even_bets_only(bets)) bet_line(b);
  for (const GameBet* b : bets) {
    if (is_big_small_word(b->direction)) bet_line(b);
  }
  out += fmt::format("\n\n总下{}", format_report_amount(total));
  return out;
}

ChatActions statement_actions(Database& db, const ChatMessage& message, std::string_view room_key) {
  // An unreadable row shows the same zeros as a player who has none yet.
  GamePlayer player;
  // The read must have succeeded and found a row before it replaces the default player.
  if (auto row = store::get_player(db, room_key, message.sender); row && *row) player = std::move(**row);
  const std::string name = display_name(message.sender_name, message.sender);
  return {ChatAction::mention_reply(
      message.conversation_id, message.sender,
      statement_text(name, player.total_up, player.total_down, player.total_win, player.score))};
}

ChatActions round_bets_actions(Database& db, const ChatMessage& message, std::string_view room_key) {
  auto config = store::get_game_config(db, room_key);
  // Without a configuration there is no current issue to read bets for, so no reply is sent at
  // all.
  if (!config) return {};
  // The play kind is looked up by the group's own trimmed id rather than by room_key.
  const PlayKind kind = store::play_kind(db, trim(message.conversation_id));
  auto bets = store::round_bets(db, room_key, config->current_issue);
  // A failed bet read counts as an empty round, so the player still gets his balance and zero
  // totals.
  const std::vector<GameBet> round = bets ? std::move(*bets) : std::vector<GameBet>{};
  const std::vector<const GameBet*> mine = bets_of_player(round, message.sender, message.conversation_id);
  auto score = store::player_score(db, room_key, message.sender);
  const double balance = score ? *score : 0.0;
  const std::string name = display_name(message.sender_name, message.sender);
  return {
      ChatAction::mention_reply(message.conversation_id, message.sender, round_bets_text(name, balance, kind, mine))};
}

boost::asio::awaitable<void> reply_player_statement(HandlerCtx ctx, ChatMessage message, std::string room_key) {
  ChatActions actions = statement_actions(*ctx.db, message, room_key);
  auto performing = perform_actions(std::move(ctx), std::move(actions));
  co_await std::move(performing);
}

boost::asio::awaitable<void> reply_player_round_bets(HandlerCtx ctx, ChatMessage message, std::string room_key) {
  ChatActions actions = round_bets_actions(*ctx.db, message, room_key);
  auto performing = perform_actions(std::move(ctx), std::move(actions));
  co_await std::move(performing);
}

}  // namespace zelk
