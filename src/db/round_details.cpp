/*
 * Writes round details as JSON text in one fixed layout, with a two-space indent and one member
 * per line, and reads such text back. Two writers share this layout: write_value walks a
 * nlohmann::json tree, while DetailsText writes a RoundDetailsRecord member by member without
 * building a tree. Both print numbers through append_detail_number and strings through write_text,
 * so the same values give the same bytes. Reading runs nlohmann's SAX parser with DetailsReader,
 * which follows a stack of frames and copies only known keys into StoredRoundDetails. A parse
 * error, or a top level that is not an object, yields empty details.
 */
#include "db/round_details.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zelk {

namespace {

// Positions of the decimal point (digits before it) up to which a number is
// written in plain form; beyond them the exponent form is shorter to read.
constexpr int kMaxPlainIntegerDigits = 16;
constexpr int kMinPlainPointPosition = -4;  // 0.00001 is plain, 0.000001 is 1e-6

constexpr std::string_view kIndent = "  ";

// `digits` are the significant digits without a point, and `point` is how many of them stand
// before the decimal point; it is negative when zeros follow the point first. Examples: "15" with
// point 3 gives "150.0", "125" with point 1 gives "1.25", "5" with point -2 gives "0.005", and
// "15" with point 21 gives "1.5e20".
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
    // In exponent form the exponent is point - 1, with no '+' or padding. A single digit gets no
    // point, so 1e16 is written "1e16" without ".0".
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

// format_detail_number's text, appended to `out`.
void append_detail_number(std::string& out, double value) {
  // NaN and infinities have no JSON number form, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The sign comes from the sign bit, so -0.0 is written "-0.0".
  if (std::signbit(value)) out += '-';
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  std::array<char, 32> buf{};
  // Whole numbers below 1e16, which most stakes and balances are, are their
  // digits and ".0": the general form below gives the same text.
  if (magnitude < 1e16 && magnitude == std::trunc(magnitude)) {
    // Below 1e16 a whole value fits an int64 exactly, so the cast loses nothing.
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<std::int64_t>(magnitude)).ptr;
    out.append(buf.data(), end);
    out += ".0";
    return;
  }

  // The shortest round-trip digits, in the form d.ddde±x; only the digits
  // and the exponent are taken from it.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::scientific);
  if (ec != std::errc()) {  // unreachable: the buffer holds any double
    out += "null";
    return;
  }
  // Example: 123.45 gives "1.2345e+02", so the digits become "12345", the exponent 2, the point
  // stands after 3 digits, and the result is "123.45". For 0.1, "1e-01" gives point 0 and "0.1".
  const std::string_view sci(buf.data(), static_cast<std::size_t>(end - buf.data()));
  const std::size_t e = sci.find('e');
  std::array<char, 32> digit_buf{};
  std::size_t digit_count = 0;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digit_buf[digit_count++] = c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars does not accept a leading '+', so it is dropped; a '-' is parsed as part of the
  // number.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // The exponent counts from the first digit, so the point stands one place further right.
  write_number_parts(out, std::string_view(digit_buf.data(), digit_count), exponent + 1);
}

// Whether `text` is written between its quotes as it is: valid UTF-8 without
// a character that JSON escapes.
bool needs_no_escape(std::string_view text) {
  // Bytes below 0x20, quotes and backslashes need escapes; invalid UTF-8 also takes the slower
  // path.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  }
  return is_valid_utf8(text);
}

