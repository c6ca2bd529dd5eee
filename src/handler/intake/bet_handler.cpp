#include "handler/intake/bet_handler.h"

#include <fmt/format.h>

#include <chrono>

#include "db/bet_figures.h"
#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/roles.h"
#include "db/settings.h"
#include "handler/intake/bet_checks.h"
#include "handler/intake/bet_grammar.h"
#include "handler/handler_ctx.h"
#include "handler/rounds/round_timing.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "runtime/sleeper.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

struct RoomGrammar {
  BetGrammar grammar;
  std::string_view help;  // empty for dice rooms
  std::string_view kind_name;
  std::string_view example;
};

RoomGrammar room_grammar(Database& db, const ChatMessage& message, const GameConfig& config) {
  if (config.kind() == GameKind::kDice) return {BetGrammar::kDice, {}, {}, {}};
  switch (store::play_kind(db, message.conversation_id)) {
    case PlayKind::kBigSmall:
      return {BetGrammar::kBigSmall, kBetHelpBigSmall, play_kind_word(PlayKind::kBigSmall), "大100 / 小100"};
    case PlayKind::kMixed:
      return {BetGrammar::kMixed, kBetHelpMixed, {}, {}};
    case PlayKind::kOddEven:
      break;
  }
  return {BetGrammar::kOddEven, kBetHelpOddEven, play_kind_word(PlayKind::kOddEven), "单100 / 双100"};
}

// Carries the per-message values every answer needs.
class BetReplies {
 public:
  explicit BetReplies(const ChatMessage& message)
      : message_(message),
        name_(display_name(message.sender_name, message.sender)),
        text_(quoted_words(trim(message.text))) {}

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }

  ChatAction mention(std::string text) const {
    return ChatAction::mention_reply(message_.conversation_id, message_.sender, std::move(text));
  }
  ChatAction locked() const { return mention(fmt::format("@{} 本期已封盘，{}❌下注失败", name_, text_)); }
  ChatAction no_issue_yet() const { return mention(fmt::format("@{} 暂未获取到开奖期号，请稍后再试。", name_)); }

 private:
  const ChatMessage& message_;
  const std::string name_;
  const std::string text_;
};

// What the checks before the store decide on, read at the message's
// arrival `now`. The lottery's state tells when the room's issue draws; the
// period began one interval of the state's lottery before its draw: the
// state was worked out with that interval, and the source may have been
// switched to a lottery of another interval since. How long the message was
// on its way is read on one clock at its arrival, so a chat clock that
// reads apart from ours moves nothing.
BetMessageFacts bet_message_facts(Database& db, const LotteryState& state, const LotterySource& source,
                                  const ChatMessage& message, const GameConfig& config, const BetArrival& now,
                                  bool dice) {
  BetMessageFacts facts;
  // A ban that cannot be read is no ban: the store still checks everything
  // that protects the ledger.
  const auto banned = store::is_bet_banned(db, config.room_wxid, message.sender);
  facts.banned = banned && *banned;
  facts.room_issue = config.current_issue;
  // The lock as it stood when the message reached the program.
  facts.lock_refuses = store::lock_refuses(db, config, now.at);
  facts.dice = dice;
  if (dice) return facts;
  facts.lottery_next = state.draw_issue;
  facts.lottery_newest = state.pre_draw_issue;
  facts.secs_to_draw = secs_until_draw(state, now.unix_secs, now.at);
  if (config.lock_before_sec > 0) facts.lock_lead = lock_lead_secs(db, source, config.lock_before_sec);
  facts.interval = state.frequency_sec > 0 ? state.frequency_sec : source.frequency_sec;
  if (message.send_time_ms > 0) {
    facts.away = now.on_the_way ? std::chrono::duration_cast<std::chrono::seconds>(*now.on_the_way).count()
                                : saturating_sub(now.unix_secs, message.send_time_ms / 1000);
  }
  return facts;
}

