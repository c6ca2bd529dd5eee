/*
 * Keeps a mutex-guarded map of late bets per room, appended to by push and emptied by take.
 */
#include "handler/rounds/void_store.h"

#include <utility>

namespace zelk {

void VoidStore::push(std::string_view room_key, VoidedBet bet) {
  std::lock_guard hold(mu_);
  by_room_[std::string(room_key)].push_back(std::move(bet));
}

std::vector<VoidedBet> VoidStore::take(std::string_view room_key) {
  std::lock_guard hold(mu_);
  auto it = by_room_.find(std::string(room_key));
  if (it == by_room_.end()) return {};
  // Moved out and erased under one lock.
  std::vector<VoidedBet> list = std::move(it->second);
  by_room_.erase(it);
  return list;
}

}  // namespace zelk
