#include "db/round_details.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk {

namespace {

// Positions of the decimal point (digits before it) up to which a number is
// written in plain form; beyond them the exponent form is shorter to read.
constexpr int kMaxPlainIntegerDigits = 16;
constexpr int kMinPlainPointPosition = -4;  // 0.00001 is plain, 0.000001 is 1e-6

constexpr std::string_view kIndent = "  ";

void write_number_parts(std::string& out, std::string_view digits, int point) {
  const int length = static_cast<int>(digits.size());
  if (point >= length && point <= kMaxPlainIntegerDigits) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= kMaxPlainIntegerDigits) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point >= kMinPlainPointPosition && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

void write_text(std::string& out, const std::string& text) {
  out += nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

void write_value(std::string& out, const nlohmann::json& value, int depth) {
  auto indent = [&](int level) {
    for (int i = 0; i < level; ++i) out += kIndent;
  };
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& member : value.items()) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1);
        write_text(out, member.key());
        out += ": ";
        write_value(out, member.value(), depth + 1);
      }
      out += '\n';
      indent(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1);
        write_value(out, element, depth + 1);
      }
      out += '\n';
      indent(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      write_text(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::number_float:
      out += format_detail_number(value.get<double>());
      return;
    default:  // integers, booleans, null: nlohmann's text is already the one wanted
      out += value.dump();
      return;
  }
}

// The SAX events of nlohmann::json, keeping only the keys of
// StoredRoundDetails; false stops the parse.
class DetailsReader {
 public:
  using json = nlohmann::json;

