/*
 * Takes in each group message and passes it down a fixed sequence of commands.
 * take_in_group_message runs the numbered gates: it drops stale replays and repeated deliveries,
 * records the room, checks the monitor settings, logs the raw message, resolves the room key and
 * registers the sender and the mentioned members as players. handle_group_message performs the
 * intake's actions, then tries the statement, round bets, bet query, score command, agent binding
 * and last a bet, stopping at the first that takes the message. stage_group_message runs the
 * intake and only the bet step, and returns actions plus a handler for a failed commit instead of
 * awaiting.
 */
#include "handler/group_message.h"

#include <fmt/format.h>

#include <iterator>

#include "db/bet_records.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/settings.h"
#include "handler/bet_grammar.h"
#include "handler/bet_handler.h"
#include "handler/bot_log.h"
#include "handler/score_commands.h"
#include "handler/send_paths.h"
#include "handler/statements.h"
#include "handler/void_store.h"
#include "lottery/lottery_client.h"
#include "state/app_state.h"
#include "util/text.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

// GCC 12 at -O2 pairs the aligned allocation of Asio's coroutine frames with
// the frame's sized delete, which frees through the same aligned path, and
// reports a mismatch that is not there for the larger frames of this file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zelk {
namespace {

constexpr std::string_view kStatementCommand = "1";
constexpr std::string_view kRoundBetsCommand = "查";
constexpr std::string_view kBindWord = "绑定";
// Matched against the whole text after the last mention, ASCII lower-cased, so "XZ" counts as xz.
constexpr std::string_view kBetQueryWords[] = {"查下注", "下注", "查注", "xz"};
// Outside dice games a text needs one of these, plus a digit, to look like a bet.
constexpr std::string_view kBetWords[] = {"单", "双", "大", "小"};

// One record shared by every call in the process. Its own mutex guards it, so concurrent handlers
// deduplicate against the same ids.
SeenDeliveries& seen_deliveries() {
  static SeenDeliveries seen;  // lives until the process ends
  return seen;
}

// ASCII letters lower-cased; every other byte as it is.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Read afresh from the state snapshot on each call.
std::string bot_id(const HandlerCtx& ctx) { return ctx.state->snapshot().logged_in_wxid; }

std::optional<GamePlayer> stored_player(Database& db, std::string_view room_key, std::string_view id) {
  auto player = db.get_player(room_key, id);
  if (!player) return std::nullopt;  // a store error counts as no row
  return std::move(*player);
}

std::string room_upkeep_failure(const Error& why) { return fmt::format("记录群聊信息失败: {}", why.to_string()); }

// Any level above 0 counts as an admin.
bool is_room_admin(Database& db, std::string_view room_key, std::string_view sender) {
  auto level = db.player_roles(room_key, sender);
  return level && *level > 0;  // a failed read: the command does not apply
}

// When the client is not connected, nothing is attempted.
boost::asio::awaitable<void> send_direct_if_connected(HandlerCtx ctx, std::string target, std::string text) {
  if (!ctx.wx->is_connected()) co_return;
  auto sent = co_await ctx.wx->send_text(std::move(target), std::move(text));
  (void)sent;  // a hint that did not arrive is not worth a report
}

// The admins' bet query by mention; false when it does not apply.
boost::asio::awaitable<bool> try_bet_query(HandlerCtx ctx, ChatMessage message, MentionedMembers members,
                                           std::string room_key) {
  // The text shape is checked before the role. A non-admin's query returns false and falls through
  // to the later commands.
  if (!is_bet_query(message.text) || !is_room_admin(*ctx.db, room_key, message.sender)) co_return false;
  const std::string bot = bot_id(ctx);
  const auto target = mention_target(message, bot);
  // Without a mentioned member the message is still taken: the hint goes to the group and no later
  // command sees it.
  if (!target) {
    auto hint = send_direct_if_connected(ctx, message.conversation_id, "查下注请从群成员里 @ 要查的人（例：@张三 xz）");
    co_await std::move(hint);
    co_return true;
  }
  const std::optional<GamePlayer> stored = stored_player(*ctx.db, room_key, *target);
  const std::string name = mentioned_name(members, stored ? stored->player_name : std::string(), *target);
  // Failed reads degrade: missing records give an empty list and a missing balance gives 0, so a
  // reply still goes out.
  auto records = ctx.db->player_bet_records(room_key, *target, kBetQueryRounds);
  std::vector<PlayerBetRecord> list;
  if (records) list = std::move(*records);
  auto score = ctx.db->player_score(room_key, *target);
  const std::string reply = format_bet_query_reply(name, list, score ? *score : 0.0);

  // The reply goes privately to the asking admin. Only if that fails while the client is still
  // connected does the group get a mention asking him to befriend the bot.
  auto reply_sent = ctx.wx->send_text(message.sender, reply);
  const bool sent = static_cast<bool>(co_await std::move(reply_sent));
  const std::string asker = display_name(message.sender_name, message.sender);
  if (!sent && ctx.wx->is_connected()) {
    spawn_group_send(ctx, message.conversation_id, message.sender,
                     fmt::format("@{} 私聊发送失败，请先和机器人成为好友再查", asker));
  }
  emit_bot_log(ctx.app, sent ? "ok" : "warn",
               fmt::format("[{}] {} 查询 {} 的下注记录（{} 条）{}", message.room_name, asker, name, list.size(),
                           sent ? "，已私聊发送" : "，私聊发送失败"));
  co_return true;
}

// Agent binding: "@member 绑定" from an admin makes him the member's superior.
// False when it does not apply.
bool try_agent_binding(const HandlerCtx& ctx, const ChatMessage& message, const MentionedMembers& members,
                       const std::string& room_key) {
  // When the word, the mention or the admin role is missing, this returns false and the message
  // moves on to the bet step.
  if (last_word(message.text) != kBindWord) return false;
  const auto target = mention_target(message, bot_id(ctx));
  if (!target || !is_room_admin(*ctx.db, room_key, message.sender)) return false;

  const std::optional<GamePlayer> existing = stored_player(*ctx.db, room_key, *target);
  const std::string name = mentioned_name(members, existing ? existing->player_name : std::string(), *target);
  // An existing superior is never overwritten. The group is told who it is, by agent name or else
  // agent id.
  if (existing && !is_blank(existing->agent_id)) {
    spawn_group_send(ctx, message.conversation_id, *target,
                     fmt::format("@{} 已有上级（{}），如需更改请先在后台解绑后再绑定", name,
                                 pick_display_name(existing).value_or("")));
    return true;
  }
  auto linked = ctx.db->link_player_agent(room_key, *target, message.sender, message.sender_name);
  if (!linked) {
    emit_bot_log(ctx.app, "error", fmt::format("绑定失败：{}", linked.error().to_string()));
    spawn_group_send(ctx, message.conversation_id, *target, fmt::format("@{} 绑定失败，请重试", name));
    return true;
  }
  // Sent only after the link was stored.
  ctx.app.emit("data:changed", nlohmann::json::object());
  emit_bot_log(ctx.app, "ok",
               fmt::format("绑定：{} → 上级 {}", name, display_name(message.sender_name, message.sender)));
  spawn_group_send(ctx, message.conversation_id, *target, fmt::format("@{} 已绑定", name));
  return true;
}

}  // namespace

