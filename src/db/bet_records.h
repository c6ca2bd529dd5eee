#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zelk {

class Database;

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

namespace store {

// The player's open bets in the room, and his results in the room's
// `limit` newest settled rounds (clamped to 1..1000): highest issue first,
// open before settled within an issue. Blank ids give an empty list.
[[nodiscard]] Result<std::vector<PlayerBetRecord>> player_bet_records(Database& db, std::string_view room_wxid,
                                                                      std::string_view player_wxid,
                                                                      std::int64_t limit);

}  // namespace store

}  // namespace zelk
