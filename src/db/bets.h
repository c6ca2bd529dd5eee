#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zelk {

class Database;
class Locked;
struct GameConfig;  // db/game_config.h

// One open bet: the stake of one player on one direction in one round of a
// game room, from one source room (a row of `game_bets`). Every bet message
// of the same player, direction and source room in the round is merged into
// it. It lives until the round is settled or cleared.
struct GameBet {
  std::int64_t id = 0;
  std::string room_wxid;  // the game's room, whatever room the bets came from
  std::int64_t round_no = 0;
  std::string player_wxid;
  std::string player_name;  // given with the latest message merged in
  std::string direction;    // "单", "双", "大" or "小"
  double amount = 0;        // the row's total stake
  std::string source_room;  // the room the messages were posted in
  std::int64_t create_time = 0;  // unix seconds of the latest message merged in

  friend bool operator==(const GameBet&, const GameBet&) = default;
};

// The current round of one active game room, summed for the admins' private
// report. Shills' bets are left out of every figure. Not stored, not sent to
// the page.
struct LiveBetSummary {
  std::string room_wxid;
  std::string room_name;
  std::string mode;  // "dice" or "lottery", from the room id
  double dan_total = 0;
  double shuang_total = 0;
  double big_total = 0;
  double small_total = 0;
  double total_bet = 0;
  double dan_shuang_diff = 0;  // |dan_total - shuang_total|
  double hedge_rake = 0;       // the rake the matched stakes of both pairs would bring
  std::int64_t bet_count = 0;  // open-bet rows, not messages

  friend bool operator==(const LiveBetSummary&, const LiveBetSummary&) = default;
};

// Why store::place_bet refused a bet: the rule it broke, in the order the
// checks run, each with its words. Every refusal is of kind kRefused and
// carries its reason as its detail (Error::detail<BetRefusal>), which is what
// callers that word their own replies decide on. The players' reply to each
// is the switch in handler/intake/bet_handler.cpp, which has no default: a
// refusal added here does not compile until it has its reply.
enum class BetRefusal : std::uint8_t {
  kGameOff,        // kBetGameOff
  kNoIssue,        // kBetNoIssue
  kClosed,         // kBetClosed: locked, or the round already settled
  kBadDirection,   // kBetBadDirection
  kBadAmount,      // kBetBadAmount
  kInvalid,        // kBetInvalid
  kNotUnit,        // bet_not_unit_text()
  kBelowMin,       // "投注 {} 低于最小限额 {}"
  kAboveMax,       // "投注 {} 超过最大限额 {}"
  kBalanceTooLow,  // "余额不足：当前 {}，本次需 {}"
};

// Their texts, which place_bet's refusals carry unchanged.
inline constexpr const char* kBetGameOff = "本群游戏未开启";
inline constexpr const char* kBetNoIssue = "暂未获取到开奖期号，请稍后再试";
inline constexpr const char* kBetClosed = "本期已封盘";
inline constexpr const char* kBetBadDirection = "投注方向无效";
// The stake, or what a win of it would pay, is not a finite number.
inline constexpr const char* kBetBadAmount = "投注金额无效";
inline constexpr const char* kBetInvalid = "投注无效";
// "下注金额须为 50 的整数倍", the unit written by bet_unit_text().
std::string bet_not_unit_text();
// "投注 {} 低于最小限额 {}", "投注 {} 超过最大限额 {}" and
// "余额不足：当前 {}，本次需 {}" carry whole-number figures.

// The rules of a bet, in the order place_bet applies them, on plain data:
// each gives the refusal of the first rule broken, or none.

// The room's game is off, has no issue yet, or is locked.
std::optional<Error> room_bet_refusal(const GameConfig& config, std::int64_t round_no);
// The direction is none of the four; the stake, or what a win of it would
// pay, is not finite; it is not above 0 or the player is unknown; it is no
// multiple of kBetUnit; it lies outside the room's limits.
std::optional<Error> stake_refusal(const GameConfig& config, std::string_view direction, double amount,
                                   bool player_known);