// The send time is in milliseconds and is divided by 1000 before it is taken from now, so the age
// is in seconds. A zero or negative send time means unknown and never counts as stale. An age
// equal to the limit still passes.
std::optional<std::int64_t> stale_message_age(std::int64_t send_time_ms, std::int64_t now) {
  if (send_time_ms <= 0) return std::nullopt;
  const std::int64_t age = now - send_time_ms / 1000;
  if (age > kStaleMessageAge.count()) return age;
  return std::nullopt;
}

// Trims both ids and drops empty ones; the server id stays first.
std::vector<std::string> keep_nonempty_ids(std::string_view server_id, std::string_view local_id) {
  std::vector<std::string> ids;
  for (std::string_view id : {trim(server_id), trim(local_id)}) {
    if (!id.empty()) ids.emplace_back(id);
  }
  return ids;
}

bool SeenDeliveries::check_and_record(std::string_view server_id, std::string_view local_id, std::int64_t now) {
  const std::vector<std::string> ids = keep_nonempty_ids(server_id, local_id);
  // A message without any id cannot be matched, so it always counts as new.
  if (ids.empty()) return true;
  const std::int64_t window = kSeenDeliveryFor.count();
  std::lock_guard hold(mu_);
  // The queue is in insertion order, so expiry stops at the first entry still inside the window.
  while (!stored_.empty() && now - stored_.front().first >= window) {
    auto& [time, id] = stored_.front();
    // The map holds the latest time for each id. An older queue entry must not erase an id that a
    // later sighting refreshed.
    if (auto it = seen_.find(id); it != seen_.end() && it->second == time) seen_.erase(it);
    stored_.pop_front();
  }
  bool duplicate = false;
  for (const std::string& id : ids) {
    // The age is checked as well: after the clock went back, an expired id
    // may still wait behind a younger one in the queue.
    auto it = seen_.find(id);
    duplicate = duplicate || (it != seen_.end() && now - it->second < window);
  }
  // Both ids are recorded even for a duplicate. An id that keeps arriving therefore stays fresh,
  // and a match on one id also records the other.
  for (const std::string& id : ids) {
    seen_[id] = now;
    stored_.emplace_back(now, id);
  }
  return !duplicate;
}

