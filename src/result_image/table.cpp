/*
 * Shared table drawing for the image renderers: colours for directions and amounts, a split of
 * rows into slices that fit a canvas, and TableImages. TableImages pairs those slices with a draw
 * function and saves each drawn canvas under its kind. draw_table_row paints one row, first a
 * background across the summed column widths, then each cell clipped to its column and centred by
 * its estimated width.
 */
#include "result_image/table.h"

#include <algorithm>
#include <utility>

#include "game/round_rules.h"
#include "result_image/font.h"
#include "result_image/image_files.h"
#include "result_image/image_text.h"

namespace zelk {

namespace {
// Where a row's text starts below the row's top edge.
constexpr std::int32_t kTextInset = 6;
// The least distance of a text from its column's left edge.
constexpr std::int32_t kMinLeftPad = 2;
}  // namespace

Rgb direction_colour(std::string_view direction) {
  // Only even and big are blue; every other direction, including an unknown word, is red.
  return direction == kDirEven || direction == kDirBig ? palette::kDirBlue : palette::kDirRed;
}

Rgb amount_colour(double amount) {
  if (amount > kPointsTolerance) return palette::kGreen;
  if (amount < -kPointsTolerance) return palette::kRed;
  return palette::kGrey;
}

std::vector<TableSlice> split_table_rows(std::size_t rows, std::int64_t frame) {
  // The number of rows one canvas holds under the frame, at least 1 even when the frame alone
  // exceeds kMaxCanvasSide.
  const std::int64_t fitting = std::max<std::int64_t>((kMaxCanvasSide - frame) / kTableRowHeight, 1);
  const auto per_image = static_cast<std::size_t>(fitting);
  // A ceiling division, at least 1, so an empty table still gets one slice of zero rows.
  const std::size_t images = std::max<std::size_t>((rows + per_image - 1) / per_image, 1);
  std::vector<TableSlice> slices;
  slices.reserve(images);
  std::size_t first = 0;
  for (std::size_t i = 0; i < images; ++i) {
    // Rows are spread evenly rather than filling images in turn: the first rows % images slices
    // take one extra. With 10 rows and 4 per image, that gives 4, 3, 3 instead of 4, 4, 2.
    const std::size_t count = rows / images + (i < rows % images ? 1 : 0);
    slices.push_back(TableSlice{first, count, i + 1 == images});
    first += count;
  }
  return slices;
}

TableImages::TableImages(std::vector<TableSlice> slices, std::string kind, Draw draw)
    : slices_(std::move(slices)), kind_(std::move(kind)), draw_(std::move(draw)) {}

Result<RenderedImage> TableImages::render(std::size_t i) const {
  // at() throws std::out_of_range for an index past the slices.
  auto canvas = draw_(slices_.at(i));
  if (!canvas) return std::move(canvas).error();
  return save_image(*canvas, kind_);
}

Result<std::vector<RenderedImage>> save_table_images(const TableImages& table) {
  std::vector<RenderedImage> images;
  images.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto image = table.render(i);
    // The first failure returns its error and drops the images built so far. Files already saved
    // by earlier calls stay on disk.
    if (!image) return std::move(image).error();
    images.push_back(std::move(*image));
  }
  return Result<std::vector<RenderedImage>>(boost::system::in_place_value, std::move(images));
}

std::vector<std::string> table_titles(const std::vector<TableColumn>& columns) {
  std::vector<std::string> titles;
  titles.reserve(columns.size());
  for (const TableColumn& column : columns) titles.push_back(column.title);
  return titles;
}

void draw_table_row(Canvas& canvas, const Font& font, std::int32_t y, const std::vector<TableColumn>& columns,
                    std::span<const std::string> cells, std::span<const Rgb> colours, bool header) {
  std::int64_t total = 0;
  for (const TableColumn& column : columns) total += column.width;
  if (header) {
    canvas.fill_rect(0, y, total, kTableRowHeight, palette::kNavy);
  } else {
    canvas.fill_rect(0, y, total, kTableRowHeight, palette::kWhite);
    // Body rows get a one-pixel rule along their bottom pixel row; the header row gets none.
    canvas.fill_rect(0, static_cast<std::int64_t>(y) + kTableRowHeight - 1, total, 1, palette::kRule);
  }
  std::int64_t left = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::int64_t width = columns[i].width;
    const std::string empty;
    // A missing cell draws as empty text, and cells beyond the columns are ignored.
    const std::string& text = i < cells.size() ? cells[i] : empty;
    Rgb colour = palette::kDark;
    if (header) {
      colour = palette::kWhite;
    } else if (i < colours.size()) {
      colour = colours[i];
    }
    // Leaves kMinLeftPad on each side: a 60-pixel column gives a room of 56, and never less than
    // 0.
    const auto room = static_cast<std::int32_t>(std::max<std::int64_t>(width - 2 * kMinLeftPad, 0));
    const std::string shown = clip_to_width(text, room, kTableTextSize);
    const std::int64_t estimated = estimate_text_width(shown, kTableTextSize);
    // The cell is centred by its estimate but kept at least 2 pixels from the column's left edge.
    // A width of 60 and an estimate of 40 give left + 10.
    const std::int64_t x = std::max(left + (width - estimated) / 2, left + kMinLeftPad);
    canvas.draw_text(font, static_cast<double>(x), static_cast<double>(y) + kTextInset, kTableTextSize, shown, colour);
    left += width;
  }
}

}  // namespace zelk