  bool null() { return other(); }
  bool boolean(bool v) {
    if (frames_.empty()) return false;  // the details are no object
    if (bool* target = flag_field()) {
      *target = v;
      return true;
    }
    return other();
  }
  bool number_integer(json::number_integer_t v) { return number(static_cast<double>(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return number(static_cast<double>(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return number(v); }
  bool binary(json::binary_t&) { return other(); }
  bool string(json::string_t& s) {
    if (frames_.empty()) return false;
    if (std::string* target = text_field()) {
      *target = std::move(s);
      if (field_ == Field::kWxid) out_.results.back().has_wxid = true;
      return true;
    }
    return other();
  }
  bool start_object(std::size_t) { return open(/*object=*/true); }
  bool start_array(std::size_t) { return open(/*object=*/false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    field_ = Field::kOther;
    const std::string_view name = k;
    auto find = [&](const auto& table) {
      for (const auto& [key, field] : table) {
        if (key == name) {
          field_ = field;
          return;
        }
      }
    };
    if (frames_.back() == Frame::kRoot) find(kRoundKeys);
    if (frames_.back() == Frame::kEntry) find(kResultKeys);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  StoredRoundDetails take() && { return std::move(out_); }

 private:
  // Where a value stands: in the details object, in its "results" list, in
  // one result, or somewhere nobody reads.
  enum class Frame { kRoot, kResults, kEntry, kSkip };
  enum class Field {
    kOther,
    // of the details
    kResults,
    kTotalRake,
    kDanTotal,
    kShuangTotal,
    kHedgeRake,
    kHaulCharged,
    kCode,
    kWinDirection,
    kDrawTime,
    // of a result
    kWxid,
    kName,
    kDirection,
    kBet,
    kDelta,
    kRake,
    kHaul,
    kRemaining,
    kWon,
  };

  struct KeyField {
    std::string_view key;
    Field field;
  };
  static constexpr KeyField kRoundKeys[] = {
      {"results", Field::kResults},         {"total_rake", Field::kTotalRake},
      {"dan_total", Field::kDanTotal},      {"shuang_total", Field::kShuangTotal},
      {"hedge_rake", Field::kHedgeRake},    {"haul_charged", Field::kHaulCharged},
      {"code", Field::kCode},               {"win_direction", Field::kWinDirection},
      {"draw_time", Field::kDrawTime}};
  static constexpr KeyField kResultKeys[] = {
      {"player_wxid", Field::kWxid}, {"player_name", Field::kName},          {"direction", Field::kDirection},
      {"bet", Field::kBet},          {"delta", Field::kDelta},               {"rake", Field::kRake},
      {"haul_water", Field::kHaul},  {"remaining_score", Field::kRemaining}, {"won", Field::kWon}};

  bool in_object() const { return frames_.back() == Frame::kRoot || frames_.back() == Frame::kEntry; }

  bool number(double v) {
    if (frames_.empty()) return false;
    if (in_object()) {
      if (double* target = number_field()) {
        *target = v;
        return true;
      }
      if (field_ == Field::kHedgeRake) {
        out_.hedge_rake = v;
        return true;
      }
    }
    return other();
  }

  // A scalar of a kind that the key at hand does not take.
  bool other() {
    if (frames_.empty()) return false;
    if (in_object()) clear_field();
    return true;
  }

  bool open(bool object) {
    if (frames_.empty()) {
      if (!object) return false;
      frames_.push_back(Frame::kRoot);
      return true;
    }
    switch (frames_.back()) {
      case Frame::kRoot:
        clear_field();
        frames_.push_back(!object && field_ == Field::kResults ? Frame::kResults : Frame::kSkip);
        break;
      case Frame::kResults:
        // An entry that is no object has no key anybody reads.
        if (object) out_.results.emplace_back();
        frames_.push_back(object ? Frame::kEntry : Frame::kSkip);
        break;
      case Frame::kEntry:
        clear_field();
        frames_.push_back(Frame::kSkip);
        break;
      case Frame::kSkip:
        frames_.push_back(Frame::kSkip);
        break;
    }
    return true;
  }

  bool close() {
    frames_.pop_back();
    field_ = Field::kOther;
    return true;
  }

  // The member the key at hand fills with a value of its kind, or null.
  double* number_field() {
    if (frames_.back() == Frame::kRoot) {
      switch (field_) {
        case Field::kTotalRake: return &out_.total_rake;
        case Field::kDanTotal: return &out_.dan_total;
        case Field::kShuangTotal: return &out_.shuang_total;
        default: return nullptr;
      }
    }
    if (frames_.back() != Frame::kEntry) return nullptr;
    RoundDetailResult& r = out_.results.back();
    switch (field_) {
      case Field::kBet: return &r.bet;
      case Field::kDelta: return &r.delta;
      case Field::kRake: return &r.rake;
      case Field::kHaul: return &r.haul_water;
      case Field::kRemaining: return &r.remaining_score;
      default: return nullptr;
    }
  }

  std::string* text_field() {
    if (frames_.back() == Frame::kRoot) {
      switch (field_) {
        case Field::kCode: return &out_.code;
        case Field::kWinDirection: return &out_.win_direction;
        case Field::kDrawTime: return &out_.draw_time;
        default: return nullptr;
      }
    }
    if (frames_.back() != Frame::kEntry) return nullptr;
    RoundDetailResult& r = out_.results.back();
    switch (field_) {
      case Field::kWxid: return &r.player_wxid;
      case Field::kName: return &r.player_name;
      case Field::kDirection: return &r.direction;
      default: return nullptr;
    }
  }

  bool* flag_field() {
    if (frames_.back() == Frame::kRoot) return field_ == Field::kHaulCharged ? &out_.haul_charged : nullptr;
    if (frames_.back() != Frame::kEntry) return nullptr;
    return field_ == Field::kWon ? &out_.results.back().won : nullptr;
  }

  // A later value of the key replaces the earlier one, so a value of the
  // wrong kind undoes what an earlier one of the same key set.
  void clear_field() {
    if (double* target = number_field()) {
      *target = 0;
    } else if (std::string* text = text_field()) {
      text->clear();
      if (field_ == Field::kWxid) out_.results.back().has_wxid = false;
    } else if (bool* flag = flag_field()) {
      *flag = false;
    } else if (field_ == Field::kHedgeRake) {
      out_.hedge_rake.reset();
    } else if (field_ == Field::kResults) {
      out_.results.clear();
    }
  }

  StoredRoundDetails out_;
  std::vector<Frame> frames_;    // innermost last
  Field field_ = Field::kOther;  // the key of the value to come in the innermost object
};

}  // namespace

std::string format_detail_number(double value) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";

  // The shortest round-trip digits, in the form d.ddde±x; only the digits
  // and the exponent are taken from it.
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                       std::chars_format::scientific);
  if (ec != std::errc()) return "null";  // unreachable: the buffer holds any double
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  write_number_parts(out, digits, exponent + 1);
  return out;
}

std::string write_round_details(const nlohmann::json& details) {
  std::string out;
  write_value(out, details, 0);
  return out;
}

std::string write_round_details(const RoundDetailsRecord& record) {
  nlohmann::json results = nlohmann::json::array();
  for (const RoundResultLine& line : record.results) {
    nlohmann::json entry{
        {"bet", line.bet},
        {"delta", line.delta},
        {"direction", line.direction},
        {"haul_water", line.haul_water},
        {"natural_water", line.rake},
        {"player_name", line.player_name},
        {"player_wxid", line.player_wxid},
        {"rake", line.rake},
        {"remaining_score", line.remaining_score},
        {"won", line.won},
    };
    if (line.prev_score) entry["prev_score"] = *line.prev_score;
    if (line.source_room) entry["source_room"] = *line.source_room;
    results.push_back(std::move(entry));
  }
  nlohmann::json details{
      {"big_total", record.big_total},
      {"bs_win", record.bs_win},
      {"code", record.code},
      {"dan_total", record.dan_total},
      {"dan_win", record.dan_win},
      {"draw_time", record.draw_time},
      {"first_num", record.first_num},
      {"hedge_amount", record.hedge_amount},
      {"hedge_rake", record.hedge_rake},
      {"issue", record.issue},
      {"lose_count", record.lose_count},
      {"odds", record.odds},
      {"results", std::move(results)},
      {"shuang_total", record.shuang_total},
      {"small_total", record.small_total},
      {"total_bet", record.total_bet},
      {"total_payout", record.total_payout},
      {"total_rake", record.total_rake},
      {"win_count", record.win_count},
      {"win_direction", record.win_direction},
  };
  if (record.haul_charged) details["haul_charged"] = *record.haul_charged;
  return write_round_details(details);
}

StoredRoundDetails read_round_details(std::string_view text) {
  DetailsReader reader;
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) return StoredRoundDetails{};
  return std::move(reader).take();
}

}  // namespace zelk
