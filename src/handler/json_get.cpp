/*
 * Reads loosely typed event fields as text: json_str finds a member, gets its text through
 * json_as_string, and trims it.
 */
#include "handler/json_get.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zelk {

std::optional<std::string> json_as_string(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  if (value.is_object()) {
    // The unwrapped value goes through the same rules again, so a nested wrapper such as {"str":
    // {"String": "x"}} also gives "x".
    for (const char* key : {"String", "string", "str"}) {
      if (auto it = value.find(key); it != value.end()) return json_as_string(*it);
    }
  }
  return std::nullopt;
}

std::string json_str(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  auto text = json_as_string(*it);
  return text ? trimmed(*text) : std::string();
}

}  // namespace zelk
