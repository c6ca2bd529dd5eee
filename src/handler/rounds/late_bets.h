#pragma once

#include <string>

namespace zelk {

struct HandlerCtx;
struct LotteryState;

// Gives back the bets of the newest drawn issue of `state` in the game of
// `room` that reached the program after the time the site wrote for that
// draw (drawn_at; the start of the second it names, since a bet within that
// second may have come after the result): a draw may come before the time it
// was expected at, and before the lock, and no bet may go on a known result. Each is then a late bet as
// one the store found locked: recorded in the context's VoidStore (listed to
// the room after the draw) with its operator line. A failure of the store is
// logged and leaves the bets as they are. Runs on the calling thread, under
// the store's mutex; call it before the round is settled.
void void_bets_after_draw(const HandlerCtx& ctx, const std::string& room, const LotteryState& state);

}  // namespace zelk
