/*
 * Decides a turn's plan by ordered checks: nothing believed, went back, empty, else hand on.
 */
#include "lottery/turn_plan.h"

#include "util/saturating.h"

namespace zelk {

TurnPlan plan_turn(const TurnFacts& f) {
  TurnPlan plan;
  if ((!f.newest && f.doubted) || (!f.head_believed && !f.anchor)) return plan;
  if (f.same_lottery && f.newest && *f.newest < f.settled_cursor) {
    plan.use = TurnUse::kWentBack;
    return plan;
  }
  if (!f.newest) {
    plan.use = TurnUse::kEmpty;
    return plan;
  }
  plan.use = TurnUse::kHandOn;
  plan.new_draw = f.newest_drawn && (!f.anchor || *f.newest_drawn > *f.anchor);
  // Anchor 41, newest drawn 42, close turns: fresh; saturating_add keeps a maximal anchor from
  // wrapping.
  plan.fresh = plan.new_draw && f.anchor && *f.newest_drawn == saturating_add(*f.anchor, 1) && f.turns_close;
  return plan;
}

}  // namespace zelk
