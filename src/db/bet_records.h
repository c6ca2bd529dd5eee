#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// One line of a player's recent bets in one room: a bet still open, or his
// result in a settled round as the round details recorded it.
struct PlayerBetRecord {
  std::int64_t issue = 0;
  std::string direction;
  double bet = 0;
  double delta = 0;      // net result; 0 while open
  double remaining = 0;  // balance after the settlement; 0 while open
  bool pending = false;  // true for an open bet
  std::int64_t create_time = 0;  // the open bet's time, or the round's settlement time

  friend bool operator==(const PlayerBetRecord&, const PlayerBetRecord&) = default;
};

// The page's form: the fields in declaration order.
void to_json(nlohmann::ordered_json& j, const PlayerBetRecord& record);

}  // namespace zelk
