/*
 * Tracks, per room and mark, the last issue a reminder was recorded for.
 */
#include "handler/rounds/reminder_register.h"

#include <fmt/format.h>

namespace zelk {

bool ReminderRegister::first_time_for_round(std::string_view room_wxid, std::int64_t issue, std::int64_t mark) {
  // The key combines room and mark, so different marks of one room are tracked apart.
  std::string key = fmt::format("{}|{}", room_wxid, mark);
  std::lock_guard hold(mu_);
  auto [it, added] = sent_.try_emplace(std::move(key), issue);
  if (added) return true;
  if (it->second == issue) return false;
  // A different issue overwrites the entry: after 100 then 101, asking with 100 returns true
  // again.
  it->second = issue;
  return true;
}

}  // namespace zelk
