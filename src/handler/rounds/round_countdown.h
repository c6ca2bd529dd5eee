#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/monitor_rooms.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_flow.h"
#include "lottery/lottery_client.h"

namespace zelk {

// Seconds before the lock at which the players are reminded, in the order
// they are tried.
inline constexpr std::array<std::int64_t, 3> kReminderMarks{30, 20, 10};

// The last step of every tick, for each room of `rooms` in order (dice games
// skipped): keeps the current issue of every game room on `state.draw_issue`,
// sends the reminders 30, 20 and 10 seconds before the lock (each once per
// issue, only while the game is on, not locked and the groups can be
// reached) and locks betting (see lock_betting) once the draw is the lock
// lead of the lottery of `source` or less away, also when its time has
// passed or cannot be told: no bet may go on an issue that may be drawn.
// Store failures skip what they concern, silently. The texts go through the
// flow's send queue (queue_broadcast); nothing here waits for the chat client.
boost::asio::awaitable<void> run_round_timing(RoundFlow flow, LotterySource source, LotteryState state,
                                              std::vector<MonitorRoom> rooms);

// How often the round clock looks at the time.
inline constexpr std::chrono::seconds kRoundClockStep{1};

// The round clock, beside the lottery loop: the reminders and the lock come
// on time from the draw time of the open issue the lottery client last
// published, whether or not the lottery site answers now (or the loop's turn
// is still waiting for it). One pass: the countdown of run_round_timing for
// the round flow's rooms that are on that issue already, under the flow's
// step permit, with the lock lead of the client's current lottery; nothing
// before the lottery's first answer, nor after a change of lottery until the
// new one's first answer (LotteryClient::state).
boost::asio::awaitable<void> round_clock_pass(RoundFlow flow);

// Starts the round clock as a task of the application: a pass every
// kRoundClockStep on the flow's sleeper, for ever; what escapes a pass is
// logged ("error"). Returns at once.
void start_round_clock(RoundFlow flow);

}  // namespace zelk
