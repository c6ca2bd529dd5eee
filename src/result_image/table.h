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

// The images of one table, each drawn and saved only when asked for: a
// caller that hands each image on before it asks for the next holds one
// image's pixels while it is drawn and one image's bytes while they go,
// however long the table. `draw` owns whatever it draws from (the renderers
// take their rows and texts when the table is made). Copies share `draw`;
// render may run on any thread, one call at a time per table.
class TableImages {
 public:
  using Draw = std::function<Result<Canvas>(const TableSlice&)>;

  TableImages(std::vector<TableSlice> slices, std::string kind, Draw draw);

  // How many images the table is: at least one.
  std::size_t size() const { return slices_.size(); }
  // Draws image `i` (below size()) and saves it under a new name of the
  // table's kind (save_image); its canvas is gone by the time it returns.
  // The drawing or saving error as it came.
  [[nodiscard]] Result<RenderedImage> render(std::size_t i) const;

 private:
  std::vector<TableSlice> slices_;
  std::string kind_;
  Draw draw_;
};

// Every image of `table` in order, rendered one after the other. Stops at
// the first drawing or saving error and returns it (the files saved before
// it stay).
[[nodiscard]] Result<std::vector<RenderedImage>> save_table_images(const TableImages& table);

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
