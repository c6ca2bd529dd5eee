#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk {

// A bet that reached the store after its round had locked: refused there, and
// listed to the room after the draw.
struct VoidedBet {
  std::string player_name;  // as shown in replies: the name, or the id when blank
  std::string direction;    // "单", "双", "大" or "小"
  double amount = 0;

  friend bool operator==(const VoidedBet&, const VoidedBet&) = default;
};

// The late bets of every room since that room's last take, one of the shared
// states of the process (created empty at start-up, never replaced, nothing
// of it saved). Keys are room ids compared exactly; the key carries no issue,
// so a take returns everything recorded since the previous take.
//
// Thread-safe: one mutex, held only for one map operation, never across a
// wait or together with another lock.
class VoidStore {
 public:
  // Appends `bet` to the room's list, creating the list when absent.
  void push(std::string_view room_key, VoidedBet bet);
  // Removes the room's list and returns it, in push order; empty when absent.
  std::vector<VoidedBet> take(std::string_view room_key);

 private:
  std::mutex mu_;
  // A key is present only while its list is not empty. Guarded by mu_.
  std::unordered_map<std::string, std::vector<VoidedBet>> by_room_;
};

}  // namespace zelk
