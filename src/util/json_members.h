#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// Members of the JSON objects the chat client sends, read leniently: a value
// that is missing or of another type (or an `object` that is no object) reads
// as the empty text or false.

// The text of member `key`, unchanged (not trimmed).
std::string text_member(const nlohmann::json& object, std::string_view key);
// The same, trimmed.
std::string trimmed_text_member(const nlohmann::json& object, std::string_view key);

// True when member `key` is the boolean true.
bool true_member(const nlohmann::json& object, std::string_view key);

}  // namespace zelk
