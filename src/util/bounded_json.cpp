/*
 * Checks a JSON text's size and bracket depth in one scan, then parses it only when the check
 * passes.
 */
#include "util/bounded_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace zelk {

Result<void> check_json_bounds(std::string_view text, JsonBounds bounds) {
  // The size is checked first, so an oversized text is refused without being scanned.
  if (text.size() > bounds.max_bytes) return Error(fmt::format("JSON 超过 {} 字节", bounds.max_bytes));
  std::size_t depth = 0;
  bool in_string = false;
  const char* const end = text.data() + text.size();
  for (const char* p = text.data(); p != end; ++p) {
    if (in_string) {
      if (*p == '"') {
        in_string = false;
      } else if (*p == '\\' && p + 1 != end) {
        ++p;  // the escaped character, a quote perhaps, ends nothing
      }
      continue;
    }
    switch (*p) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Fails at the first opener past the limit: with max_depth 2, "[[[" fails at the third
        // '['.
        if (++depth > bounds.max_depth) return Error(fmt::format("JSON 嵌套超过 {} 层", bounds.max_depth));
        break;
      case ']':
      case '}':
        // A stray closer makes the text no JSON; the parser says so.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

Result<nlohmann::json> parse_bounded_json(std::string_view text, JsonBounds bounds) {
  // Parsing without exceptions yields a discarded value for text that is not JSON; that value is
  // returned as a success.
  if (auto within = check_json_bounds(text, bounds); !within) return std::move(within).error();
  return Result<nlohmann::json>(boost::system::in_place_value,
                                nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
}

}  // namespace zelk
