#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/settlement.h"
#include "game/round_rules.h"

namespace zelk {

// The grammars of a bet text ("单100", "100大", in dice rooms also "100-3").
// Pure functions: no state, no store, no log. The store checks direction and
// multiple of the bet unit again on its own when the bet is placed.

enum class BetStatus {
  kValid,
  kBadFormat,
  kNotMultiple,  // well formed, but the amount is no whole multiple of kBetUnit
  kTooLarge,     // well formed, but the amount is past kLargestAmount (game/round_rules.h)
};

// `ParsedBet::direction` always views one of the direction words kDirOdd,
// kDirEven, kDirBig, kDirSmall (game/round_rules.h), so it stays valid for the
// life of the program.
struct ParsedBet {
  BetStatus status = BetStatus::kBadFormat;
  double amount = 0;           // set only when valid: a whole number, exactly the one written
  std::string_view direction;  // set only when valid; one of the kDir* words
  std::string too_large;       // set only when too large: the digits as written, leading zeros dropped

  friend bool operator==(const ParsedBet&, const ParsedBet&) = default;
};

// `text` without any Unicode white-space character, wherever it stands.
std::string strip_whitespace(std::string_view text);

// Only the ASCII digits of `text`, in their order (full-width digits are not
// digits here).
std::string keep_ascii_digits(std::string_view text);

// The bet words of `text`, in their order, repeats included (views of the
// kDir* constants).
std::vector<std::string_view> keep_bet_words(std::string_view text);

// The amount when `stripped` is a bet on `word`: nothing but `word` and ASCII
// digits, `word` exactly once and at the beginning or the end (so the digits
// are one run), reading as a whole amount above 0 (read_written_amount, which
// also tells an amount past the largest).
std::optional<WrittenAmount> parse_word_bet(std::string_view stripped, std::string_view word);

// The word grammar of one play kind: odd/even ("单"/"双") or, with
// `big_small`, big/small ("大"/"小"). A text holding both words of the kind is
// badly formed. `stripped` must already be without white space.
ParsedBet parse_word_pair_bet(std::string_view stripped, bool big_small);

// One text, one amount: in every grammar white space between two digits makes
// the text badly formed ("单100 200"), white space elsewhere is ignored.

// A message text as received, read with the word grammar of its kind; with
// `dice` first with the digit form "{amount}{+-./}{face}" (the parity of the
// die face decides odd or even) and always with the odd/even words, whatever
// `big_small` says.
ParsedBet scan_bet_text(std::string_view text, bool dice, bool big_small);

// A message text as received, read with the mixed grammar: exactly one of the
// four bet words, at the beginning or the end, and ASCII digits otherwise.
ParsedBet bet_direction_char(std::string_view text);

// Whether a message text as received has the shape of a bet whatever the
// script it is written in: without its white space it begins with a bet word,
// or with "單" or "雙" (odd and even in traditional script; "大" and "小" are
// the same in both), and goes on with digits only, at least one, each ASCII,
// full-width ("５０") or a Chinese numeral ("五十", "一百", "〇"). The
// grammars read those of another script as badly formed; this lets them be
// answered so, not ignored. "大一点" or "小三来了" are chat, not bets.
bool is_bet_in_any_script(std::string_view text);

}  // namespace zelk
