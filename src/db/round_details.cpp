#include "db/round_details.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/text.h"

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

// Whether `text` is written between its quotes as it is: valid UTF-8 without
// a character that JSON escapes.
bool needs_no_escape(std::string_view text) {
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
  out += nlohmann::json(std::string(text))
             .dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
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

void append_detail_text(std::string& out, std::string_view text) { write_text(out, text); }

void append_detail_number(std::string& out, double value) { out += format_detail_number(value); }

std::string write_round_details(const nlohmann::json& details) {
  std::string out;
  write_value(out, details, 0);
  return out;
}

}  // namespace zelk
