#pragma once

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "handler/round_flow.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"

namespace zelk {

// The direction word of a draw: "" when it is no draw (is_drawn_code), else "单"
// when the first number is odd (a negative number counts as "双"), "双".
std::string draw_direction_word(const LotteryState& state);

// One turn of the round flow for the newest draw `state`, called by the
// lottery loop with the newest issue settled so far; answers the cursor
// after the turn. In order: stores the draw and sends "lottery:draw"; when
// the draw is newer than `settled_cursor` and has numbers (a blank or placeholder code is
// no draw), settles the rounds left open behind it (settle_missed_rounds),
// then settles every running game against it, announces each, opens the
// next issue ("🟢 开始下注🟢" in games that are on) and sends
// "data:changed"; last, on every call, the countdown and the lock
// (run_round_timing). Never fails: every failure is logged or ignored.
// Calls never overlap (the loop awaits each).
boost::asio::awaitable<std::int64_t> lottery_round_tick(RoundFlow flow, LotteryState state,
                                                        std::int64_t settled_cursor);

// The lottery loop's tick running lottery_round_tick with `flow`.
RoundTick make_round_tick(RoundFlow flow);

}  // namespace zelk
