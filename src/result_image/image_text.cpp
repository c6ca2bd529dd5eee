#include "result_image/image_text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "game/round_rules.h"
#include "util/text.h"

namespace zelk {

std::string format_signed_amount(double x) {
  if (std::fabs(x) < kPointsTolerance) return "0.00";
  if (x > 0) return fmt::format("+{:.2f}", x);
  return fmt::format("{:.2f}", x);
}

std::string clean_display_name(std::string_view name) {
  std::string kept;
  for_each_code_point(name, [&](const CodePoint& cp) {
    const char32_t c = cp.value;
    const bool keep = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
                      (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
    if (keep) kept += cp.bytes;
  });
  if (!kept.empty()) return kept;
  return trimmed(name);
}

std::int32_t estimate_text_width(std::string_view text, float size) {
  float sum = 0.0f;
  const float narrow = 0.55f * size;
  for_each_code_point(text, [&](const CodePoint& cp) { sum += cp.value >= 128 ? size : narrow; });
  if (std::isnan(sum)) return 0;
  if (sum >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (sum <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

bool is_big_small_direction(std::string_view direction) { return direction == "大" || direction == "小"; }

}  // namespace zelk
