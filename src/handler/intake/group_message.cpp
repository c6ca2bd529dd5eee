#include "handler/intake/group_message.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <iterator>

#include "db/bet_records.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "handler/intake/bet_grammar.h"
#include "handler/intake/bet_handler.h"
#include "handler/bot_log.h"
#include "handler/intake/background_replies.h"
#include "handler/commands/score_commands.h"
#include "handler/sends/send_paths.h"
#include "handler/commands/statements.h"
#include "handler/rounds/void_store.h"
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
constexpr std::string_view kBetQueryWords[] = {"查下注", "下注", "查注", "xz"};

std::string bot_id(const HandlerCtx& ctx) { return ctx.state->snapshot().logged_in_wxid; }

std::optional<GamePlayer> stored_player(Database& db, std::string_view room_key, std::string_view id) {
  auto player = store::get_player(db, room_key, id);
  if (!player) return std::nullopt;  // a store error counts as no row
  return std::move(*player);
}

// The operator's line of a store step that failed, `what` saying which: a
// failure of the store itself once per stretch, naming the file and the cause
// (Database::fault_report), any other with its message.
std::optional<ChatAction> store_failure_line(Database& db, std::string_view what, const Error& why) {
  if (!is_store_fault(why.kind())) return ChatAction::log("error", fmt::format("{}: {}", what, why.to_string()));
  if (auto report = db.fault_report(why)) return ChatAction::log("error", fmt::format("{}: {}", what, *report));
  return std::nullopt;
}

constexpr std::string_view kRoomUpkeepFailed = "记录群聊信息失败";

ChatActions room_upkeep_failure(Database& db, const Error& why) {
  if (auto line = store_failure_line(db, kRoomUpkeepFailed, why)) return {std::move(*line)};
  return {};
}

bool is_room_admin(Database& db, std::string_view room_key, std::string_view sender) {
  auto level = store::player_roles(db, room_key, sender);
  return level && *level > 0;  // a failed read: the command does not apply
}

boost::asio::awaitable<void> send_hint(std::shared_ptr<WxApiClient> wx, std::string target, std::string text) {
  auto sent = co_await wx->send_text(std::move(target), std::move(text));
  (void)sent;  // a hint that did not arrive is not worth a report
}

// Who asked a bet query, where, and about whom: what its answer's outcome is
// told with.
struct BetQuery {
  std::string conversation_id;
  std::string room_name;
  std::string asker_id;
  std::string asker;  // as replies and log lines show him
  std::string name;   // of the player asked about
  std::size_t records = 0;
};

void log_bet_query(const HandlerCtx& ctx, const BetQuery& q, bool sent, std::string_view outcome) {
  emit_bot_log(ctx.app, sent ? "ok" : "warn",
               fmt::format("[{}] {} 查询 {} 的下注记录（{} 条）{}", one_line_name(q.room_name), q.asker, q.name, q.records, outcome));
}

// The admin's private answer and what became of it, in the background.
boost::asio::awaitable<void> send_bet_query_reply(HandlerCtx ctx, BetQuery q, std::string reply) {
  auto sending = ctx.wx->send_text(q.asker_id, std::move(reply));
  auto sent = co_await std::move(sending);
  if (sent) {
    log_bet_query(ctx, q, true, "，已私聊发送");
    co_return;
  }
  const ErrorKind why = sent.error().kind();
  // Only a client that took the send and would not make it says the bot may
  // not write to him (not friends); a time-out or a lost link says nothing
  // of the kind.
  if (why == ErrorKind::kRefused && ctx.wx->is_connected()) {
    spawn_group_send(ctx, q.conversation_id, q.asker_id,
                     fmt::format("@{} 私聊发送失败，请先和机器人成为好友再查", q.asker));
  }
  log_bet_query(ctx, q, false, why == ErrorKind::kTimedOut ? "，私聊发送超时" : "，私聊发送失败");
}

