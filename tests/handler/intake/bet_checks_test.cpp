/*
 * Tests two parts of how a bet message is judged: judge_bet_message, which takes a BetMessageFacts
 * and returns the first gate the message fails, and read_room_bet, which reads a bet text by the
 * grammar of its room. The first test starts every row from one baseline of facts and changes only
 * what the row names. Each row pins both the gate and the seconds the verdict carries. The second
 * test maps a grammar and a text to a BetForm, including the refusals that differ from room to
 * room.
 */
#include "handler/intake/bet_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handler/rounds/round_timing.h"

namespace zelk {
namespace {

// Every row starts from a lottery room on issue 501, unlocked, the lottery
// on 501 after the draw of 500, 100 s before the draw with a 40 s lock lead,
// a period of 180 s and a message 1 s on its way; each changes what it names.
TEST(BetChecksTest, AMessageIsRefusedForTheFirstCheckItFails) {
  // Each row names itself for SCOPED_TRACE, changes the baseline facts in place and gives the
  // verdict expected; rows with no seconds leave secs at its default.
  struct Case {
    const char* name;
    void (*change)(BetMessageFacts&);
    BetGateVerdict verdict;
  };
  // Row order does not matter, since each row starts from a fresh baseline; the rows pin the order
  // of the checks instead, for example a ban before the lock and the lock before the lottery's
  // answer.
  const std::vector<Case> cases = {
      {"an open issue", [](BetMessageFacts&) {}, {BetGate::kOpen}},
      {"a banned sender", [](BetMessageFacts& f) { f.banned = true; }, {BetGate::kBanned}},
      {"a banned sender in a locked room",
       [](BetMessageFacts& f) {
         // Banned and locked together still yields kBanned, so the ban is checked before the lock.
         f.banned = true;
         f.lock_refuses = true;
       },
       {BetGate::kBanned}},
      {"a game without an issue", [](BetMessageFacts& f) { f.room_issue = 0; }, {BetGate::kNoIssue}},
      {"the room's lock", [](BetMessageFacts& f) { f.lock_refuses = true; }, {BetGate::kLocked}},
      {"the room's lock before the lottery answered",
       [](BetMessageFacts& f) {
         // With lottery_next at 0 alone the verdict is kNoIssue, but the lock is checked first and
         // wins here.
         f.lock_refuses = true;
         f.lottery_next = 0;
       },
       {BetGate::kLocked}},
      {"a dice room has no lottery clock",
       [](BetMessageFacts& f) {
         // A dice room passes with no lottery answer and a draw 30 s past, so none of the lottery
         // clock checks apply to it.
         f.dice = true;
         f.lottery_next = 0;
         f.secs_to_draw = -30;
       },
       {BetGate::kOpen}},
      {"a dice room's lock",
       [](BetMessageFacts& f) {
         f.dice = true;
         f.lock_refuses = true;
       },
       {BetGate::kLocked}},
      {"the lottery has not answered yet", [](BetMessageFacts& f) { f.lottery_next = 0; }, {BetGate::kNoIssue}},
      {"the room's issue drawn, the next not open yet",
       [](BetMessageFacts& f) {
         // The newest drawn issue equals the room's 501, so the room's round already has a result:
         // kLocked, not kNoIssue.
         f.lottery_newest = 501;
         f.lottery_next = 502;
       },
       {BetGate::kLocked}},
      {"the lottery on another issue", [](BetMessageFacts& f) { f.lottery_next = 503; }, {BetGate::kNoIssue}},
      {"a draw time that cannot be told", [](BetMessageFacts& f) { f.secs_to_draw = kFarFutureSecs; },
       {BetGate::kNoIssue}},
      {"the draw time passed", [](BetMessageFacts& f) { f.secs_to_draw = -3; }, {BetGate::kDrawPassed, 3}},
      {"the draw time passed in a room without a lock",
       [](BetMessageFacts& f) {
         // The passed draw is refused even with no lock lead; the seconds reported are the draw
         // time's distance in the past, 3 for secs_to_draw −3.
         f.secs_to_draw = -3;
         f.lock_lead.reset();
       },
       {BetGate::kDrawPassed, 3}},
      {"at the lock lead", [](BetMessageFacts& f) { f.secs_to_draw = 40; }, {BetGate::kLockWindow, 40}},
      {"a second before the lock lead", [](BetMessageFacts& f) { f.secs_to_draw = 41; }, {BetGate::kOpen}},
      {"inside the lead of a room without a lock",
       [](BetMessageFacts& f) {
         // With no lock lead, 5 s before the draw is not a lock window, so the bet is open.
         f.secs_to_draw = 5;
         f.lock_lead.reset();
       },
       {BetGate::kOpen}},
      // The period has run 80 s; the grace is 5 s.
      {"sent just inside the grace", [](BetMessageFacts& f) { f.away = 85; }, {BetGate::kOpen}},
      {"sent before the period began", [](BetMessageFacts& f) { f.away = 86; }, {BetGate::kEarlierPeriod, 6}},
      {"no send time", [](BetMessageFacts& f) { f.away.reset(); }, {BetGate::kOpen}},
      {"a period of unknown length",
       [](BetMessageFacts& f) {
         // An interval of 0 gives no period start to compare with, so even a message 1000 s on its
         // way is taken.
         f.interval = 0;
         f.away = 1000;
       },
       {BetGate::kOpen}},
      {"the clock before the period",
       [](BetMessageFacts& f) {
         // At 20 s to the draw the 40 s lead refuses first, with 20, although away 1000 would also
         // fail the period check: the lock window comes before the period.
         f.secs_to_draw = 20;
         f.away = 1000;
       },
       {BetGate::kLockWindow, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Baseline: with 100 s to a draw every 180 s, the period began 80 s ago, so the grace rows use
    // away 85 (5 s before it, taken) and 86 (6 s before, refused with 6).
    BetMessageFacts facts{.room_issue = 501,
                          .lottery_next = 501,
                          .lottery_newest = 500,
                          .secs_to_draw = 100,
                          .lock_lead = 40,
                          .interval = 180,
                          .away = 1};
    c.change(facts);
    const BetGateVerdict got = judge_bet_message(facts);
    // Gates are cast to int so that a failure prints as a number.
    EXPECT_EQ(static_cast<int>(got.gate), static_cast<int>(c.verdict.gate));
    EXPECT_EQ(got.secs, c.verdict.secs);
  }
}

TEST(BetChecksTest, ABetTextIsReadWithTheGrammarOfItsRoom) {
  struct Case {
    BetGrammar grammar;
    std::string text;
    BetForm form;
  };
  // Twenty nines lie past the largest amount, so every grammar reports kTooLarge for this text.
  const std::string too_large = "单" + std::string(20, '9');
  // Unlike the grammar's own scan, where a dice room reports 单120 as not a multiple, read_room_bet
  // reports any bad dice text, word or digit form, as kDiceFormat. The exception is an amount past
  // the largest, which stays kTooLarge.
  const std::vector<Case> cases = {
      {BetGrammar::kOddEven, "单100", BetForm::kValid},
      {BetGrammar::kOddEven, "大100", BetForm::kOtherPlayKind},
      {BetGrammar::kOddEven, "单120", BetForm::kNotMultiple},
      {BetGrammar::kOddEven, "单", BetForm::kBadFormat},
      {BetGrammar::kOddEven, too_large, BetForm::kTooLarge},
      {BetGrammar::kBigSmall, "小100", BetForm::kValid},
      {BetGrammar::kBigSmall, "双100", BetForm::kOtherPlayKind},
      {BetGrammar::kBigSmall, "小120", BetForm::kNotMultiple},
      // A text of the other pair that is no valid bet there either is read
      // as the room's own grammar reads it.
      {BetGrammar::kBigSmall, "双120", BetForm::kBadFormat},
      {BetGrammar::kMixed, "大100", BetForm::kValid},
      {BetGrammar::kMixed, "单100", BetForm::kValid},
      {BetGrammar::kMixed, "100", BetForm::kBadFormat},
      {BetGrammar::kDice, "100-3", BetForm::kValid},
      {BetGrammar::kDice, "单100", BetForm::kValid},
      {BetGrammar::kDice, "单120", BetForm::kDiceFormat},
      {BetGrammar::kDice, "大100", BetForm::kDiceFormat},
      {BetGrammar::kDice, too_large, BetForm::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text traces each row; the forms are compared as int so that a mismatch prints.
    EXPECT_EQ(static_cast<int>(read_room_bet(c.grammar, c.text).form), static_cast<int>(c.form));
  }
}

}  // namespace
}  // namespace zelk