std::size_t SeenDeliveries::size() const {
  std::lock_guard hold(mu_);
  return seen_.size();
}

bool is_new_delivery(std::string_view server_id, std::string_view local_id) {
  return seen_deliveries().check_and_record(server_id, local_id, now_ts());
}

// Only the text after the last '@' counts. The mention name runs up to the first white space, and
// everything after it, trimmed and ASCII lower-cased, must equal a query word. "@张三 XZ" matches;
// "@张三" alone and "@张三 xz 100" do not.
bool is_bet_query(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return false;
  for (std::size_t i = at + 1; i < text.size();) {
    if (white_space_at(text, i) > 0) {
      const std::string rest = ascii_lower(strip_whitespace(text.substr(i)));
      for (std::string_view word : kBetQueryWords) {
        if (rest == word) return true;
      }
      return false;
    }
    // Steps by whole code points, so white space is only tested at the start of a character.
    i += code_point_at(text, i).bytes.size();
  }
  return false;
}

std::string format_bet_query_reply(std::string_view name, const std::vector<PlayerBetRecord>& records, double score) {
  // With no records only the balance shows, to two decimals.
  if (records.empty()) return fmt::format("【{}】暂无下注记录\n当前余额：{:.2f}", name, score);
  double total_bet = 0;
  double total_delta = 0;
  for (const PlayerBetRecord& r : records) {
    total_bet += r.bet;
    total_delta += r.delta;
  }
  // The totals cover only the records shown; the net carries an explicit sign.
  std::string out = fmt::format("【{}】下注记录（近 {} 笔）\n余额 {:.2f} · 总下注 {:.2f} · 净输赢 {:+.2f}\n{}", name,
                                records.size(), score, total_bet, total_delta, "────────────");
  for (const PlayerBetRecord& r : records) {
    // A pending bet has no result yet, so it shows no delta or remainder.
    if (r.pending) {
      out += fmt::format("\n{} 期  {}{:.0f}  待开奖", r.issue, r.direction, r.bet);
    } else {
      out += fmt::format("\n{} 期  {}{:.0f}  {:+.0f}  余{:.0f}", r.issue, r.direction, r.bet, r.delta, r.remaining);
    }
  }
  return out;
}