// The admins' bet query by mention; false when it does not apply.
// The caller has found the text to be a bet query. Its answers go out in
// the background: the conversation's next message never waits for them.
bool try_bet_query(const HandlerCtx& ctx, const ChatMessage& message, const std::string& room_key) {
  if (!is_room_admin(*ctx.db, room_key, message.sender)) return false;
  const std::string bot = bot_id(ctx);
  const auto target = mention_target(message, bot);
  if (!target) {
    if (ctx.wx->is_connected()) {
      // A refused start is logged there; the hint is lost as a failed send would be.
      (void)spawn_background_reply(ctx, "bet_query_hint", [wx = ctx.wx, to = message.conversation_id]() {
        return send_hint(wx, to, "查下注请从群成员里 @ 要查的人（例：@张三 xz）");
      });
    }
    return true;
  }
  const std::optional<GamePlayer> stored = stored_player(*ctx.db, room_key, *target);
  const std::string name = mentioned_name(message.mentioned, stored ? stored->player_name : std::string(), *target);
  auto records = store::player_bet_records(*ctx.db, room_key, *target, kBetQueryRounds);
  std::vector<PlayerBetRecord> list;
  if (records) list = std::move(*records);
  auto score = store::player_score(*ctx.db, room_key, *target);
  std::string reply = format_bet_query_reply(name, list, score ? *score : 0.0);

  BetQuery q{.conversation_id = message.conversation_id,
             .room_name = message.room_name,
             .asker_id = message.sender,
             .asker = display_name(message.sender_name, message.sender),
             .name = name,
             .records = list.size()};
  const bool started = spawn_background_reply(
      ctx, "bet_query_reply", [ctx, q, reply = std::move(reply)]() { return send_bet_query_reply(ctx, q, reply); });
  if (!started) log_bet_query(ctx, q, false, "，私聊发送失败");
  return true;
}

// How a member's superior is shown: his agent name when not blank, else his
// agent id, as one_line_name shows it; nothing without a player.
std::optional<std::string> pick_display_name(const std::optional<GamePlayer>& player) {
  if (!player) return std::nullopt;
  if (std::string shown = one_line_name(player->agent_name); !is_blank(shown)) return shown;
  return one_line_name(player->agent_id);
}

// Agent binding: "@member 绑定" from an admin makes him the member's superior.
// False when it does not apply; the caller has found the last word to be
// "绑定".
bool try_agent_binding(const HandlerCtx& ctx, const ChatMessage& message, const std::string& room_key) {
  const auto target = mention_target(message, bot_id(ctx));
  if (!target || !is_room_admin(*ctx.db, room_key, message.sender)) return false;

  const std::optional<GamePlayer> existing = stored_player(*ctx.db, room_key, *target);
  const std::string name =
      mentioned_name(message.mentioned, existing ? existing->player_name : std::string(), *target);
  if (existing && !is_blank(existing->agent_id)) {
    spawn_group_send(ctx, message.conversation_id, *target,
                     fmt::format("@{} 已有上级（{}），如需更改请先在后台解绑后再绑定", name,
                                 pick_display_name(existing).value_or("")));
    return true;
  }
  auto linked = store::link_player_agent(*ctx.db, room_key, *target, message.sender, message.sender_name);
  if (!linked) {
    emit_bot_log(ctx.app, "error", fmt::format("绑定失败：{}", linked.error().to_string()));
    spawn_group_send(ctx, message.conversation_id, *target, fmt::format("@{} 绑定失败，请重试", name));
    return true;
  }
  ctx.app.emit("data:changed", nlohmann::json::object());
  emit_bot_log(ctx.app, "ok",
               fmt::format("绑定：{} → 上级 {}", name, display_name(message.sender_name, message.sender)));
  spawn_group_send(ctx, message.conversation_id, *target, fmt::format("@{} 已绑定", name));
  return true;
}

}  // namespace

std::optional<std::int64_t> stale_message_age(std::int64_t send_time_ms, std::int64_t now) {
  if (send_time_ms <= 0) return std::nullopt;
  const std::int64_t age = now - send_time_ms / 1000;
  if (age > kStaleMessageAge.count()) return age;
  return std::nullopt;
}

std::optional<std::int64_t> stale_message_age(std::optional<std::chrono::milliseconds> on_the_way) {
  if (!on_the_way) return std::nullopt;
  const std::int64_t age = std::chrono::duration_cast<std::chrono::seconds>(*on_the_way).count();
  if (age > kStaleMessageAge.count()) return age;
  return std::nullopt;
}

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
    i += code_point_at(text, i).bytes.size();
  }
  return false;
}

std::string format_bet_query_reply(std::string_view name, const std::vector<PlayerBetRecord>& records, double score) {
  if (records.empty()) return fmt::format("【{}】暂无下注记录\n当前余额：{:.2f}", name, score);
  double total_bet = 0;
  double total_delta = 0;
  for (const PlayerBetRecord& r : records) {
    total_bet += r.bet;
    total_delta += r.delta;
  }
  std::string out = fmt::format("【{}】下注记录（近 {} 笔）\n余额 {:.2f} · 总下注 {:.2f} · 净输赢 {:+.2f}\n{}", name,
                                records.size(), score, total_bet, total_delta, "────────────");
  for (const PlayerBetRecord& r : records) {
    if (r.pending) {
      out += fmt::format("\n{} 期  {}{:.0f}  待开奖", r.issue, r.direction, r.bet);
    } else {
      out += fmt::format("\n{} 期  {}{:.0f}  {:+.0f}  余{:.0f}", r.issue, r.direction, r.bet, r.delta, r.remaining);
    }
  }
  return out;
}

