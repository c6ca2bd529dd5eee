/*
 * Builds a player's recent bet list for one room from two sources read under one database hold.
 * His open stakes come straight from game_bets. His settled results are parsed out of each recent
 * round's stored details JSON. Both become PlayerBetRecord lines, which are sorted newest issue
 * first and serialised for the page by to_json.
 */
#include "db/bet_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/round_details.h"
#include "util/text.h"

namespace zelk {

namespace {

constexpr std::int64_t kMinRounds = 1;
constexpr std::int64_t kMaxRounds = 1000;

constexpr const char* kSelectOpenBets =
    "SELECT round_no, direction, amount, create_time FROM game_bets WHERE room_wxid=?1 AND player_wxid=?2 "
    "ORDER BY create_time DESC";
constexpr const char* kSelectRounds =
    "SELECT round_no, detail_json, create_time FROM game_rounds WHERE room_wxid=?1 "
    "ORDER BY create_time DESC, id DESC LIMIT ?2";

// The player's result entries in one round's details, in stored order.
void append_results(std::vector<PlayerBetRecord>& out, const std::string& detail_json, const std::string& player,
                    std::int64_t issue, std::int64_t create_time) {
  for (const RoundDetailResult& r : read_round_details(detail_json).results) {
    // Entries without an id, or belonging to other players, are skipped. A player with several
    // entries in one round gets one line for each.
    if (!r.has_wxid || r.player_wxid != player) continue;
    out.push_back(PlayerBetRecord{issue, r.direction, r.bet, r.delta, r.remaining_score, false, create_time});
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PlayerBetRecord& record) {
  j = nlohmann::ordered_json{
      {"issue", record.issue},
      {"direction", record.direction},
      {"bet", record.bet},
      {"delta", record.delta},
      {"remaining", record.remaining},
      {"pending", record.pending},
      {"create_time", record.create_time},
  };
}

namespace store {

Result<std::vector<PlayerBetRecord>> player_bet_records(Database& db, std::string_view room_wxid,
                                                        std::string_view player_wxid, std::int64_t limit) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  if (room.empty() || player.empty()) return std::vector<PlayerBetRecord>{};
  // A limit of zero or below still reads the newest round, and 5000 reads only 1000.
  const std::int64_t rounds = std::clamp(limit, kMinRounds, kMaxRounds);

  return db.with_lock([&](Locked& l) -> Result<std::vector<PlayerBetRecord>> {
    std::vector<PlayerBetRecord> records;
    // Open bets are not bounded by the round limit: every open bet of his in the room is read,
    // marked pending, with delta and remaining 0.
    auto& open = l.prepare(kSelectOpenBets);
    open.bind(1, room);
    open.bind(2, player);
    while (open.executeStep()) {
      records.push_back(PlayerBetRecord{open.getColumn(0).getInt64(), open.getColumn(1).getString(),
                                        open.getColumn(2).getDouble(), 0, 0, true, open.getColumn(3).getInt64()});
    }

    // Ties on settlement time fall back to the higher id, so the LIMIT keeps a fixed set of
    // rounds.
    auto& settled = l.prepare(kSelectRounds);
    settled.bind(1, room);
    settled.bind(2, rounds);
    while (settled.executeStep()) {
      append_results(records, settled.getColumn(1).getString(), player, settled.getColumn(0).getInt64(),
                     settled.getColumn(2).getInt64());
    }

    // Stable, so lines equal on both keys keep the order they were read in.
    std::stable_sort(records.begin(), records.end(), [](const PlayerBetRecord& a, const PlayerBetRecord& b) {
      // For example, an open bet on 12 and results on 12 and 11 sort as open 12, settled 12,
      // settled 11.
      if (a.issue != b.issue) return a.issue > b.issue;
      return a.pending && !b.pending;
    });
    return records;
  });
}

}  // namespace store

}  // namespace zelk
