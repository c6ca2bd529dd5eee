#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/rounds/round_flow.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"

namespace zelk {

// What one tick knows of one room's game, for plan_room_tick.
struct RoomTickFacts {
  std::int64_t room_issue = 0;   // the game's current_issue as stored
  bool room_locked = false;      // the game's lock as stored
  std::int64_t newest = 0;       // the newest issue the lottery lists (pre_draw_issue)
  std::int64_t next = 0;         // the issue after it, on which bets go (draw_issue)
  bool drawn = false;            // the newest issue has its numbers (else it is a placeholder)
  bool unsettled = false;        // the newest issue is past the settled cursor
  bool resumed = false;          // no draw handled since the program started (cursor 0)
  bool game_on = false;          // the game's own switch
  bool next_takes_bets = false;  // the next issue's lock window has not come yet
  bool next_time_known = false;  // the next issue's draw time can be told (the site's clock vouches for it)
};

// What the tick does for that room.
struct RoomTickPlan {
  bool settle = false;        // settle the room's round of the newest draw and announce a settled round
  bool tell_draw = false;     // announce the draw when that round had no bets now
  bool open_next = false;     // every game room to `next`, unlocked (unless shut_next)
  bool shut_next = false;     // with open_next: locked instead, without a word (its time cannot be told)
  bool tell_opening = false;  // the opening, kBettingOpens

  friend bool operator==(const RoomTickPlan&, const RoomTickPlan&) = default;
};

// The round flow's decision for one room, from the issue its game is on.
// A game already on the next issue was opened before (ahead of a draw that
// came as a placeholder first, or by the run before a restart): it is not
// opened again and its lock stays as it is. A placeholder for the issue a
// game is on (or one before it) opens the next issue at once, since no bet
// can go on the issue being drawn; that draw is settled when its numbers
// come. After a restart a draw that settles nothing (the run before may
// have settled it) is told, and so is the opening of a game already on the
// next issue: the run before may have been stopped before it told them; what
// each group did hear of them is left out (told_before), so that each part
// goes out once. An opening the next issue's clock refuses bets for
// (draw_takes_bets) is not announced. A next issue whose draw time cannot be
// told never opens: its rooms go to it locked, so that it is neither locked
// again with a banner nor listed, and an opening after a restart finds it
// locked and is not told.
RoomTickPlan plan_room_tick(const RoomTickFacts& facts);

// A settlement the store refused (a full disk), to be tried again: the
// draw it settles against.
struct PendingSettlement {
  std::string room_name;
  std::int64_t issue = 0;
  std::int64_t number = 0;
  std::string code;
  std::string draw_time;
  bool sum_mode = false;
  // When the draw came out on our monotonic clock (drawn_at), so that the
  // bets that reached the program after it are given back on every try;
  // none: not known.
  std::optional<std::chrono::steady_clock::time_point> drawn{};
};

// The settlements of the ticks so far that wait to be tried again, by room.
// Only the lottery loop's task touches it, one tick after the other.
struct FailedSettlements {
  std::map<std::string, PendingSettlement, std::less<>> rooms;
};

// One turn of the round flow for the newest draw `state` of the lottery of
// `source` (the one the loop asked), called by the lottery loop with the
// newest issue settled so far; answers the cursor after the turn. Nothing at
// all when the lottery client has been switched to another lottery since,
// and no countdown when that happened during the turn. In order: stores the
// draw under the lottery of `source` and sends "lottery:draw"; when
// the draw is newer than `settled_cursor` and has numbers (a blank or
// placeholder code is no draw), settles the rounds left open behind it
// (settle_missed_rounds), then settles every running game against it,
// announces each and opens the next issue, and sends "data:changed"; a
// placeholder newer than the cursor opens the next issue only; each room as
// plan_room_tick decides. Last, on every call, the countdown and the lock
// (run_round_timing). Never fails: every failure is logged or ignored.
// Calls never overlap (the loop awaits each).
//
// A settlement the store refuses is one "error" line naming the room and
// the store's file; with `failed` it is kept there and tried again at the
// start of each later tick (under the step permit) until it settles, then
// announced. The told marks whose write failed are written again each tick.
// On the first tick after a start (cursor 0), after what the tick itself
// tells, every game's telling job is queued (queue_untold_everywhere), which
// tells what the marks lack; on the others, when the groups became
// reachable again (tell_once_reachable). Games the tick leaves behind the
// lottery's open issue (the lottery was just set or switched) are opened as
// a draw opens them, their opening told.
boost::asio::awaitable<std::int64_t> lottery_round_tick(RoundFlow flow, LotterySource source, LotteryState state,
                                                        std::int64_t settled_cursor,
                                                        std::shared_ptr<FailedSettlements> failed = nullptr);

// The lottery loop's tick running lottery_round_tick with `flow`.
RoundTick make_round_tick(RoundFlow flow);

}  // namespace zelk
