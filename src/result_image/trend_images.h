#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/settings.h"
#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

struct GameRound;
struct LotteryDraw;

// The two charts of the run of recent outcomes, as columns of equal
// results, oldest at the left. Plain functions, safe on any thread; each
// writes one file and returns it (path and bytes), or the font's, canvas's,
// folder's or saving error.

// The trend chart of lottery draws (image kind "trend"), `draws` newest
// first: parity cells (or size cells with `big_small`, both by the round's
// rules) of the first number (the sum with `sum_mode`). `cols` is clamped to 6..40 and `rows` to 4..10;
// a run longer than `rows` goes on in the next column, and the rightmost
// grid column stays empty. 40 pixels a cell.
[[nodiscard]] Result<RenderedImage> render_trend_image(const std::vector<LotteryDraw>& draws, std::uint32_t cols,
                                                       std::uint32_t rows, bool sum_mode, bool big_small);

// How many of the newest draws, and of a dice room's newest rounds, a trend
// chart is drawn from, wherever it is sent from.
inline constexpr std::int64_t kTrendChartDraws = 120;
inline constexpr std::int64_t kTrendChartRounds = 120;

// The grid of render_trend_image as the settings give it (trend_cols,
// trend_rows; their read defaults when the settings cannot be read), only
// held unsigned: the renderer clamps it to its own range.
struct TrendGrid {
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
};
TrendGrid trend_grid_of(const Result<AppSettings>& settings);

// Where the numbers of the dice trend chart stand: plain data, no drawing.
inline constexpr std::size_t kDiceMaxColumns = 80;
inline constexpr std::size_t kDiceMaxCells = 50;
struct DiceTrendLayout {
  // One column per run of one parity (is_odd), oldest at the left, each
  // filled from the top: the newest kDiceMaxColumns runs, each cut to its
  // first kDiceMaxCells numbers.
  std::vector<std::vector<std::int64_t>> columns;
  // The grid: at least 6 columns and 3 rows, and at least as many as the
  // numbers take; then widened to 1.5 times its rows, or made taller to half
  // its columns (rounded up), so that it is neither a strip nor a tower.
  std::int64_t grid_columns = 0;
  std::int64_t grid_rows = 0;

  friend bool operator==(const DiceTrendLayout&, const DiceTrendLayout&) = default;
};

// The layout of `values` (newest first) after a leading even 6.
DiceTrendLayout dice_trend_layout(const std::vector<std::int64_t>& values);

// The dice trend chart of one session (image kind "dice_trend"), `values`
// newest first, laid out by dice_trend_layout: each number in a red (odd) or
// blue (even) ring, drawn at 160 pixels a cell and halved. The canvas of a
// long session is large; one that cannot be had is the canvas's error.
[[nodiscard]] Result<RenderedImage> render_dice_trend_image(const std::vector<std::int64_t>& values);

// The settled faces of the rounds of session `session_no`, in the rounds'
// order (callers pass them newest first).
std::vector<std::int64_t> dice_faces_of_session(const std::vector<GameRound>& rounds, std::int64_t session_no);

}  // namespace zelk
