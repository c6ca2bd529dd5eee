#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelk {

// Which countdown reminder of a room went out for which issue. Entries are
// replaced, never removed: at most one per room and mark. The program's one
// register is created by its root (RoundFlowShares), empty after a restart,
// so a reminder of the current issue may go out once more. Thread-safe: one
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

}  // namespace zelk
