#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/saturating.h"  // truncate_to_i64, which the renderers use with these helpers

namespace zelk {

// The texts that the images, the round card and the workbook share.

// Money won or lost: "0.00" when |x| < kPointsTolerance, "+{:.2f}" above zero, else
// "{:.2f}" with its own minus sign (also for a value that is not a number).
std::string format_signed_amount(double x);

// A name as images and cards show it: only ASCII digits and letters and the
// CJK ideographs U+4E00..U+9FFF and U+3400..U+4DBF are kept; when nothing
// is left, the name as one_line_name shows it, trimmed (so a name of emoji
// stays as it is, without the control characters it may carry).
std::string clean_display_name(std::string_view name);

// The estimated width in whole pixels of `text` drawn at `size`, used in
// place of measuring glyphs: per code point `size` from U+0080 up, 0.55 x
// `size` below, summed as a 32-bit float and truncated (saturating; not a
// number gives 0).
std::int32_t estimate_text_width(std::string_view text, float size);

// `text` when its estimate_text_width at `size` is at most `max_width`;
// otherwise its longest start that, followed by "…", is estimated within
// `max_width`, with the "…"; the empty text when not even "…" fits. Reads
// no further into `text` than the clipped form needs, so a name of any
// length costs what a fitting one does.
std::string clip_to_width(std::string_view text, std::int32_t max_width, float size);

}  // namespace zelk
