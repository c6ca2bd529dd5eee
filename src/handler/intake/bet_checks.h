#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "handler/intake/bet_grammar.h"

namespace zelk {

// The checks a bet message passes before its bet goes to the store, as
// decisions on plain facts; the bet handler reads the facts and words the
// answers. Pure functions: no store, no clock, no log.

// A message sent this many seconds before its period began still counts for
// it: the chat service's clock and ours need not agree to the second.
inline constexpr std::int64_t kPeriodGraceSecs = 5;

// What the room and the lottery say of a bet message when it reached the
// program.
struct BetMessageFacts {
  bool banned = false;             // the sender may not bet (a ban that cannot be read is none)
  std::int64_t room_issue = 0;     // the issue the room's game is on
  bool lock_refuses = false;       // the room's lock as it stood when the message arrived
  bool dice = false;               // a dice room, which has no lottery clock
  std::int64_t lottery_next = 0;   // the issue the lottery takes bets on (draw_issue; 0: no answer yet)
  std::int64_t lottery_newest = 0; // the newest issue it lists (pre_draw_issue)
  std::int64_t secs_to_draw = 0;   // until the draw of lottery_next (secs_until_draw; kFarFutureSecs: unknown)
  std::optional<std::int64_t> lock_lead;  // seconds before the draw the room locks; none without a lock
  std::int64_t interval = 0;             // the period's length in seconds; 0: unknown
  std::optional<std::int64_t> away;      // seconds the message was on its way; none without a send time
};

// Why a bet message is refused before the store, or kOpen.
enum class BetGate {
  kOpen,
  kBanned,
  kNoIssue,        // no issue yet, the lottery has not answered, or the issue's draw time cannot be told
  kLocked,         // the room's lock, or its issue drawn and the next not open yet
  kDrawPassed,     // the issue's draw time has passed (secs: how long ago)
  kLockWindow,     // inside the lock lead before the draw (secs: until the draw)
  kEarlierPeriod,  // sent before the issue's period began (secs: how long before)
};

struct BetGateVerdict {
  BetGate gate = BetGate::kOpen;
  std::int64_t secs = 0;

  friend bool operator==(const BetGateVerdict&, const BetGateVerdict&) = default;
};

// The first check the message fails, in order: the ban, no issue, the
// room's lock; in lottery rooms then the lottery's word (no answer yet, the
// room's issue drawn already, the lottery on another issue), its clock (from
// the lock lead before the draw time on, and in any case from the draw time
// on, the issue takes no bet until the next one opens, whether or not the
// automatic lock has come; a draw time that cannot be told is no issue), and
// the period the message was sent in: one that was on its way longer than
// the period had run, plus kPeriodGraceSecs, belongs to the period before.
BetGateVerdict judge_bet_message(const BetMessageFacts& facts);

// How a room reads bet texts: its play kind's grammar, or the dice room's.
enum class BetGrammar { kOddEven, kBigSmall, kMixed, kDice };

// What a bet text comes to in a room of `grammar`.
enum class BetForm {
  kValid,
  kOtherPlayKind,  // a valid bet of the other pair of an odd/even or big/small room
  kTooLarge,       // the amount past kLargestAmount (ParsedBet::too_large)
  kDiceFormat,     // no valid bet in a dice room, whatever was wrong
  kNotMultiple,    // no whole multiple of the bet unit
  kBadFormat,
};

struct ReadBet {
  BetForm form = BetForm::kBadFormat;
  ParsedBet bet;  // as the grammar read it
};

// `text` read with the grammar of its room (scan_bet_text, bet_direction_char).
ReadBet read_room_bet(BetGrammar grammar, std::string_view text);

}  // namespace zelk
