#include "result_image/round_rows.h"

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "db/game_config.h"
#include "db/rounds.h"
#include "result_image/image_text.h"
#include "util/text.h"

namespace zelk {

namespace {

std::string item_text(const nlohmann::json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

double item_number(const nlohmann::json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end() || !found->is_number()) return 0;
  return found->get<double>();
}

}  // namespace

std::vector<RoundResultLine> stored_result_lines(std::string_view detail_json) {
  const nlohmann::json details = nlohmann::json::parse(detail_json, nullptr, false);
  if (details.is_discarded() || !details.is_object()) return {};
  const auto results = details.find("results");
  if (results == details.end() || !results->is_array()) return {};
  std::vector<RoundResultLine> lines;
  lines.reserve(results->size());
  for (const nlohmann::json& item : *results) {
    RoundResultLine& line = lines.emplace_back();
    if (!item.is_object()) continue;
    line.bet = item_number(item, "bet");
    line.delta = item_number(item, "delta");
    line.direction = item_text(item, "direction");
    line.player_name = item_text(item, "player_name");
    line.player_wxid = item_text(item, "player_wxid");
    line.remaining_score = item_number(item, "remaining_score");
    if (const auto source = item.find("source_room"); source != item.end() && source->is_string()) {
      line.source_room = source->get<std::string>();
    }
  }
  return lines;
}

std::vector<RoundBillRow> aggregate_round_rows(const std::vector<RoundResultLine>& lines) {
  std::vector<RoundBillRow> rows;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in rows
  for (const RoundResultLine& line : lines) {
    std::string key = line.player_wxid.empty() ? line.player_name : line.player_wxid;
    key += '\x01';
    key += line.direction;
    auto [slot, is_new] = index.try_emplace(std::move(key), rows.size());
    if (is_new) rows.push_back(RoundBillRow{clean_display_name(line.player_name), line.direction});
    RoundBillRow& row = rows[slot->second];
    if (!is_blank(line.player_name)) row.name = clean_display_name(line.player_name);
    row.bet += line.bet;
    row.delta += line.delta;
    row.remaining = line.remaining_score;
  }
  return rows;
}

std::int64_t round_issue_shown(const GameRound& round) {
  return is_dice_room(round.room_wxid) && round.display_issue > 0 ? round.display_issue : round.round_no;
}

std::string round_code_text(const GameRound& round) {
  std::string digits = trimmed(round.banker_digits);
  if (!digits.empty()) return digits;
  return std::to_string(truncate_to_i64(round.banker_amount));
}

}  // namespace zelk
