#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace zelk {

// Reading the page's JSON values into typed fields, with the failure texts
// the page shows ("invalid type: string \"30\", expected i64"). Shared by the
// command arguments and the records the page sends whole, so both word their
// failures alike. No value is converted: a text is only a JSON string, a flag
// only true or false, an integer only a whole number written without a
// fraction or an exponent that fits 64 bits, a number any JSON number.

[[nodiscard]] Result<std::string> json_to_text(const nlohmann::json& value);
[[nodiscard]] Result<bool> json_to_flag(const nlohmann::json& value);
// A whole number above the 64-bit range fails with "invalid value: ...".
[[nodiscard]] Result<std::int64_t> json_to_i64(const nlohmann::json& value);
[[nodiscard]] Result<double> json_to_f64(const nlohmann::json& value);

// "invalid type: {found}, expected {what}", where the value found is named
// "null", "boolean `true`", "integer `5`", "floating point `1.5`" (a whole
// value as "30.0"), "string \"text\"", "sequence" or "map".
Error invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace zelk
