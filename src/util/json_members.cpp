/*
 * Reads one member of a JSON value leniently. A non-object, a missing key or a value of another
 * type gives empty text or false instead of throwing.
 */
#include "util/json_members.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zelk {

std::string text_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed_text_member(const nlohmann::json& object, std::string_view key) {
  return trimmed(text_member(object, key));
}

bool true_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  // Only the boolean true counts here. The string "true" or the number 1 reads as false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace zelk