bool looks_like_bet(std::string_view text, bool dice) { return classify_group_text(text).looks_like_bet(dice); }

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

GroupCommand classify_group_text(std::string_view text) {
  GroupCommand command;
  if (text.size() > kLongestCommandBytes) {
    command.too_long = true;
    return command;
  }
  const std::string_view t = trim(text);
  if (t == kStatementCommand) command.word = GroupCommand::Word::kStatement;
  if (t == kRoundBetsCommand) command.word = GroupCommand::Word::kRoundBets;
  command.bet_query = is_bet_query(text);
  command.score = parse_score_command(text).has_value();
  command.binding = last_word(text) == kBindWord;
  command.digit = t.find_first_of("0123456789") != std::string_view::npos;
  for (std::string_view word : kDirections) command.bet_word = command.bet_word || t.find(word) != std::string_view::npos;
  command.bet_shape = is_bet_in_any_script(t);
  return command;
}

namespace {

// The steps of handle_group_message before the commands (drops, room upkeep,
// monitor gate, raw log row, players), run without waiting; their log lines
// and page events are returned to be carried out, not carried out.
struct GroupIntake {
  struct Route {
    std::string room_key;              // under which the group's players and bets are stored
    std::optional<GameConfig> config;  // the group's enabled game
    std::optional<std::chrono::milliseconds> on_the_way{};  // as ChatClockSkew tells it
  };

  ChatActions actions;
  bool stored = false;         // the room upkeep was written, and maybe more
  std::optional<Route> route;  // set when the message goes on to the commands
};

// A mention makes nobody a player: the at-list is the sender's to write, so
// only those the room's member list (refresh_game_members) or their own
// messages made players take the name they are mentioned with; the bot is
// never one, and a message acts on kMentionsActedOn mentions at most.
void renew_mentioned_players(Database& db, const std::string& room_key, const ChatMessage& message,
                             std::string_view bot) {
  for (const std::string& id : mentions_acted_on(message, bot)) {
    if (is_blank(id) || !stored_player(db, room_key, id)) continue;
    auto it = message.mentioned.find(id);
    (void)store::ensure_player_with_avatar(db, room_key, id, it == message.mentioned.end() ? "" : it->second, "");
  }
}

GroupIntake take_in_group_message(const HandlerCtx& ctx, const ChatMessage& message,
                                  const Result<AppSettings>& settings) {
  GroupIntake in;
  // How long it was on the way as the chat clock's skew shows it (told by
  // the intake as it took the message in, or here for a message handed in
  // directly): our wall clock stepping moves nothing of it, a replay shows
  // as old.
  const std::optional<std::chrono::milliseconds> away =
      message.on_the_way ? message.on_the_way
                         : ctx.seen->on_the_way_now(message.send_time_ms, message.sender, message.server_id,
                                                    message.local_id, kStaleMessageAge);
  if (auto age = stale_message_age(away)) {
    in.actions.push_back(ChatAction::log(
        "warn", fmt::format("丢弃过期消息（发出已 {}秒，疑似断链重放）：{} 「{}」", *age,
                            display_name(message.sender_name, message.sender), quoted_words(trim(message.text)))));
    return in;
  }
  if (!ctx.seen->check_and_record(message.server_id, message.local_id, now_ts())) return in;
  // A new group joins the monitor list switched off.
  auto room = store::ensure_room(*ctx.db, message.conversation_id, message.room_name, message.room_avatar);
  if (!room) {
    in.actions = room_upkeep_failure(*ctx.db, room.error());
    return in;
  }
  in.stored = true;
  if (room->changed) in.actions.push_back(ChatAction::data_changed());
  if (!settings) {
    if (auto line = store_failure_line(*ctx.db, "读取设置失败", settings.error())) in.actions.push_back(*line);
    return in;
  }
  if (!settings->monitor_enabled) return in;
  if (settings->only_monitor_enabled_rooms && !room->room.enabled) return in;
  if (store_group_message_log(*ctx.db, message)) in.actions.push_back(ChatAction::data_changed());
  // Only text messages reach the commands (every message here is one).
  if (message.msg_type != 1) return in;
  const std::string primary = store::resolve_primary_room(*ctx.db, message.conversation_id);
  std::optional<GameConfig> config = store::active_dice_config(*ctx.db, primary);
  std::string room_key = config ? config->room_wxid : primary;
  // The sender becomes a player, and the mentioned members who are players
  // already are renewed. Failures are ignored: the commands read the rows
  // they need and fall back on their own when one is missing.
  if (!is_blank(message.sender)) {
    (void)store::ensure_player_with_avatar(*ctx.db, room_key, message.sender, message.sender_name, "");
  }
  if (!message.at_list.empty()) renew_mentioned_players(*ctx.db, room_key, message, bot_id(ctx));
  in.route = GroupIntake::Route{std::move(room_key), std::move(config), away};
  return in;
}

// In a group with an enabled game, a text too long to be read is told to the
// operator: it may have been meant as a bet, and nobody answers it.
std::optional<ChatAction> too_long_line(const ChatMessage& message, const GroupCommand& command,
                                        const GroupIntake::Route& route) {
  if (!command.too_long || !route.config) return std::nullopt;
  return ChatAction::log("warn", fmt::format("群消息超过 {} 字节，不作下注或指令处理：{}", kLongestCommandBytes,
                                             display_name(message.sender_name, message.sender)));
}

// The last command, a bet, in a group with an enabled game; nothing for a
// text that does not look like one.
std::optional<BetOutcome> bet_step(const HandlerCtx& ctx, const ChatMessage& message, const GroupCommand& command,
                                   const GroupIntake::Route& route) {
  const std::optional<GameConfig>& config = route.config;
  if (!config || !command.looks_like_bet(config->kind() == GameKind::kDice)) return std::nullopt;
  // Judged by when it reached the program: the turn of a message may come
  // later than that, after others of its shard.
  BetArrival arrived(message.received_ms > 0 ? message.received_ms / 1000 : bet_clock_now(ctx));
  arrived.at = message.received_at;
  arrived.on_the_way = route.on_the_way;
  BetOutcome bet =
      bet_message_outcome(*ctx.db, *ctx.voids, ctx.lottery->state(), ctx.lottery->source(), message, *config, arrived);
  tag_bet_answers(bet.actions, config->room_wxid, config->current_issue);
  return bet;
}

}  // namespace

