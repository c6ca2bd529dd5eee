#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "db/game_config.h"
#include "handler/chat_actions.h"
#include "handler/chat_message.h"
#include "handler/handler_ctx.h"

namespace zelk {

struct GamePlayer;
struct PlayerBetRecord;

// A message sent longer ago than this was replayed after a broken link.
inline constexpr std::chrono::seconds kStaleMessageAge{300};
// How long a message id counts as seen.
inline constexpr std::chrono::seconds kSeenDeliveryFor{3600};
// Settled rounds the admins' bet query looks back on.
inline constexpr std::int64_t kBetQueryRounds = 30;

// Handles one group message after handle_chat_message has dropped the bot's
// own and the blocked senders' messages: drops stale and repeated deliveries,
// registers the group, stops unless the group is monitored, writes the raw
// log row, registers the sender and the mentioned members as players, and
// hands the text to the first command that takes it: "1" (statement), "查"
// (own bets of the round), the admins' bet query by mention, the admins'
// score command, agent binding, and last a bet. Never fails; what goes wrong
// is logged where the handling cannot go on, swallowed where a default exists.
boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message, nlohmann::json data);

// The steps of handle_group_message before the commands (drops, room upkeep,
// monitor gate, raw log row, players), run without waiting; their log lines
// and page events are returned to be carried out, not carried out.
struct GroupIntake {
  struct Route {
    std::string room_key;  // under which the group's players and bets are stored
    std::optional<GameConfig> config;  // the group's enabled game
    MentionedMembers members;
  };

  ChatActions actions;
  bool stored = false;  // the room upkeep was written, and maybe more
  std::optional<Route> route;  // set when the message goes on to the commands
};
GroupIntake take_in_group_message(const HandlerCtx& ctx, const ChatMessage& message, const nlohmann::json& data);

// Whether no command before the bet step can take the text of `message`
// (judged by the text alone), so that its whole handling runs without
// waiting.
bool only_a_bet_can_take(const ChatMessage& message);

// handle_group_message of a message that only_a_bet_can_take, without
// waiting: stores what it stores (the bet included) and answers what is said
// once the transaction it ran in has ended. When that transaction does not
// commit, a bet the store took is answered as a bet that failed, every other
// stored message with the line of a failed room upkeep.
PendingActions stage_group_message(const HandlerCtx& ctx, const ChatMessage& message, const nlohmann::json& data);

// The age in whole seconds of a message sent at `send_time_ms` when it is
// older than kStaleMessageAge at `now` (unix seconds); nothing when it is not
// or its send time is unknown (0).
std::optional<std::int64_t> stale_message_age(std::int64_t send_time_ms, std::int64_t now);

// The message ids seen within the last kSeenDeliveryFor, server and client ids
// in one map. One mutex, held for one check, never across a wait. Expired ids
// leave from the front of a queue in the order they were stored, so a check
// costs the same however many ids the last hour holds.
class SeenDeliveries {
 public:
  // False when one of the non-empty trimmed ids was seen within the window
  // before `now` (unix seconds). Every id given is stored with `now`, so a
  // repeat restarts its window; expired entries are dropped first.
  bool check_and_record(std::string_view server_id, std::string_view local_id, std::int64_t now);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> seen_;  // id -> last seen; guarded by mu_
  // (time, id) of every store, oldest first; an id seen again is queued
  // again and its older entry no longer matches the map. Guarded by mu_.
  std::deque<std::pair<std::int64_t, std::string>> stored_;
};

// The non-empty ones of the two ids, trimmed, server id first.
std::vector<std::string> keep_nonempty_ids(std::string_view server_id, std::string_view local_id);

// The process-wide check against the system clock.
bool is_new_delivery(std::string_view server_id, std::string_view local_id);

// An "@name" followed by white space and "查下注", "下注", "查注" or "xz"
// (white space inside ignored, ASCII case ignored), after the last "@".
bool is_bet_query(std::string_view text);

// The admin's private answer to a bet query.
std::string format_bet_query_reply(std::string_view name, const std::vector<PlayerBetRecord>& records, double score);

// A cheap filter before the bet handler: an ASCII digit and, outside dice
// rooms, one of "单", "双", "大", "小".
bool looks_like_bet(std::string_view text, bool dice);

// How a member's superior is shown: his agent name when not blank, else his
// agent id; nothing without a player.
std::optional<std::string> pick_display_name(const std::optional<GamePlayer>& player);

// The last white-space separated word of `text`, trimmed.
std::string last_word(std::string_view text);

}  // namespace zelk