// A cheap pre-check before the bet grammar, and every bet needs a digit. Dice games accept any
// text with a digit, other games also need one of the four words, so "大100" passes everywhere and
// "100" only in a dice game.
bool looks_like_bet(std::string_view text, bool dice) {
  const std::string_view t = trim(text);
  if (t.empty()) return false;
  if (t.find_first_of("0123456789") == std::string_view::npos) return false;
  if (dice) return true;
  for (std::string_view word : kBetWords) {
    if (t.find(word) != std::string_view::npos) return true;
  }
  return false;
}

// The agent name when it is not blank, otherwise the agent id, which may itself be blank.
std::optional<std::string> pick_display_name(const std::optional<GamePlayer>& player) {
  if (!player) return std::nullopt;
  if (!is_blank(player->agent_name)) return player->agent_name;
  return player->agent_id;
}

// Returns what follows the last run of white space in the trimmed text. "@张三 绑定" gives "绑定", and a
// text without white space comes back whole.
std::string last_word(std::string_view text) {
  const std::string_view t = trim(text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < t.size();) {
    if (const std::size_t n = white_space_at(t, i); n > 0) {
      i += n;
      start = i;
      continue;
    }
    i += code_point_at(t, i).bytes.size();
  }
  return std::string(trim(t.substr(start)));
}

GroupIntake take_in_group_message(const HandlerCtx& ctx, const ChatMessage& message, const nlohmann::json& data) {
  GroupIntake in;
  // 1. A message replayed after a broken link.
  if (auto age = stale_message_age(message.send_time_ms, now_ts())) {
    in.actions.push_back(ChatAction::log(
        "warn", fmt::format("丢弃过期消息（发出已 {}秒，疑似断链重放）：{} 「{}」", *age,
                            display_name(message.sender_name, message.sender), trim(message.text))));
    // Only the log action is returned: stored stays false and there is no route.
    return in;
  }
  // 2. A repeated delivery.
  if (!is_new_delivery(message.server_id, message.local_id)) return in;
  // 3. Room upkeep: a new group joins the monitor list switched off.
  auto room = ctx.db->ensure_room(message.conversation_id, message.room_name, message.room_avatar);
  if (!room) {
    in.actions.push_back(ChatAction::log("error", room_upkeep_failure(room.error())));
    return in;
  }
  // From here on the room row was written. stage_group_message relies on this to attach a failure
  // log for a failed commit.
  in.stored = true;
  if (room->changed) in.actions.push_back(ChatAction::data_changed());
  // 4, 5. The monitor gate.
  auto settings = ctx.db->load_settings();
  if (!settings) {
    in.actions.push_back(ChatAction::log("error", fmt::format("读取设置失败: {}", settings.error().to_string())));
    return in;
  }
  // With monitoring off, or with the room disabled while only enabled rooms are watched, nothing
  // further happens, not even the raw log row.
  if (!settings->monitor_enabled) return in;
  if (settings->only_monitor_enabled_rooms && !room->room.enabled) return in;
  // 6. The raw log row.
  if (store_group_message_log(ctx, message, data)) in.actions.push_back(ChatAction::data_changed());
  // 7. Only text messages reach the commands (every message here is one).
  if (message.msg_type != 1) return in;
  // 8. The room under which the group's players and bets are stored.
  const std::string primary = ctx.db->resolve_primary_room(message.conversation_id);
  std::optional<GameConfig> config = ctx.db->active_dice_config(primary);
  // An active dice configuration supplies its own room_wxid as the key for players and bets;
  // otherwise the primary room is the key.
  std::string room_key = config ? config->room_wxid : primary;
  // 9, 10. The sender and the mentioned members become players.
  MentionedMembers members = mentioned_members(data);
  if (!is_blank(message.sender)) {
    (void)ctx.db->ensure_player_with_avatar(room_key, message.sender, message.sender_name, "");  // as below
  }
  for (const std::string& id : message.at_list) {
    // The sender is handled above and blank ids are skipped. A member missing from the mention
    // data gets an empty name.
    if (is_blank(id) || id == message.sender) continue;
    auto it = members.find(id);
    // Failures are ignored: the commands below read the rows they need and
    // fall back on their own when one is missing.
    (void)ctx.db->ensure_player_with_avatar(room_key, id, it == members.end() ? "" : it->second, "");
  }
  // Only a message that passed every gate gets a route, and the commands run only when one is set.
  in.route = GroupIntake::Route{std::move(room_key), std::move(config), std::move(members)};
  return in;
}

