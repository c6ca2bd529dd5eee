#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// Tolerant readers of the lottery sites' JSON answers: they never fail, and
// anything missing or of an unexpected type reads as 0 or "".

// The member `key` of an object as a signed 64-bit integer: a JSON integer
// that fits; a string that is wholly a decimal number with an optional sign
// (not trimmed, read_i64); 0 for a fraction, an exponent, an overflow or anything else.
std::int64_t json_i64_at(const nlohmann::json& value, std::string_view key);

// The member `key` of an object as text: a string unchanged, a number as its
// JSON text, "" for anything else.
std::string json_text_at(const nlohmann::json& value, std::string_view key);

}  // namespace zelk
