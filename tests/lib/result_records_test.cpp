/*
 * Checks how each result record serializes to nlohmann::ordered_json. A table pairs every record
 * type with a lambda that serializes a default-constructed value and the exact key list it must
 * produce, and one test compares keys in order, so a missing, extra or reordered key fails. The
 * other tests check the JSON type of chosen values: a NaN score dumps as null, booleans stay
 * booleans, a default bill's lists are empty arrays, and BotStatus writes all 17 of its keys.
 */
#include "lib/result_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "db/agent_stats.h"
#include "db/bet_records.h"
#include "db/bets.h"
#include "db/bill.h"
#include "db/players.h"
#include "db/rounds.h"
#include "db/score_records.h"

namespace zelk {
namespace {

// Gathers the keys in the order items() yields them; an ordered_json keeps insertion order, so
// this is the order the serializer wrote them, which is what each case's key list is compared
// against.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// One table row: record only labels a failure message, write builds a fresh value on every call,
// and keys is the complete expected key list in declaration order.
struct RecordCase {
  const char* record;
  std::function<nlohmann::ordered_json()> write;
  std::vector<std::string> keys;
};

// Every record the commands answer with, written from a default value: no key
// may be left out, also when it is empty, zero or false.
const std::vector<RecordCase>& record_cases() {
  // Built once on the first call as a function-local static and handed out by reference to every
  // test that reads it.
  static const std::vector<RecordCase> cases = {
      {"LotteryDraw", [] { return nlohmann::ordered_json(LotteryDraw{}); },
       {"issue", "code", "first_num", "sum_num", "direction", "draw_time", "create_time", "sum_direction",
        "first_size", "sum_size"}},
      {"GameBet", [] { return nlohmann::ordered_json(GameBet{}); },
       {"id", "room_wxid", "round_no", "player_wxid", "player_name", "direction", "amount", "source_room",
        "create_time"}},
      {"GameRound", [] { return nlohmann::ordered_json(GameRound{}); },
       {"id", "room_wxid", "round_no", "red_packet_id", "banker_wxid", "banker_name", "banker_amount",
        "banker_digits", "banker_hand", "detail_json", "create_time", "session_no", "display_issue"}},
      {"GamePlayer", [] { return nlohmann::ordered_json(GamePlayer{}); },
       {"id", "room_wxid", "player_wxid", "player_name", "player_avatar", "score", "total_bet", "total_win",
        "rounds", "is_admin", "is_draw_admin", "is_super_admin", "total_up", "total_down", "bet_banned",
        "is_chief_admin", "is_shill", "agent_id", "agent_name", "home_room", "update_time"}},
      {"RawMessageLog", [] { return nlohmann::ordered_json(RawMessageLog{}); },
       {"id", "event_type", "msg_type", "is_group", "room_wxid", "room_name", "room_avatar", "sender_wxid",
        "sender_name", "raw_content", "text_content", "raw_json", "create_time"}},
      {"ScoreRecord", [] { return nlohmann::ordered_json(ScoreRecord{}); },
       {"id", "room_wxid", "operator_wxid", "operator_name", "target_wxid", "target_name", "delta",
        "balance_after", "operator_balance_after", "source", "create_time"}},
      {"WinArchiveEntry", [] { return nlohmann::ordered_json(WinArchiveEntry{}); },
       {"id", "room_wxid", "round_no", "display_issue", "player_wxid", "player_name", "direction", "bet_amount",
        "won", "delta", "rake", "balance_after", "draw_code", "win_dir", "kind", "create_time"}},
      {"AgentMemberStat", [] { return nlohmann::ordered_json(AgentMemberStat{}); },
       {"player_wxid", "player_name", "up_by_agent", "down_by_agent", "op_count", "last_time", "score",
        "total_bet", "total_win", "rounds", "total_up", "total_down", "bet_banned", "is_admin"}},
      {"AgentTreeMemberStat", [] { return nlohmann::ordered_json(AgentTreeMemberStat{}); },
       {"player_wxid", "player_name", "branch_wxid", "branch_name", "depth", "score", "total_bet", "total_win",
        "rounds", "total_up", "total_down", "bet_banned", "is_admin", "is_super_admin", "is_chief_admin"}},
      {"PlayerBetRecord", [] { return nlohmann::ordered_json(PlayerBetRecord{}); },
       {"issue", "direction", "bet", "delta", "remaining", "pending", "create_time"}},
      {"PlayerLifetimeStat", [] { return nlohmann::ordered_json(PlayerLifetimeStat{}); },
       {"player_wxid", "player_name", "score", "lifetime_win", "lifetime_bet", "lifetime_rounds", "archive_up",
        "archive_down", "archive_net", "archive_count", "win_rows", "win_sum", "last_adjust_time"}},
      {"ScoreSummary", [] { return nlohmann::ordered_json(ScoreSummary{}); }, {"total_up", "total_down", "diff"}},
      {"MonitorStats", [] { return nlohmann::ordered_json(MonitorStats{}); },
       {"room_count", "enabled_room_count", "raw_log_count", "today_log_count"}},
      {"DetectedPaths", [] { return nlohmann::ordered_json(DetectedPaths{}); },
       {"marlo_path", "dll_path", "api_mapping_path", "db_path"}},
      {"BillExport", [] { return nlohmann::ordered_json(BillExport{}); }, {"image_path", "excel_path", "round_count"}},
      {"BillRound", [] { return nlohmann::ordered_json(BillRound{}); },
       {"issue", "win_direction", "code", "session_no", "display_issue"}},
      {"BillPlayer", [] { return nlohmann::ordered_json(BillPlayer{}); },
       {"player_wxid", "player_name", "total_delta", "per_round", "total_bet", "total_rake", "total_haul",
        "balance"}},
      {"BillSession", [] { return nlohmann::ordered_json(BillSession{}); },
       {"session_no", "rounds", "players", "total_bet", "total_rake", "total_haul", "total_delta"}},
      {"BillSummary", [] { return nlohmann::ordered_json(BillSummary{}); },
       {"room_wxid", "room_name", "start_time", "end_time", "rounds", "players", "per_round_rake", "total_bet",
        "total_rake", "total_delta", "total_hedge_rake", "total_haul", "sessions"}},
  };
  return cases;
}

// Comparing whole vectors means one test catches a dropped key, an extra one or a swapped pair;
// streaming the record name tells which row failed.
TEST(ResultRecords, CarryEveryKeyInDeclarationOrder) {
  for (const auto& c : record_cases()) {
    EXPECT_EQ(keys_of(c.write()), c.keys) << c.record;
  }
}

TEST(ResultRecords, ValuesHaveTheirJsonTypes) {
  GameBet bet;
  bet.amount = 100;
  // An integer stake must come out as the number 100, so comparing against the integer literal
  // matches.
  EXPECT_EQ(nlohmann::ordered_json(bet)["amount"], 100);

  GamePlayer player;
  // JSON has no NaN, so nlohmann::json dumps a NaN float as null; the check searches the dumped
  // text because the stored value itself is still a float.
  player.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(nlohmann::ordered_json(player).dump().find(R"("score":null)") != std::string::npos, true);
  // Even a default player writes agent_id as a string, never as a number or null.
  EXPECT_TRUE(nlohmann::ordered_json(player)["agent_id"].is_string());

  RawMessageLog log;
  log.is_group = true;
  // A bool field stays a JSON boolean rather than being written as 0 or 1.
  EXPECT_EQ(nlohmann::ordered_json(log)["is_group"], true);

  BillSummary bill;
  const auto j = nlohmann::ordered_json(bill);
  // Each list field of a default BillSummary must be an empty array, not null, so the page can
  // iterate it without a check.
  for (const char* list : {"rounds", "players", "per_round_rake", "sessions"}) {
    EXPECT_TRUE(j[list].is_array() && j[list].empty()) << list;
  }
}

TEST(ResultRecords, BotStatusIsWrittenWhole) {
  BotStatus s;
  s.connected = true;
  const auto j = nlohmann::ordered_json(s);
  // The status is written whole: 17 keys even when only connected is set.
  EXPECT_EQ(j.size(), 17u);
  EXPECT_EQ(j["state"], "idle");
  EXPECT_EQ(j["connected"], true);
  // A default status reports 0 here and the state idle.
  EXPECT_EQ(j["sends_unanswered_since"], 0);
}

}  // namespace
}  // namespace zelk
