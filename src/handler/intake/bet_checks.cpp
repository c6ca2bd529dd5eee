#include "handler/intake/bet_checks.h"

#include "handler/rounds/round_timing.h"
#include "util/saturating.h"

namespace zelk {

BetGateVerdict judge_bet_message(const BetMessageFacts& f) {
  if (f.banned) return {BetGate::kBanned};
  if (f.room_issue <= 0) return {BetGate::kNoIssue};
  if (f.lock_refuses) return {BetGate::kLocked};
  if (f.dice) return {BetGate::kOpen};
  // Until the lottery has answered once nobody knows whether the room's
  // issue is still open: after a restart it may have been drawn meanwhile.
  if (f.lottery_next <= 0) return {BetGate::kNoIssue};
  // The room's issue is drawn and the next one not open yet (its round is
  // being announced): a bet now would be on a known result.
  if (f.lottery_newest >= f.room_issue) return {BetGate::kLocked};
  if (f.lottery_next != f.room_issue) return {BetGate::kNoIssue};
  const std::int64_t s = f.secs_to_draw;
  if (!draw_takes_bets(s, f.lock_lead)) {
    if (s == kFarFutureSecs) return {BetGate::kNoIssue};
    if (s < 0) return {BetGate::kDrawPassed, -s};
    return {BetGate::kLockWindow, s};
  }
  if (f.away && f.interval > 0) {
    // Both on one clock, at the message's arrival: how long the period had
    // run, and how long the message had been on its way.
    const std::int64_t period_ran = saturating_sub(f.interval, s);
    if (*f.away > saturating_add(period_ran, kPeriodGraceSecs)) return {BetGate::kEarlierPeriod, *f.away - period_ran};
  }
  return {BetGate::kOpen};
}

ReadBet read_room_bet(BetGrammar grammar, std::string_view text) {
  ReadBet read;
  switch (grammar) {
    case BetGrammar::kMixed:
      read.bet = bet_direction_char(text);
      break;
    case BetGrammar::kDice:
      read.bet = scan_bet_text(text, true, false);
      break;
    case BetGrammar::kOddEven:
    case BetGrammar::kBigSmall: {
      const bool big_small = grammar == BetGrammar::kBigSmall;
      read.bet = scan_bet_text(text, false, big_small);
      if (read.bet.status != BetStatus::kValid && scan_bet_text(text, false, !big_small).status == BetStatus::kValid) {
        read.form = BetForm::kOtherPlayKind;
        return read;
      }
      break;
    }
  }
  switch (read.bet.status) {
    case BetStatus::kValid:
      read.form = BetForm::kValid;
      break;
    case BetStatus::kTooLarge:
      read.form = BetForm::kTooLarge;
      break;
    case BetStatus::kNotMultiple:
      read.form = grammar == BetGrammar::kDice ? BetForm::kDiceFormat : BetForm::kNotMultiple;
      break;
    case BetStatus::kBadFormat:
      read.form = grammar == BetGrammar::kDice ? BetForm::kDiceFormat : BetForm::kBadFormat;
      break;
  }
  return read;
}

}  // namespace zelk
