/*
 * Writes the page's JSON form of the draw, raw log, stats, path, bill and status records, with
 * each key in a fixed insertion order.
 */
#include "lib/result_records.h"

#include "game/round_rules.h"
#include "util/text.h"

namespace zelk {

void to_json(nlohmann::ordered_json& j, const LotteryDraw& d) {
  j = nlohmann::ordered_json::object();
  j["issue"] = d.issue;
  j["code"] = d.code;
  j["first_num"] = d.first_num;
  j["sum_num"] = d.sum_num;
  j["direction"] = d.direction;
  j["draw_time"] = d.draw_time;
  j["create_time"] = d.create_time;
  // The verdicts the page shows beside the stored parity word, so that it
  // never judges a number by rules of its own.
  const DrawVerdict by_first = judge_source_draw(d.code, d.first_num, d.sum_num, DrawMode::kFirstNumber);
  const DrawVerdict by_sum = judge_source_draw(d.code, d.first_num, d.sum_num, DrawMode::kSum);
  j["sum_direction"] = by_sum.parity_word();
  j["first_size"] = by_first.size_word();
  j["sum_size"] = by_sum.size_word();
}

void to_json(nlohmann::ordered_json& j, const RawMessageLog& l) {
  j = nlohmann::ordered_json::object();
  j["id"] = l.id;
  put_row(j, l, kRawLogColumns);
  // Overwrites the sender name that put_row wrote, under the column table's own key, so the key
  // keeps its place and only its value goes through one_line_name.
  j[std::string(kRawLogColumns.name_of(&RawMessageLog::sender_name))] = one_line_name(l.sender_name);
}

void to_json(nlohmann::ordered_json& j, const MonitorStats& s) {
  j = nlohmann::ordered_json::object();
  j["room_count"] = s.room_count;
  j["enabled_room_count"] = s.enabled_room_count;
  j["raw_log_count"] = s.raw_log_count;
  j["today_log_count"] = s.today_log_count;
}

void to_json(nlohmann::ordered_json& j, const DetectedPaths& p) {
  j = nlohmann::ordered_json::object();
  j["marlo_path"] = p.marlo_path;
  j["dll_path"] = p.dll_path;
  j["api_mapping_path"] = p.api_mapping_path;
  j["db_path"] = p.db_path;
}

void to_json(nlohmann::ordered_json& j, const BillExport& b) {
  j = nlohmann::ordered_json::object();
  j["image_path"] = b.image_path;
  j["excel_path"] = b.excel_path;
  j["round_count"] = b.round_count;
}

// The status builds its own JSON, and j takes it whole.
void to_json(nlohmann::ordered_json& j, const BotStatus& status) { j = status.to_json(); }

}  // namespace zelk
