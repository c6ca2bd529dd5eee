#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace zelk {

struct GameRound;
struct LotteryDraw;

// The two charts of the run of recent outcomes, as columns of equal
// results, oldest at the left. Plain functions, safe on any thread; each
// writes one file and returns its path, or the font's, canvas's, folder's
// or saving error.

// The trend chart of lottery draws (image kind "trend"), `draws` newest
// first: "单"/"双" cells (or "小"/"大" with `big_small`) of the first number
// (the sum with `sum_mode`). `cols` is clamped to 6..40 and `rows` to 4..10;
// a run longer than `rows` goes on in the next column, and the rightmost
// grid column stays empty. 40 pixels a cell.
[[nodiscard]] Result<std::filesystem::path> render_trend_image(const std::vector<LotteryDraw>& draws,
                                                               std::uint32_t cols, std::uint32_t rows, bool sum_mode,
                                                               bool big_small);

// The dice trend chart of one session (image kind "dice_trend"), `values`
// newest first, after a leading even 6: each number in a red (odd) or blue
// (even) ring, one column per run of one parity (the newest 80 columns, 50
// cells each at most), drawn at 160 pixels a cell and halved. The canvas of
// a long session is large; one that cannot be had is the canvas's error.
[[nodiscard]] Result<std::filesystem::path> render_dice_trend_image(const std::vector<std::int64_t>& values);

// The settled faces of the rounds of session `session_no`, in the rounds'
// order (callers pass them newest first).
std::vector<std::int64_t> dice_faces_of_session(const std::vector<GameRound>& rounds, std::int64_t session_no);

}  // namespace zelk