// A debit of `amount` from a balance of `score`.
std::optional<Error> balance_refusal(double amount, double score);
// True when a win of `stake` in the room pays a finite number of points
// (db/bet_figures.h `payable`): a stake that could never be paid would stop
// its round's settlement, so a merged stake is checked again.
bool payout_is_finite(const GameConfig& config, double stake);

// A bet message place_bet took: the round it was taken for and its own stake.
struct TakenBetMessage {
  std::int64_t round_no = 0;
  std::string direction;
  double amount = 0;  // the stake of this one message

  friend bool operator==(const TakenBetMessage&, const TakenBetMessage&) = default;
};

// How long the record of a taken bet message outlives its round's
// settlement: longer than a delivery stays fresh in the intake (five
// minutes from its sending, with room for the chat service's clock to lag
// ours), so that a repeat that can still arrive is still recognised.
inline constexpr std::chrono::seconds kTakenMessageKeep{600};

// The open bets of one round given back to their players.
struct RoundRefund {
  std::int64_t round_no = 0;
  double amount = 0;  // the stakes given back, summed

  friend bool operator==(const RoundRefund&, const RoundRefund&) = default;
};

// The page's form: the fields in declaration order.
void to_json(nlohmann::ordered_json& j, const GameBet& bet);

// A moment on the program's monotonic clock: when a bet reached the program,
// when betting closed, when a draw came out. Never stored in the file.
using BetMoment = std::chrono::steady_clock::time_point;

// A bet message given back because it reached the program after its round's
// draw (store::void_bets_arrived_after).
struct VoidedStake {
  std::string player_wxid;
  std::string player_name;  // as placed
  std::string direction;
  double amount = 0;  // the stake of that one message

  friend bool operator==(const VoidedStake&, const VoidedStake&) = default;
};

// Internal steps, run inside the caller's hold (they never take the mutex).
// Room ids are trimmed here.

// Remembers that betting in `room_wxid` closed at `at` on `issue` (none:
// forgets when it closed, so its stored lock refuses every bet again). Kept
// in memory beside the store: a lock another run set is not known. Only
// moments no later than the lock's real one are ever kept, so a bet taken by
// them never came after it.
void note_lock_moment_locked(Locked& locked, std::string_view room_wxid, std::int64_t issue,
                             std::optional<BetMoment> at);
// Whether the stored lock of `config` refuses a bet that reached the program
// at `arrived` (none: unknown): it does once set, unless it is known to have
// closed the room's current issue after that moment.
bool lock_refuses_locked(Locked& locked, const GameConfig& config, std::optional<BetMoment> arrived);

// The open bets of one round, oldest message first (equal times in id
// order): the order in which a round is settled and listed.
[[nodiscard]] Result<std::vector<GameBet>> round_bets_locked(Locked& locked, std::string_view room_wxid,
                                                             std::int64_t round_no);

// The bet message of the player taken in the room under `msg_id` or
// `new_msg_id` (both trimmed; an empty one matches nothing), or none.
[[nodiscard]] Result<std::optional<TakenBetMessage>> taken_bet_message_locked(Locked& locked,
                                                                              const std::string& room,
                                                                              const std::string& player,
                                                                              const std::string& msg_id,
                                                                              const std::string& new_msg_id);

// Gives back every bet message of `round_no` in the game's room that
// reached the program after `drawn`, as store::void_bets_arrived_after does,
// inside the caller's transaction; only a stake still open is given back (a
// round settled already has none). Forgets no moment: a rollback would lose
// them, so the caller forgets them once its transaction is stored.
[[nodiscard]] Result<std::vector<VoidedStake>> void_bets_arrived_after_locked(Locked& locked,
                                                                              std::string_view room_wxid,
                                                                              std::int64_t round_no, BetMoment drawn,
                                                                              std::int64_t now);
// Forgets when the bet messages of `round_no` in the room, and of every
// round before it, reached the program.
void forget_bet_moments_locked(Locked& locked, std::string_view room_wxid, std::int64_t round_no);

