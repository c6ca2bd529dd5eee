/*
 * Turns the page's JSON values into typed results, or into errors worded like the page expects.
 * Each json_to_* reader checks the JSON type first and never converts across types. On a mismatch
 * it calls invalid_type, which names the value it found through describe_json. describe_json in
 * turn uses float_text for doubles and quote_text for strings.
 */
#include "lib/json_values.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "db/settings.h"

namespace zelk {

namespace {

// A double as the failure texts write it: shortest exact decimal, never in
// exponent form, and with ".0" when it would otherwise look whole, so the
// reader can tell 30.0 (refused for an integer) from 30.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string text = format_plain_real(v);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          // The doubled braces print literal braces around the hex digits.
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// How a failure text names the value found (invalid_type).
std::string describe_json(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case T::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case T::string: return "string " + quote_text(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    // A discarded value falls out of the switch to "unknown value".
    case T::discarded: break;
  }
  return "unknown value";
}

}  // namespace

Error invalid_type(const nlohmann::json& found, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe_json(found), expected));
}

Result<std::string> json_to_text(const nlohmann::json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return ok_text(value.get<std::string>());
}

Result<bool> json_to_flag(const nlohmann::json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::int64_t> json_to_i64(const nlohmann::json& value) {
  // nlohmann counts an unsigned number as number_integer too, so it is excluded here and routed
  // through the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // For example, 9223372036854775808 is one past the maximum and fails with "invalid value:
    // integer `9223372036854775808`, expected i64".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Error(fmt::format("invalid value: {}, expected i64", describe_json(value)));
    }
    return static_cast<std::int64_t>(u);
  }
  return invalid_type(value, "i64");
}

Result<double> json_to_f64(const nlohmann::json& value) {
  // is_number is also true for integers, so 5 is accepted and answered as 5.0.
  if (!value.is_number()) return invalid_type(value, "f64");
  return value.get<double>();
}

}  // namespace zelk