// The answers of a message refused before the store (`verdict` is not kOpen).
ChatActions gate_answer(const BetGateVerdict& verdict, const BetReplies& r, std::int64_t issue) {
  switch (verdict.gate) {
    case BetGate::kBanned:
      return {r.mention(fmt::format("@{} 你已被限制下注，如有疑问请联系管理。", r.name())),
              ChatAction::log("warn", fmt::format("已限制下注，拒绝：{} 「{}」", r.name(), r.text()))};
    case BetGate::kOpen:  // not refused: never asked
    case BetGate::kNoIssue:
      return {r.no_issue_yet()};
    case BetGate::kLocked:
      return {r.locked()};
    case BetGate::kDrawPassed:
      return {r.locked(), ChatAction::log("warn", fmt::format("开奖时间已过，下注已拒绝：{} 第{}期 已过{}秒", r.name(),
                                                              issue, verdict.secs))};
    case BetGate::kLockWindow:
      return {r.locked(), ChatAction::log("warn", fmt::format("封盘期下注已拒绝（本机时间判定）：{} 第{}期 距开奖{}秒",
                                                              r.name(), issue, verdict.secs))};
    case BetGate::kEarlierPeriod:
      return {r.mention(fmt::format("@{} 这条消息是上一期发出的，{}❌未计入本期", r.name(), r.text())),
              ChatAction::log("warn", fmt::format("跨期下注已拒绝：{} 「{}」发出于本期开始前 {} 秒（第{}期）", r.name(),
                                                  r.text(), verdict.secs, issue))};
  }
  return {r.no_issue_yet()};  // not reached: every gate has its case
}

// The answer of a bet text that is no bet the room takes (`read` is not
// kValid).
ChatActions form_answer(const ReadBet& read, const RoomGrammar& room, const BetReplies& r) {
  switch (read.form) {
    case BetForm::kOtherPlayKind:
      return {r.mention(fmt::format("@{} 本群玩【{}】，请发 {}，❌下注失败", r.name(), room.kind_name, room.example)),
              ChatAction::log("warn",
                              fmt::format("玩法不符拒绝：{} 「{}」（本群{}）", r.name(), r.text(), room.kind_name))};
    case BetForm::kTooLarge:
      // The store's limit text, with the amount as written (its head only,
      // when it would make the reply long).
      return {r.mention(
          fmt::format("@{} 投注 {} 超过最大限额 {}", r.name(), quoted_words(read.bet.too_large), kLargestAmount))};
    case BetForm::kDiceFormat:
      return {r.mention(fmt::format("@{} {}", r.name(), dice_bet_format_text()))};
    case BetForm::kNotMultiple:
      return {r.mention(fmt::format("@{} 下注金额必须是{}的倍数。{}", r.name(), bet_unit_text(), room.help))};
    case BetForm::kValid:  // not refused: never asked
    case BetForm::kBadFormat:
      break;
  }
  return {r.mention(fmt::format("@{} 下注格式不对，请按示例发送。{}", r.name(), room.help))};
}

// A placed bet gets no answer in the chat: the operator's log line and a
// page refresh.
ChatActions placed_answer(std::int64_t round_no, std::string_view name, std::string_view direction, double amount) {
  return {ChatAction::log("ok", fmt::format("第{}期下注：{} {}{:.0f}", round_no, name, direction, amount)),
          ChatAction::data_changed()};
}

}  // namespace

std::string dice_bet_format_text() {
  return fmt::format("下注格式不对（单100 / 100单，或末位点数定单双：1/3/5单、2/4/6双，金额须为 {} 的整数倍）",
                     bet_unit_text());
}

ChatActions TakenBet::not_stored(Database& db, const Error& why) const {
  const std::string bet = fmt::format("{} {}{:.0f}", name, direction, amount);
  // The store's own refusals (limits, format) tell the player what to change;
  // a failure of the store itself is the operator's to put right, and its
  // words mean nothing to players.
  if (!is_store_fault(why.kind())) {
    return {ChatAction::room_text(conversation_id, fmt::format("{} 失败：{}", bet, why.to_string()))};
  }
  ChatActions answer{ChatAction::room_text(conversation_id, fmt::format("{} 失败：{}", bet, kStoreFaultBetReason))};
  if (auto report = db.fault_report(why)) {
    answer.push_back(ChatAction::log("error", fmt::format("{} 失败: {}", bet, *report)));
  }
  return answer;
}

