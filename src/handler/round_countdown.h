#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/monitor_rooms.h"
#include "handler/round_flow.h"
#include "lottery/lottery_client.h"

namespace zelk {

// Seconds before the lock at which the players are reminded, in the order
// they are tried.
inline constexpr std::array<std::int64_t, 3> kReminderMarks{30, 20, 10};

// Which countdown reminder of a room went out for which issue. Entries are
// replaced, never removed: at most one per room and mark. Thread-safe: one
// mutex, held for one lookup and insertion only.
class ReminderRegister {
 public:
  // True the first time it is asked for this room and mark with `issue`
  // (and records that); false for the same issue again.
  bool first_time_for_round(std::string_view room_wxid, std::int64_t issue, std::int64_t mark);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> sent_;  // "{room}|{mark}" -> issue; guarded by mu_
};

// The register of the whole process, created on first use; empty after a
// restart, so a reminder of the current issue may go out once more.
std::shared_ptr<ReminderRegister> process_reminders();

// The last step of every tick, for each room of `rooms` in order (dice games
// skipped): keeps the current issue of every game room on `state.draw_issue`,
// sends the reminders 30, 20 and 10 seconds before the lock (each once per
// issue, only while the game is on, not locked and the groups can be
// reached) and locks betting once the draw is the lock lead or less away
// (see lock_betting). Store failures skip what they concern, silently.
boost::asio::awaitable<void> run_round_timing(RoundFlow flow, LotteryState state, std::vector<MonitorRoom> rooms);

}  // namespace zelk
