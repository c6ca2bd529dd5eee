#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace zelk {

// JSON from outside (the chat client's events and answers, lottery answers,
// the page's calls) is read within these bounds before anything walks it:
// nlohmann's writer and every recursive reader use one stack frame per level,
// so a few hundred kilobytes of brackets would overflow the stack.
struct JsonBounds {
  // Containers open at once; the answers read here nest a handful deep.
  static constexpr std::size_t kMaxDepth = 32;
  // The size of the largest body the program's HTTP clients accept.
  static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;

  std::size_t max_depth = kMaxDepth;
  std::size_t max_bytes = kMaxBytes;
};

// Succeeds when `text` is at most `max_bytes` long and opens no more than
// `max_depth` arrays and objects at once, counting brackets outside strings
// only. One pass over the bytes, nothing allocated. It does not check that
// the text is JSON: a text it passes may still fail to parse, but one that
// parses is within the bounds. Fails with "JSON 超过 {} 字节" or
// "JSON 嵌套超过 {} 层".
[[nodiscard]] Result<void> check_json_bounds(std::string_view text, JsonBounds bounds = {});

// `text` parsed once check_json_bounds has passed it; its failure is this
// one's. A text that is not JSON is the discarded value, as nlohmann's parse
// without exceptions gives it, so that each caller keeps its own answer to
// that case.
[[nodiscard]] Result<nlohmann::json> parse_bounded_json(std::string_view text, JsonBounds bounds = {});

}  // namespace zelk
