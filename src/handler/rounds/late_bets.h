#pragma once

#include <string>
#include <vector>

namespace zelk {

struct HandlerCtx;
struct VoidedStake;

// Tells the bets a settlement gave back because they reached the program
// after their draw (store::settle_drawn_round): a draw may come before the
// time it was expected at, and before the lock, and no bet may go on a
// known result. Each is then a late bet as one the store found locked:
// recorded in the context's VoidStore (listed to the room after the draw)
// with its operator line, and the page is told once that data changed.
void tell_voided_bets(const HandlerCtx& ctx, const std::string& room, const std::vector<VoidedStake>& voided);

}  // namespace zelk