void write_text(std::string& out, std::string_view text) {
  if (needs_no_escape(text)) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  // nlohmann escapes the text and keeps non-ASCII characters as UTF-8, since ensure_ascii is off.
  // With the replace handler it writes U+FFFD for invalid bytes instead of throwing.
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

// `depth` is the indent level of the line the value starts on. Members and elements go one level
// deeper, and the closing bracket returns to `depth`. Object members come in nlohmann's iteration
// order, which for its default object type is sorted by key.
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
    // Only floating values take the detail form, so 5 stored as an integer prints "5" while 5.0
    // prints "5.0".
    case nlohmann::json::value_t::number_float:
      append_detail_number(out, value.get<double>());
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

  // With kEveryOne, every element of "results", of any kind, yields one result and source_room is
  // read. Otherwise only object elements become results and source_room is ignored.
  explicit DetailsReader(ResultEntries entries) : every_entry_(entries == ResultEntries::kEveryOne) {}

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
      // has_wxid separates a result whose player_wxid arrived as text from one where the key is
      // absent or was cleared.
      if (field_ == Field::kWxid) out_.results.back().has_wxid = true;
      return true;
    }
    if (every_entry_ && field_ == Field::kSourceRoom && frames_.back() == Frame::kEntry) {
      out_.results.back().source_room = std::move(s);
      return true;
    }
    return other();
  }
  bool start_object(std::size_t) { return open(/*object=*/true); }
  bool start_array(std::size_t) { return open(/*object=*/false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // Each key first forgets the previous one, then looks itself up in the table of the current
    // frame; a key inside a skipped object stays kOther.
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
  // Any syntax error stops the parse, and read_round_details then returns empty details.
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
    kSourceRoom,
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
      {"haul_water", Field::kHaul},  {"remaining_score", Field::kRemaining}, {"won", Field::kWon},
      {"source_room", Field::kSourceRoom}};

  bool in_object() const { return frames_.back() == Frame::kRoot || frames_.back() == Frame::kEntry; }

  bool number(double v) {
    if (frames_.empty()) return false;
    if (in_object()) {
      if (double* target = number_field()) {
        *target = v;
        return true;
      }
      // hedge_rake is optional, so it is set here and not through number_field.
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
    // Under kEveryOne, a scalar element of "results" still counts as an entry, with default
    // values.
    if (every_entry_ && frames_.back() == Frame::kResults) out_.results.emplace_back();
    return true;
  }

  bool open(bool object) {
    if (frames_.empty()) {
      // A top-level array is refused, which ends the parse.
      if (!object) return false;
      frames_.push_back(Frame::kRoot);
      return true;
    }
    switch (frames_.back()) {
      case Frame::kRoot:
        clear_field();
        // A nested value under a known key wipes that key's earlier value. Only an array under
        // "results" is read; anything else is skipped along with all it contains. Example: a
        // second "results" array clears the entries of the first before adding its own.
        frames_.push_back(!object && field_ == Field::kResults ? Frame::kResults : Frame::kSkip);
        break;
      case Frame::kResults:
        // An entry that is no object has no key anybody reads.
        if (object || every_entry_) out_.results.emplace_back();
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
    // After a nested value closes, no key is pending in the enclosing object until its next key
    // event.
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
    // Example: "total_rake": 5 followed by "total_rake": "x" leaves total_rake at 0, and "won":
    // null after "won": true leaves won false.
    if (double* target = number_field()) {
      *target = 0;
    } else if (std::string* text = text_field()) {
      text->clear();
      if (field_ == Field::kWxid) out_.results.back().has_wxid = false;
    } else if (bool* flag = flag_field()) {
      *flag = false;
    } else if (field_ == Field::kSourceRoom && frames_.back() == Frame::kEntry) {
      out_.results.back().source_room.reset();
    } else if (field_ == Field::kHedgeRake) {
      out_.hedge_rake.reset();
    } else if (field_ == Field::kResults) {
      out_.results.clear();
    }
  }

  const bool every_entry_;  // ResultEntries::kEveryOne
  StoredRoundDetails out_;
  std::vector<Frame> frames_;    // innermost last
  Field field_ = Field::kOther;  // the key of the value to come in the innermost object
};

}  // namespace

std::string format_detail_number(double value) {
  std::string out;
  append_detail_number(out, value);
  return out;
}

// Formats any JSON tree in write_value's layout, starting at indent level 0.
std::string write_round_details(const nlohmann::json& details) {
  std::string out;
  write_value(out, details, 0);
  return out;
}

namespace {

// Writes an object member by member in the form write_value gives a tree:
// the keys must come in byte order. A round lists every bet, and building a
// tree of them first cost more than the SQL of the round.
class DetailsText {
 public:
  explicit DetailsText(std::string& out) : out_(out) {}

  // Members sit at depth + 1. The caller must already have written the indent of the line the
  // brace opens on.
  void open(int depth) {
    depth_ = depth;
    out_ += '{';
    first_ = true;
  }
  void close() {
    out_ += '\n';
    indent(depth_);
    out_ += '}';
  }
  void member(std::string_view key) {
    // The first member starts a new line after '{'; each later member ends the one before it with
    // a comma.
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    indent(depth_ + 1);
    out_ += '"';
    // Keys are written without escaping, so they must contain nothing that JSON escapes.
    out_ += key;
    out_ += "\": ";
  }
  void number(std::string_view key, double v) {
    member(key);
    append_detail_number(out_, v);
  }
  void integer(std::string_view key, std::int64_t v) {
    member(key);
    // Integers get no ".0", just as nlohmann prints integer values, so record integers match the
    // tree form.
    out_ += std::to_string(v);
  }
  void text(std::string_view key, std::string_view v) {
    member(key);
    write_text(out_, v);
  }
  void flag(std::string_view key, bool v) {
    member(key);
    out_ += v ? "true" : "false";
  }
  void indent(int level) { out_.append(static_cast<std::size_t>(level) * kIndent.size(), ' '); }

 private:
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

// Entries open at depth 2, so their members sit at depth 3, where write_value puts members of an
// element of a top-level "results" array. natural_water repeats the rake figure. prev_score and
// source_room are left out when absent, not written as null.
void write_result_line(std::string& out, const RoundResultLine& line) {
  DetailsText entry(out);
  entry.open(2);
  entry.number("bet", line.bet);
  entry.number("delta", line.delta);
  entry.text("direction", line.direction);
  entry.number("haul_water", line.haul_water);
  entry.number("natural_water", line.rake);
  entry.text("player_name", line.player_name);
  entry.text("player_wxid", line.player_wxid);
  if (line.prev_score) entry.number("prev_score", *line.prev_score);
  entry.number("rake", line.rake);
  entry.number("remaining_score", line.remaining_score);
  if (line.source_room) entry.text("source_room", *line.source_room);
  entry.flag("won", line.won);
  entry.close();
}

}  // namespace

std::string write_round_details(const RoundDetailsRecord& record) {
  std::string out;
  // A size guess that avoids regrowth for typical rounds; the text may still grow past it.
  out.reserve(1024 + record.results.size() * 400);
  DetailsText details(out);
  details.open(0);
  details.number("big_total", record.big_total);
  details.text("bs_win", record.bs_win);
  details.text("code", record.code);
  details.number("dan_total", record.dan_total);
  details.text("dan_win", record.dan_win);
  details.text("draw_time", record.draw_time);
  details.integer("first_num", record.first_num);
  if (record.haul_charged) details.flag("haul_charged", *record.haul_charged);
  details.number("hedge_amount", record.hedge_amount);
  details.number("hedge_rake", record.hedge_rake);
  details.integer("issue", record.issue);
  details.integer("lose_count", record.lose_count);
  details.number("odds", record.odds);
  // The results array is written by hand: member() writes the key, each element goes on its own
  // line at depth 2, and the closing bracket goes at depth 1.
  details.member("results");
  if (record.results.empty()) {
    // An empty list stays "[]" on the key's line, as write_value writes it.
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < record.results.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      details.indent(2);
      write_result_line(out, record.results[i]);
    }
    out += '\n';
    details.indent(1);
    out += ']';
  }
  details.number("shuang_total", record.shuang_total);
  details.number("small_total", record.small_total);
  details.number("total_bet", record.total_bet);
  details.number("total_payout", record.total_payout);
  details.number("total_rake", record.total_rake);
  details.integer("win_count", record.win_count);
  details.text("win_direction", record.win_direction);
  details.close();
  return out;
}

StoredRoundDetails read_round_details(std::string_view text, ResultEntries entries) {
  DetailsReader reader(entries);
  // On failure the partly filled reader is discarded, so callers never see half-read details.
  if (!nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &reader)) return StoredRoundDetails{};
  return std::move(reader).take();
}

}  // namespace zelk
