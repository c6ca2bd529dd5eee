#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zelk {

class Database;

// The bill of one game room over a period, computed on every call from the
// room's settled rounds and their details (db/round_details.h); nothing of it
// is stored. Shill players appear nowhere in it: a round in which a shill has
// a result is recomputed from the other results. The store rounds nothing;
// the bill image, the workbook and the ranking text format the figures.
//
// The page's forms are objects keyed by the field names in declaration order
// (the orders differ between the records and are part of the format).

// One settled round, as its `game_rounds` row has it.
struct BillRound {
  std::int64_t issue = 0;     // round_no
  std::string win_direction;  // banker_hand: the round's result word
  std::string code;           // banker_digits: the draw's code text
  std::int64_t session_no = 0;
  std::int64_t display_issue = 0;

  friend bool operator==(const BillRound&, const BillRound&) = default;
};

// One player's line over the whole period or over one session. Only players
// who staked something in the scope have a line.
struct BillPlayer {
  std::string player_wxid;
  std::string player_name;  // the last non-empty name among his results in the scope
  double total_delta = 0;
  // Whole-period lines: one value per round of the bill, his results' delta
  // summed, 0 where he had none. Session lines: empty.
  std::vector<double> per_round;
  double total_bet = 0;
  double total_rake = 0;
  double total_haul = 0;  // haul_water, which the settlement writes as 0
  double balance = 0;     // in the room at the time of the call; 0 when unreadable

  friend bool operator==(const BillPlayer&, const BillPlayer&) = default;
};

// The part of the bill that carries one session number.
struct BillSession {
  std::int64_t session_no = 0;
  std::vector<BillRound> rounds;    // in the bill's order
  std::vector<BillPlayer> players;  // from this session's rounds alone
  double total_bet = 0;
  double total_rake = 0;
  double total_haul = 0;
  double total_delta = 0;

  friend bool operator==(const BillSession&, const BillSession&) = default;
};

struct BillSummary {
  std::string room_wxid;        // trimmed
  std::string room_name;        // the group's monitor-list name; empty when unlisted
  std::int64_t start_time = 0;  // inclusive
  std::int64_t end_time = 0;    // exclusive: the given end, else the time of the call
  std::vector<BillRound> rounds;       // oldest settlement first
  std::vector<BillPlayer> players;     // highest total_delta first; ties by first result
  std::vector<double> per_round_rake;  // one per entry of `rounds`
  double total_bet = 0;
  double total_rake = 0;
  double total_delta = 0;
  double total_hedge_rake = 0;
  double total_haul = 0;
  std::vector<BillSession> sessions;  // highest session number first

  friend bool operator==(const BillSummary&, const BillSummary&) = default;
};

void to_json(nlohmann::ordered_json& j, const BillRound& round);
void to_json(nlohmann::ordered_json& j, const BillPlayer& player);
void to_json(nlohmann::ordered_json& j, const BillSession& session);
void to_json(nlohmann::ordered_json& j, const BillSummary& bill);

namespace store {

// ---- Bill summary ----

// The bill of the room (trimmed; a dice room's id keeps its "#dice") over
// the rounds settled from `since` (absent: the room's bill_start_time) up
// to, not including, `until` (absent: no bound; `end_time` is then the time
// of the call). Computed afresh on every call; shills are left out of
// every figure. Reads the configuration (creating it when missing; its
// error is the bill's), the shill set (a failure counts as none) and each
// player's balance (a failure counts as 0) under holds of their own, and
// the room name and the rounds under one more: the bill is no snapshot.
[[nodiscard]] Result<BillSummary> bill_summary(Database& db, std::string_view room_wxid, std::optional<std::int64_t> since,
                                               std::optional<std::int64_t> until);

}  // namespace store

}  // namespace zelk
