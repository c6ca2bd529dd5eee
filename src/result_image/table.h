#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result_image/canvas.h"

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

// The colour of a direction's text: blue for "双" and "大", red for "单",
// "小" and anything else.
Rgb direction_colour(std::string_view direction);
// The colour of a win or loss: green above 0.000001, red below -0.000001,
// grey for what counts as zero.
Rgb amount_colour(double amount);

// The header cells of a table: its column titles, in order.
std::vector<std::string> table_titles(const std::vector<TableColumn>& columns);

// Draws one row with its top edge at `y`. A header row is a navy band with
// white texts; a body row a white band whose last pixel line is the rule
// colour, with texts in `colours[i]` (when given for that column) or the
// dark default. Missing cells are empty. Each text is centred in its column
// by its estimated width, but starts at least 2 pixels inside the column, so
// a wide text runs over into the next one.
void draw_table_row(Canvas& canvas, const Font& font, std::int32_t y, const std::vector<TableColumn>& columns,
                    std::span<const std::string> cells, std::span<const Rgb> colours, bool header);

}  // namespace zelk