// Gives every open bet of the round back to its player's row in the game's
// room (one refund and one push of the shared figures per row, stamped
// `now`; a row deleted meanwhile is made again through ensure_player_locked),
// removes the open bets and marks the round's bet entries cancelled, so a
// message already taken still counts as taken. Answers the total
// refunded (0 without bets). Run it inside a transaction: on a failure part
// of the refunds would otherwise stay.
[[nodiscard]] Result<double> refund_round_bets_locked(Locked& locked, std::string_view room_wxid,
                                                      std::int64_t round_no, std::int64_t now);

namespace store {

// ---- Bets: placement, open bets, live summaries, bet records ----
//
// Room and player ids are trimmed before use. Stakes leave the balance when
// a bet is placed; clearing refunds them; settlement credits winners.

// Takes one chat bet for `round_no` of the game's room `room_wxid`, posted
// in `source_room` (blank: the game's room). The configuration, the lock,
// the limits, the balance and every write run in one transaction under one
// hold, so two bets of one player arriving at once from linked rooms can
// never together spend more than his balance. A refusal is the error text
// (see kBet* in db/bets.h) and stores nothing. The stake is merged into his
// open bet of that direction and source room and debited from the balance
// he shares across rooms of the game's kind. A message of his already
// taken in the room (same non-empty `msg_id` or `new_msg_id`, in any round
// whose record is kept: see kTakenMessageKeep) is known before any check:
// it answers the open bet it went into, under the round it was taken for,
// unchanged (id 0 and amount 0 when it has been settled or given back
// since) and debits nothing, whatever the balance, the lock or the issue
// are now. Answers the open bet with its new total and the trimmed name
// given here. A bet that reached the program at `arrived` is judged by the
// lock as it stood then (lock_refuses_locked), and that moment is kept with
// the bet for void_bets_arrived_after.
[[nodiscard]] Result<GameBet> place_bet(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                        std::string_view player_name, std::string_view direction, double amount,
                                        std::int64_t round_no, std::string_view msg_id,
                                        std::string_view new_msg_id, std::string_view source_room,
                                        std::optional<BetMoment> arrived = std::nullopt);
// Whether the room's stored lock refuses a bet that reached the program at
// `arrived`, as place_bet judges it; `config` is the room's configuration as
// the caller read it.
bool lock_refuses(Database& db, const GameConfig& config, std::optional<BetMoment> arrived);
// Gives back, in one transaction, every bet message of `round_no` in the
// game's room that reached the program after `drawn` (as place_bet was told;
// a message taken without its moment, or by another run, is not known): its
// stake leaves its open bet (removed once empty) and returns to the player's
// balance (stamped `now`), and its entry is marked cancelled, so it still
// counts as taken; a message whose stake is no longer open (settled
// already) is left as it is. Answers them in the order they arrived.
// Forgets the moments of the round and of every round before it.
[[nodiscard]] Result<std::vector<VoidedStake>> void_bets_arrived_after(Database& db, std::string_view room_wxid,
                                                                       std::int64_t round_no, BetMoment drawn,
                                                                       std::int64_t now);
// The bet message of the player that place_bet took in the room under one
// of these ids (each trimmed; empty ids match nothing), or none: what a
// repeated delivery stands for, whatever the round is now.
[[nodiscard]] Result<std::optional<TakenBetMessage>> find_taken_bet_message(Database& db, std::string_view room_wxid,
                                                                            std::string_view player_wxid,
                                                                            std::string_view msg_id,
                                                                            std::string_view new_msg_id);
// The open bets of one round, oldest message first.
[[nodiscard]] Result<std::vector<GameBet>> round_bets(Database& db, std::string_view room_wxid, std::int64_t round_no);
// The open bets of the room's current issue (creating its configuration
// when missing).
[[nodiscard]] Result<std::vector<GameBet>> current_round_bets(Database& db, std::string_view room_wxid);
// Refunds and removes every open bet of the room's current issue, in one
// transaction; the issue stays current. Answers the total refunded.
[[nodiscard]] Result<double> clear_current_bets(Database& db, std::string_view room_wxid);
// The current round of every active game room, in active_game_rooms order,
// shills left out. A listed room without a configuration fails the call.
[[nodiscard]] Result<std::vector<LiveBetSummary>> live_bet_summaries(Database& db);

}  // namespace store

}  // namespace zelk
