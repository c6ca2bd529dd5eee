/*
 * Reads one member of a JSON object either as a 64-bit integer or as text, turning a missing
 * member, a non-object or an unexpected type into 0 or "" instead of failing.
 */
#include "lottery/json_fields.h"

#include <nlohmann/json.hpp>

#include "game/round_rules.h"

namespace zelk {

std::int64_t json_i64_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return 0;
  const auto it = value.find(key);
  if (it == value.end()) return 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      // An unsigned value above INT64_MAX reads as 0 rather than wrapping to a negative number.
      return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return it->get<std::int64_t>();
  }
  // A string that read_i64 cannot read gives 0.
  if (it->is_string()) return read_i64(it->get_ref<const std::string&>()).value_or(0);
  return 0;
}

std::string json_text_at(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return "";
  const auto it = value.find(key);
  if (it == value.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  // A number comes back as its JSON text, so 42 gives "42".
  if (it->is_number()) return it->dump();
  return "";
}

}  // namespace zelk