PendingActions stage_group_message(const HandlerCtx& ctx, const ChatMessage& message, const GroupCommand& command,
                                   const Result<AppSettings>& settings) {
  GroupIntake in = take_in_group_message(ctx, message, settings);
  PendingActions pending{std::move(in.actions), {}};
  if (in.stored) {
    pending.not_committed = [db = ctx.db](const Error& why) { return room_upkeep_failure(*db, why); };
  }
  if (!in.route) return pending;
  if (auto line = too_long_line(message, command, *in.route)) pending.committed.push_back(std::move(*line));
  std::optional<BetOutcome> bet = bet_step(ctx, message, command, *in.route);
  if (!bet) return pending;
  pending.committed.insert(pending.committed.end(), std::make_move_iterator(bet->actions.begin()),
                           std::make_move_iterator(bet->actions.end()));
  if (bet->taken) {
    pending.not_committed = [db = ctx.db, taken = std::move(*bet->taken)](const Error& why) {
      return taken.not_stored(*db, why);
    };
  }
  return pending;
}

boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message, Result<AppSettings> settings) {
  GroupIntake in = take_in_group_message(ctx, message, settings);
  {
    // Named first: GCC 12 may destroy a by-value context argument twice when
    // the call is written inside the co_await.
    auto performing = perform_actions(ctx, std::move(in.actions));
    co_await std::move(performing);
  }
  if (!in.route) co_return;
  const GroupCommand command = classify_group_text(message.text);
  if (command.too_long) {
    std::vector<ChatAction> told;
    if (auto line = too_long_line(message, command, *in.route)) told.push_back(std::move(*line));
    auto performing = perform_actions(std::move(ctx), std::move(told));
    co_await std::move(performing);
    co_return;
  }
  const std::string& room_key = in.route->room_key;
  if (command.word == GroupCommand::Word::kStatement) {
    auto reply = reply_player_statement(ctx, message, room_key);
    co_await std::move(reply);
    co_return;
  }
  if (command.word == GroupCommand::Word::kRoundBets) {
    auto reply = reply_player_round_bets(ctx, message, room_key);
    co_await std::move(reply);
    co_return;
  }
  if (command.bet_query && try_bet_query(ctx, message, room_key)) co_return;
  if (command.score) {
    auto score = handle_score_command(ctx, message, bot_id(ctx), message.mentioned, room_key);
    if (co_await std::move(score)) co_return;
  }
  if (command.binding && try_agent_binding(ctx, message, room_key)) co_return;
  std::optional<BetOutcome> bet = bet_step(ctx, message, command, *in.route);
  if (!bet) co_return;
  auto performing = perform_actions(std::move(ctx), std::move(bet->actions));
  co_await std::move(performing);
}

boost::asio::awaitable<void> handle_group_message(HandlerCtx ctx, ChatMessage message) {
  Result<AppSettings> settings = store::load_settings(*ctx.db);
  auto handling = handle_group_message(std::move(ctx), std::move(message), std::move(settings));
  co_await std::move(handling);
}

}  // namespace zelk