namespace {

// The answers of a bet message; `taken` is set when the store took the bet.
ChatActions decide_bet_message(Database& db, VoidStore& voids, const LotteryState& lottery_state,
                               const LotterySource& lottery_source, const ChatMessage& message,
                               const GameConfig& config, const BetArrival& now,
                               std::optional<TakenBet>& taken_bet) {
  const RoomGrammar room = room_grammar(db, message, config);
  const bool dice = room.grammar == BetGrammar::kDice;
  const BetReplies r(message);

  // A message delivered again (after a restart, say) stands for the bet it
  // was taken as, whatever the ban, the lock or the round are now: it gets
  // the answer of that bet, never a refusal. Asked only where the message
  // would be refused, so a new bet costs no extra look-up; the store knows
  // a repeat on its own.
  const BetGateVerdict gate =
      judge_bet_message(bet_message_facts(db, lottery_state, lottery_source, message, config, now, dice));
  if (gate.gate != BetGate::kOpen) {
    auto taken = store::find_taken_bet_message(db, config.room_wxid, message.sender, message.server_id, message.local_id);
    // Unreadable: the refusal, as the store would refuse too.
    if (!taken || !*taken) return gate_answer(gate, r, config.current_issue);
    return placed_answer((*taken)->round_no, r.name(), (*taken)->direction, (*taken)->amount);
  }

  const ReadBet read = read_room_bet(room.grammar, message.text);
  if (read.form != BetForm::kValid) return form_answer(read, room, r);
  const ParsedBet& bet = read.bet;

  auto placed = store::place_bet(db, config.room_wxid, message.sender, message.sender_name, bet.direction, bet.amount,
                                 config.current_issue, message.server_id, message.local_id, message.conversation_id,
                                 now.at);
  TakenBet taken{message.conversation_id, r.name(), std::string(bet.direction), bet.amount};
  if (placed) {
    taken_bet = std::move(taken);
    return placed_answer(placed->round_no, r.name(), bet.direction, bet.amount);
  }
  const Error why = placed.error();  // error() answers a copy
  const BetRefusal* refusal = why.detail<BetRefusal>();
  if (refusal == nullptr) return taken.not_stored(db, why);  // the store failed, no rule
  // Each refusal's reply, in one place. No default: a new refusal does not
  // compile until it has its own.
  switch (*refusal) {
    case BetRefusal::kClosed:
      voids.push(config.room_wxid, VoidedBet{r.name(), std::string(bet.direction), bet.amount});
      return {r.locked(),
              ChatAction::log("warn", fmt::format("封盘后落子作废：{} {}{:.0f}", r.name(), bet.direction, bet.amount))};
    case BetRefusal::kBalanceTooLow:
      return {ChatAction::log("warn", fmt::format("{} 余额不足，下注失败", r.name())),
              r.mention(fmt::format("@{} {}{:.0f} 分不够啦，下注失败❌，请联系管理员上分", r.name(), bet.direction,
                                    bet.amount))};
    case BetRefusal::kGameOff:
      // Switched off between routing and placing: say nothing, as for any
      // message in a room without a game.
      return {};
    case BetRefusal::kNoIssue:
    case BetRefusal::kBadDirection:
    case BetRefusal::kBadAmount:
    case BetRefusal::kInvalid:
    case BetRefusal::kNotUnit:
    case BetRefusal::kBelowMin:
    case BetRefusal::kAboveMax:
      // The store's words tell the player what to change.
      return taken.not_stored(db, why);
  }
  return taken.not_stored(db, why);  // not reached: every refusal has its case
}

}  // namespace

ChatActions bet_message_actions(Database& db, VoidStore& voids, const LotteryState& lottery_state,
                                const LotterySource& lottery_source, const ChatMessage& message,
                                const GameConfig& config, const BetArrival& now) {
  std::optional<TakenBet> taken;
  return decide_bet_message(db, voids, lottery_state, lottery_source, message, config, now, taken);
}

BetOutcome bet_message_outcome(Database& db, VoidStore& voids, const LotteryState& lottery_state,
                               const LotterySource& lottery_source, const ChatMessage& message,
                               const GameConfig& config, const BetArrival& now) {
  BetOutcome outcome;
  outcome.actions = decide_bet_message(db, voids, lottery_state, lottery_source, message, config, now, outcome.taken);
  return outcome;
}

std::int64_t bet_clock_now(const HandlerCtx& ctx) {
  return ctx.clock ? std::chrono::duration_cast<std::chrono::seconds>(ctx.clock->now().time_since_epoch()).count()
                   : now_ts();
}

}  // namespace zelk
