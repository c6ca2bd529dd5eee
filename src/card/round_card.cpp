/*
 * Turns one settled round into a card document, and any card back into plain chat text.
 * build_round_bill_card aggregates the round's stored result lines into rows whose six cells line
 * up with six column definitions, then adds the title, the right-hand title and a sub-title in
 * local time. render_card_text reads only the keys it needs through type-checked lookups, so a
 * card of the wrong shape yields less text rather than an exception.
 */
#include "card/round_card.h"

#include <fmt/format.h>

#include "db/rounds.h"
#include "game/round_rules.h"
#include "result_image/image_text.h"
#include "result_image/round_rows.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr const char* kSeparator = "  ";

// Member `key` when it is a text, else nothing.
const std::string* text_member(const nlohmann::json& object, const char* key) {
  // Returns a pointer into `object`, valid only while that object lives; a non-object or a member
  // that is not a string both give null.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

std::string text_or_empty(const nlohmann::json& object, const char* key) {
  const std::string* text = text_member(object, key);
  return text != nullptr ? *text : std::string();
}

// `s` without white space at its end.
std::string_view trim_end(std::string_view s) {
  // The end is where inner sits within s plus its size, so white space at the front stays: "  ab
  // \n" gives "  ab".
  const std::string_view inner = trim(s);
  if (inner.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(inner.data() - s.data()) + inner.size());
}

nlohmann::json cell(std::string text) { return {{"text", std::move(text)}}; }

nlohmann::json coloured_cell(std::string text, std::string colour) {
  return {{"text", std::move(text)}, {"color", std::move(colour)}};
}

// A delta within kPointsTolerance either side of zero counts as even and takes the grey, so
// rounding residue never shows as a win or a loss.
const char* delta_colour(double delta) {
  if (delta > kPointsTolerance) return "#2F9E44";
  if (delta < -kPointsTolerance) return "#D32F2F";
  return "#8E9AB0";
}

}  // namespace

Card build_round_bill_card(const GameRound& round) {
  const std::vector<RoundBillRow> lines = aggregate_round_rows(stored_result_lines(round.detail_json));
  const std::string code = round_code_text(round);
  const std::string hand = trimmed(round.banker_hand);

  nlohmann::json rows = nlohmann::json::array();
  // Numbering starts at 1 and follows the aggregated order.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RoundBillRow& line = lines[i];
    nlohmann::json direction = coloured_cell(line.direction, line.direction == kDirEven ? "#2846D2" : "#D62828");
    direction["bold"] = true;
    nlohmann::json cells = nlohmann::json::array();
    cells.push_back(cell(std::to_string(i + 1)));
    cells.push_back(cell(line.name));
    cells.push_back(std::move(direction));
    cells.push_back(cell(fmt::format("{:.2f}", line.bet)));
    cells.push_back(coloured_cell(format_signed_amount(line.delta), delta_colour(line.delta)));
    // Only a negative balance is marked red.
    cells.push_back(coloured_cell(fmt::format("{:.2f}", line.remaining), line.remaining < 0 ? "#D32F2F" : ""));
    rows.push_back({{"cells", std::move(cells)}});
  }

  nlohmann::json columns = nlohmann::json::array();
  // Cells carry no column name, so these six entries must stay in the order the cells are pushed
  // above; a renderer can pair them only by position.
  const struct {
    const char* label;
    int flex;
    const char* align;
  } kColumns[] = {{"序号", 2, "center"}, {"昵称", 5, "left"},      {"方向", 3, "center"},
                  {"下注", 4, "right"},  {"本局输赢", 4, "right"}, {"余额", 4, "right"}};
  for (const auto& column : kColumns) {
    columns.push_back({{"label", column.label}, {"flex", column.flex}, {"align", column.align}});
  }

  Card card = nlohmann::json::object();
  card["cardType"] = "roundBill";
  card["title"] = fmt::format("第{}期·结算账单", round_issue_shown(round));
  // Without a banker hand, a space comes between the label and the code; with one, the hand
  // follows the label and the code comes after a middle dot.
  card["titleRight"] = hand.empty() ? fmt::format("第一球开 {}", code) : fmt::format("第一球开{} · {}", hand, code);
  card["subtitle"] = format_local(round.create_time, "%Y-%m-%d %H:%M");
  card["titleBg"] = "#122346";
  card["columns"] = std::move(columns);
  card["rows"] = std::move(rows);
  return card;
}

std::string render_card_text(const nlohmann::json& card) {
  std::string out;
  const std::string title = trimmed(text_or_empty(card, "title"));
  const std::string right = trimmed(text_or_empty(card, "titleRight"));
  if (!title.empty()) {
    out += title;
    // The right-hand title is printed only after a non-empty title; on its own it is dropped.
    if (!right.empty()) out += kSeparator + right;
    out += '\n';
  }
  if (const std::string subtitle = trimmed(text_or_empty(card, "subtitle")); !subtitle.empty()) {
    out += subtitle + '\n';
  }

  const auto member = [&](const char* key) -> const nlohmann::json* {
    if (!card.is_object()) return nullptr;
    const auto found = card.find(key);
    return found != card.end() && found->is_array() ? &*found : nullptr;
  };
  if (const nlohmann::json* columns = member("columns")) {
    std::vector<std::string> labels;
    bool any = false;
    for (const nlohmann::json& column : *columns) {
      labels.push_back(text_or_empty(column, "label"));
      any = any || !labels.back().empty();
    }
    // The header line appears only when at least one label is non-empty; a column without a label
    // still keeps its slot.
    if (any) out += fmt::format("{}\n", fmt::join(labels, kSeparator));
  }
  if (const nlohmann::json* rows = member("rows")) {
    for (const nlohmann::json& row : *rows) {
      // A row that is not an object, or has no cells array, is skipped. A cell without text still
      // leaves an empty slot between separators, which keeps positions aligned with the header.
      if (!row.is_object()) continue;
      const auto cells = row.find("cells");
      if (cells == row.end() || !cells->is_array()) continue;
      std::vector<std::string> texts;
      for (const nlohmann::json& c : *cells) texts.push_back(text_or_empty(c, "text"));
      out += fmt::format("{}\n", fmt::join(texts, kSeparator));
    }
  }
  if (const nlohmann::json* summary = member("summary")) {
    std::vector<std::string> items;
    bool any = false;
    for (const nlohmann::json& item : *summary) {
      std::string text = text_or_empty(item, "label");
      if (item.is_object()) {
        if (const auto value = item.find("value"); value != item.end()) {
          // A value that is not text is written as compact JSON, with invalid UTF-8 replaced
          // rather than thrown on; a value of 3 becomes "3" after its label.
          text += value->is_string() ? value->get<std::string>()
                                     : value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
      }
      any = any || !text.empty();
      items.push_back(std::move(text));
    }
    if (any) out += fmt::format("{}\n", fmt::join(items, kSeparator));
  }
  // Removes the final newline and any trailing white space of the last line; an empty card gives
  // an empty string.
  return std::string(trim_end(out));
}

}  // namespace zelk
