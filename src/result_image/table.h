#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result_image/canvas.h"
#include "result_image/rendered_image.h"

namespace zelk {

class Font;

// One column of a drawn table. Columns lie side by side from x = 0 with no
// gap; every table is exactly as wide as its canvas.
struct TableColumn {
  std::string title;  // the header cell
  std::int32_t width = 0;
};

// Every row of a table, header or body, is this high.
inline constexpr std::int32_t kTableRowHeight = 34;
// The size of the texts of a table row.
inline constexpr float kTableTextSize = 20;

// The body rows that one image of a table draws. A table too tall for one
// canvas goes out as several images, each with the title and header of the
// table and the next run of its rows; only the last one carries what
// follows the rows (summary rows, totals band).
struct TableSlice {
  std::size_t first = 0;  // the index of its first body row
  std::size_t count = 0;
  bool last = false;
};

// The slices of a table of `rows` body rows whose image is `frame` pixels
// high besides them (a table without rows still has one row's space, for
// its notice). One slice of every row while frame + max(rows, 1) rows fit
// kMaxCanvasSide; else as few slices as fit, as even as they can be (the
// first ones one row longer), in order.
std::vector<TableSlice> split_table_rows(std::size_t rows, std::int64_t frame);

// Draws the image of each slice in order and saves it under a new name of
// `kind` (save_image), one canvas at a time; the images in the same order.
// Stops at the first drawing or saving error and returns it (the files
// saved before it stay).
[[nodiscard]] Result<std::vector<RenderedImage>> save_table_images(
    const std::vector<TableSlice>& slices, std::string_view kind,
    const std::function<Result<Canvas>(const TableSlice&)>& draw);

// The colour of a direction's text: blue for "双" and "大", red for "单",
// "小" and anything else.
Rgb direction_colour(std::string_view direction);
// The colour of a win or loss: green above kPointsTolerance, red below its
// negative, grey for what counts as zero.
Rgb amount_colour(double amount);

// The header cells of a table: its column titles, in order.
std::vector<std::string> table_titles(const std::vector<TableColumn>& columns);

// Draws one row with its top edge at `y`. A header row is a navy band with
// white texts; a body row a white band whose last pixel line is the rule
// colour, with texts in `colours[i]` (when given for that column) or the
// dark default. Missing cells are empty. Each text is centred in its column
// by its estimated width; a text estimated wider than its column less 2
// pixels on each side is clipped to that with "…" (clip_to_width), so no
// text runs into the next column.
void draw_table_row(Canvas& canvas, const Font& font, std::int32_t y, const std::vector<TableColumn>& columns,
                    std::span<const std::string> cells, std::span<const Rgb> colours, bool header);

}  // namespace zelk
