/*
 * Shared text helpers for the images: a signed money format, a filter for display names, and a
 * width estimate used in place of glyph metrics. clip_to_width adds up widths exactly as
 * estimate_text_width does, so draw_table_row can clip a cell and then centre it using the same
 * estimate.
 */
#include "result_image/image_text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "game/round_rules.h"
#include "util/text.h"

namespace zelk {

std::string format_signed_amount(double x) {
  // Values within the tolerance print unsigned, so a tiny negative never shows as "-0.00".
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
  return trimmed(one_line_name(name));
}

std::int32_t estimate_text_width(std::string_view text, float size) {
  float sum = 0.0f;
  const float narrow = 0.55f * size;
  // For example, "ab中" at size 20 gives 11 + 11 + 20 = 42.
  for_each_code_point(text, [&](const CodePoint& cp) { sum += cp.value >= 128 ? size : narrow; });
  if (std::isnan(sum)) return 0;
  // 2147483648 is 2^31, the first value that no longer fits in int32_t.
  if (sum >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (sum <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(sum);
}

std::string clip_to_width(std::string_view text, std::int32_t max_width, float size) {
  static constexpr std::string_view kEllipsis = "…";
  // The same sums, in the same order, as estimate_text_width, so what is
  // returned is estimated within max_width exactly as the table measures it.
  const float narrow = 0.55f * size;
  // A sum fits when it is below max_width + 1, that is, when its truncation is at most max_width:
  // with max_width 10, 10.9 fits and 11.0 does not. Written as !(>=), so a NaN sum counts as
  // fitting.
  const auto fits = [&](float sum) { return !(sum >= static_cast<float>(max_width) + 1.0f); };
  float sum = 0.0f;
  std::size_t clipped_end = 0;  // the longest start that fits with the ellipsis
  // "…" is U+2026, at or above 128, so it costs one full `size`.
  bool ellipsis_fits = fits(size);
  for (std::size_t pos = 0; pos < text.size();) {
    const CodePoint cp = code_point_at(text, pos);
    sum += cp.value >= 128 ? size : narrow;
    if (!fits(sum)) {
      if (!ellipsis_fits) return std::string();
      return std::string(text.substr(0, clipped_end)) + std::string(kEllipsis);
    }
    pos += cp.bytes.size();
    // clipped_end advances only while the start so far plus an ellipsis still fits. The loop
    // returns at the first code point that breaks the whole text's fit.
    if (fits(sum + size)) clipped_end = pos;
  }
  return std::string(text);
}

}  // namespace zelk
