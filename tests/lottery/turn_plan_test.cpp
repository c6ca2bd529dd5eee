/*
 * Tests plan_turn, which takes the facts about one answer (its newest and newest drawn issue,
 * whether that head is believed, the anchor, the settled cursor, whether the lottery is the same
 * and the turns close) and returns a use plus new_draw and fresh flags. One table test starts
 * every row from the same baseline facts, applies the row's change, then compares all three
 * outputs. use_word turns the use into text so a failed comparison prints readable names.
 */
#include "lottery/turn_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelk {
namespace {

std::string use_word(TurnUse use) {
  switch (use) {
    case TurnUse::kHandOn:
      return "hand on";
    case TurnUse::kNothing:
      return "nothing";
    case TurnUse::kWentBack:
      return "went back";
    case TurnUse::kEmpty:
      return "empty";
  }
  // Reached only for a use value outside the four named cases, so such a value prints as "?".
  return "?";
}

// Every row starts from an answer whose newest issue 500 is drawn and
// believed, after the anchor 499 and the cursor 499 of the same lottery,
// the turn before close by; each changes what it names.
TEST(TurnPlanTest, AnAnswerIsHandedOnOnlyWhenSomethingNewEnoughIsBelieved) {
  // change is a plain function pointer, so each row's lambda must capture nothing; new_draw and
  // fresh default to false, so a row giving only the use expects both flags off.
  struct Case {
    const char* name;
    void (*change)(TurnFacts&);
    TurnUse use;
    bool new_draw = false;
    bool fresh = false;
  };
  const std::vector<Case> cases = {
      {"the draw after the anchor, seen soon", [](TurnFacts&) {}, TurnUse::kHandOn, true, true},
      {"the draw after the anchor, the turn before long ago", [](TurnFacts& f) { f.turns_close = false; },
       TurnUse::kHandOn, true},
      {"two issues past the anchor",
       [](TurnFacts& f) {
         f.newest = 501;
         f.newest_drawn = 501;
       },
       TurnUse::kHandOn, true},
      {"the anchor's own draw again",
       [](TurnFacts& f) {
         // Equal to the anchor 499, the row is still handed on, but the table expects new_draw to
         // stay false.
         f.newest = 499;
         f.newest_drawn = 499;
       },
       TurnUse::kHandOn},
      {"a placeholder after the anchor", [](TurnFacts& f) { f.newest_drawn = 499; }, TurnUse::kHandOn},
      {"the first answer since the start",
       [](TurnFacts& f) {
         // With no anchor and cursor 0, issue 500 counts as new; turns_close stays true, so fresh
         // is expected too.
         f.anchor.reset();
         f.settled_cursor = 0;
       },
       TurnUse::kHandOn, true},
      {"the first answer, its newest draw not believed",
       [](TurnFacts& f) {
         f.anchor.reset();
         f.head_believed = false;
         f.newest = 498;
         f.newest_drawn = 498;
       },
       TurnUse::kNothing},
      {"its newest draw not believed, an anchor held",
       [](TurnFacts& f) {
         f.head_believed = false;
         f.doubted = true;
         f.newest = 499;
         f.newest_drawn = 499;
       },
       TurnUse::kHandOn},
      {"every issue left out",
       [](TurnFacts& f) {
         f.newest.reset();
         f.newest_drawn.reset();
         f.doubted = true;
       },
       TurnUse::kNothing},
      {"behind the settled cursor",
       [](TurnFacts& f) {
         f.newest = 498;
         f.newest_drawn = 498;
       },
       TurnUse::kWentBack},
      {"lower issues of another lottery",
       [](TurnFacts& f) {
         // Issue 10 sits below the cursor 499, yet the table expects it handed on as new because
         // the lottery differs.
         f.same_lottery = false;
         f.anchor.reset();
         f.newest = 10;
         f.newest_drawn = 10;
       },
       TurnUse::kHandOn, true},
      {"an empty answer",
       [](TurnFacts& f) {
         f.newest.reset();
         f.newest_drawn.reset();
       },
       TurnUse::kEmpty},
      {"an empty answer before any draw was believed",
       [](TurnFacts& f) {
         f.newest.reset();
         f.newest_drawn.reset();
         f.anchor.reset();
       },
       TurnUse::kEmpty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for every row, so one row's change never carries into the next.
    TurnFacts facts{.newest = 500,
                    .newest_drawn = 500,
                    .doubted = false,
                    .head_believed = true,
                    .anchor = 499,
                    .same_lottery = true,
                    .settled_cursor = 499,
                    .turns_close = true};
    c.change(facts);
    const TurnPlan plan = plan_turn(facts);
    EXPECT_EQ(use_word(plan.use), use_word(c.use));
    EXPECT_EQ(plan.new_draw, c.new_draw);
    EXPECT_EQ(plan.fresh, c.fresh);
  }
}

}  // namespace
}  // namespace zelk
