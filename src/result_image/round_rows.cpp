#include "result_image/round_rows.h"

#include <unordered_map>

#include "db/game_config.h"
#include "db/rounds.h"
#include "result_image/image_text.h"
#include "util/text.h"

namespace zelk {

std::vector<nlohmann::json> round_result_items(std::string_view detail_json) {
  const nlohmann::json details = nlohmann::json::parse(detail_json, nullptr, false);
  if (details.is_discarded() || !details.is_object()) return {};
  const auto results = details.find("results");
  if (results == details.end() || !results->is_array()) return {};
  return std::vector<nlohmann::json>(results->begin(), results->end());
}

std::string item_text(const nlohmann::json& item, const char* key) {
  if (!item.is_object()) return {};
  const auto found = item.find(key);
  if (found == item.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

double item_number(const nlohmann::json& item, const char* key) {
  if (!item.is_object()) return 0;
  const auto found = item.find(key);
  if (found == item.end() || !found->is_number()) return 0;
  return found->get<double>();
}

std::vector<RoundBillRow> aggregate_round_rows(const std::vector<nlohmann::json>& items) {
  std::vector<RoundBillRow> rows;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in rows
  for (const nlohmann::json& item : items) {
    const std::string id = item_text(item, "player_wxid");
    const std::string name = item_text(item, "player_name");
    const std::string direction = item_text(item, "direction");
    std::string key = id.empty() ? name : id;
    key += '\x01';
    key += direction;
    auto [slot, is_new] = index.try_emplace(std::move(key), rows.size());
    if (is_new) rows.push_back(RoundBillRow{clean_display_name(name), direction});
    RoundBillRow& row = rows[slot->second];
    if (!is_blank(name)) row.name = clean_display_name(name);
    row.bet += item_number(item, "bet");
    row.delta += item_number(item, "delta");
    row.remaining = item_number(item, "remaining_score");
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
