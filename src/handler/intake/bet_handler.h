#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/game_config.h"
#include "handler/chat_actions.h"
#include "handler/chat_message.h"
#include "util/error.h"

namespace zelk {

class Database;
class VoidStore;
struct HandlerCtx;
struct LotterySource;
struct LotteryState;

// A group message that looks like a bet, placed in the store or answered with
// why it was not. Checks, in order: ban, no issue, the room's lock, in lottery
// rooms the lottery's own clock (from the lock lead before the room's draw
// time on, the draw time itself passed or not known) and the period the
// message was sent in, the grammar of the room's play kind, and last the store's own
// checks (limits, balance, a lock that raced this message). A placed bet is
// not answered in the chat: one "ok" log line and "data:changed". A message
// the store took before (delivered again) gets that answer for the bet it
// was taken as, under its round, before any refusal.

// The help texts of the play kinds, and the one answer of dice rooms to any
// bad bet.
inline constexpr std::string_view kBetHelpOddEven = "下注格式:单100/双100。";
inline constexpr std::string_view kBetHelpBigSmall = "下注格式:大100/小100。";
inline constexpr std::string_view kBetHelpMixed = "下注格式:单100/双100/大100/小100。";
std::string dice_bet_format_text();  // the unit written by bet_unit_text()

// When a bet message reached the program (its arrival at the intake), which
// the lottery clock's tests and the lock judge it by: our wall clock's unix
// second names it; its moment on our monotonic clock, where known, orders it
// against the lock and the draw whatever the wall clock does; and how long it
// was on the way from its sender, as the chat clock's skew shows it (none:
// its send time read on our wall clock tells).
struct BetArrival {
  BetArrival(std::int64_t unix_secs) : unix_secs(unix_secs) {}  // a moment of the wall clock alone

  std::int64_t unix_secs = 0;
  std::optional<std::chrono::steady_clock::time_point> at{};
  std::optional<std::chrono::milliseconds> on_the_way{};
};

// What the bet of `message` against `config` (an enabled game) comes to, with
// the lottery's snapshots, judged at `now`, when the message reached the
// program.
// Places the bet, or records it in `voids` when the store finds the round
// locked; the answers and log lines are returned to be carried out. Its
// store calls run on the calling thread, each under the store's mutex (or
// inside the caller's batch).
ChatActions bet_message_actions(Database& db, VoidStore& voids, const LotteryState& lottery_state,
                                const LotterySource& lottery_source, const ChatMessage& message,
                                const GameConfig& config, const BetArrival& now);

// What players read, in the plain failure line, of a bet the store itself
// failed to keep (a full disk, say): the store's words are the operator's.
inline constexpr std::string_view kStoreFaultBetReason = "请稍后再试";

// A bet the store took inside a transaction that is not committed yet.
struct TakenBet {
  std::string conversation_id;
  std::string name;  // as the answers show the sender
  std::string direction;
  double amount = 0;

  // Its answer when the transaction does not commit, the one of a bet the
  // store failed to take for `why`: the plain failure line "{name}
  // {direction}{amount} 失败：{reason}" in the group, the reason being the
  // store's refusal, or kStoreFaultBetReason for a failure of the store
  // itself, which also gets the operator's line of `db`'s fault_report (once
  // per stretch).
  ChatActions not_stored(Database& db, const Error& why) const;
};

// bet_message_actions, telling also which bet the store took.
struct BetOutcome {
  ChatActions actions;
  std::optional<TakenBet> taken;
};
BetOutcome bet_message_outcome(Database& db, VoidStore& voids, const LotteryState& lottery_state,
                               const LotterySource& lottery_source, const ChatMessage& message,
                               const GameConfig& config, const BetArrival& now);

// The clock of bet handling: the context's clock when it has one, else the
// system's, in unix seconds.
std::int64_t bet_clock_now(const HandlerCtx& ctx);

}  // namespace zelk