// Judged by text alone, with no role checks, against each command the full handler tries before a
// bet.
bool only_a_bet_can_take(const ChatMessage& message) {
  const std::string text = trimmed(message.text);
  return text != kStatementCommand && text != kRoundBetsCommand && !is_bet_query(message.text) &&
         !parse_score_command(message.text) && last_word(message.text) != kBindWord;
}

PendingActions stage_group_message(const HandlerCtx& ctx, const ChatMessage& message, const nlohmann::json& data) {
  GroupIntake in = take_in_group_message(ctx, message, data);
  // The commit-failure handler starts empty; the room one is set below only when the room row was
  // written.
  PendingActions pending{std::move(in.actions), {}};
  if (in.stored) {
    pending.not_committed = [](const Error& why) {
      return ChatActions{ChatAction::log("error", room_upkeep_failure(why))};
    };
  }
  // 16. A bet, in a group with an enabled game.
  if (!in.route || !in.route->config) return pending;
  const GameConfig& config = *in.route->config;
  if (!looks_like_bet(message.text, config.kind() == GameKind::kDice)) return pending;
  BetOutcome bet = bet_message_outcome(*ctx.db, *ctx.voids, ctx.lottery->state(), ctx.lottery->source(), message,
                                       config, bet_clock_now(ctx));
  tag_bet_answers(bet.actions, config.room_wxid, config.current_issue);
  pending.committed.insert(pending.committed.end(), std::make_move_iterator(bet.actions.begin()),
                           std::make_move_iterator(bet.actions.end()));
  if (bet.taken) {
    // A taken bet's failure handler replaces the room-upkeep one set above.
    pending.not_committed = [taken = std::move(*bet.taken)](const Error& why) { return taken.not_stored(why); };
  }
  return pending;
}

boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message, nlohmann::json data) {
  GroupIntake in = take_in_group_message(ctx, message, data);
  {
    // Named first: GCC 12 may destroy a by-value context argument twice when
    // the call is written inside the co_await.
    auto performing = perform_actions(ctx, std::move(in.actions));
    co_await std::move(performing);
  }
  // Without a route the intake stopped at a gate, so only its actions were performed.
  if (!in.route) co_return;
  const std::string text = trimmed(message.text);
  const std::string& room_key = in.route->room_key;
  const std::optional<GameConfig>& config = in.route->config;
  const MentionedMembers& members = in.route->members;
  // 11. "1": the sender's statement.
  if (text == kStatementCommand) {
    auto reply = reply_player_statement(ctx, message, room_key);
    co_await std::move(reply);
    co_return;
  }
  // 12. "查": the sender's bets of the round.
  if (text == kRoundBetsCommand) {
    auto reply = reply_player_round_bets(ctx, message, room_key);
    co_await std::move(reply);
    co_return;
  }
  // 13. The admins' bet query by mention.
  auto query = try_bet_query(ctx, message, members, room_key);
  // A query that applies is final, even when its reply failed.
  if (co_await std::move(query)) co_return;
  // 14. The admins' score command.
  auto score = handle_score_command(ctx, message, bot_id(ctx), members, room_key);
  if (co_await std::move(score)) co_return;
  // 15. Agent binding.
  if (try_agent_binding(ctx, message, members, room_key)) co_return;
  // 16. Last, a bet, in a group with an enabled game.
  if (!config || !looks_like_bet(message.text, config->kind() == GameKind::kDice)) co_return;
  auto bet = handle_bet_message(ctx, message, *config);
  co_await std::move(bet);
}

}  // namespace zelk
