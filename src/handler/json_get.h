#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// The getters with which the handlers read event data, whose producers are
// loose about types.

// A string unchanged (not trimmed); a number as the JSON writer prints it; an
// object unwrapped through its first present member of "String", "string",
// "str" (an absent text there is no text: later keys are not tried); null,
// booleans, arrays and an object without those keys give nothing.
std::optional<std::string> json_as_string(const nlohmann::json& value);

// Member `key` of `object` through json_as_string, trimmed; the empty text
// when `object` is not an object, lacks the member, or it has no text form.
std::string json_str(const nlohmann::json& object, std::string_view key);

}  // namespace zelk
