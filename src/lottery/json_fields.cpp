#include "lottery/json_fields.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zelk {

bool parse_i64(std::string_view text, std::int64_t& out) {
  // from_chars takes "-" but not "+": strip one "+" ourselves, and refuse a
  // second sign after it.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  if (text.empty()) return false;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  out = value;
  return true;
}

std::int64_t json_i64_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  const auto it = value.find(key);
  if (it == value.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return it->get<std::int64_t>();
  }
  if (it->is_string()) {
    std::int64_t out = 0;
    return parse_i64(it->get_ref<const std::string&>(), out) ? out : 0;
  }
  return 0;
}

std::string json_text_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return "";
  const auto it = value.find(key);
  if (it == value.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return "";
}

std::int64_t first_number(std::string_view numbers) {
  const auto comma = numbers.find(',');
  std::int64_t out = 0;
  return parse_i64(trim(numbers.substr(0, comma)), out) ? out : 0;
}

}  // namespace zelk
