#include "result_image/trend_images.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "db/setting_ranges.h"
#include "game/round_rules.h"
#include "result_image/canvas.h"
#include "result_image/font.h"
#include "result_image/image_files.h"
#include "result_image/image_text.h"

namespace zelk {

namespace {

constexpr std::int64_t kTrendCell = 40;
constexpr float kTrendTextSize = 26;
constexpr std::int64_t kTrendGlyphTop = 7;

// Every dice chart starts with an even 6, so that its first column is even.
constexpr std::int64_t kDiceLeadingFace = 6;
constexpr std::int64_t kDiceCell = 160;
constexpr std::int64_t kDiceGrid = 4;
constexpr double kDiceRing = 76;
constexpr double kDiceInner = 60;
constexpr float kDiceTextSize = 140;
// Rows of the halved image made at a time, and the rows drawn beyond a
// band's own on each side (an even number, past the halving filter's reach).
// A band is one row of cells: every band between the first and the last then
// starts at the same place in the grid, and a band's canvas is small enough
// that faulting in its memory costs little.
constexpr std::int64_t kDiceBandRows = kDiceCell / 2;
constexpr std::int64_t kDiceBandMargin = 8;
static_assert((2 * kDiceBandRows) % kDiceCell == 0, "bands start at one place in the grid's period");

// A run of one class, filled from the top.
template <class Item>
using Columns = std::vector<std::vector<Item>>;

}  // namespace

TrendGrid trend_grid_of(const Result<AppSettings>& settings) {
  const AppSettings& s = settings ? *settings : AppSettings{};
  const auto held = [](std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
  };
  return TrendGrid{held(s.trend_cols), held(s.trend_rows)};
}

Result<RenderedImage> render_trend_image(const std::vector<LotteryDraw>& draws, std::uint32_t cols,
                                         std::uint32_t rows, bool sum_mode, bool big_small) {
  cols = std::clamp(cols, static_cast<std::uint32_t>(kMinTrendCols), static_cast<std::uint32_t>(kMaxTrendCols));
  rows = std::clamp(rows, static_cast<std::uint32_t>(kMinTrendRows), static_cast<std::uint32_t>(kMaxTrendRows));

  // The class of each draw, oldest first: odd, or with big_small small.
  std::vector<bool> items;
  for (auto it = draws.rbegin(); it != draws.rend(); ++it) {
    const DrawVerdict draw = judge_source_draw(it->code, it->first_num, it->sum_num, draw_mode(sum_mode));
    items.push_back(big_small ? draw.size_word() == kDirSmall : draw.parity_word() == kDirOdd);
  }
  if (draws.empty()) items.push_back(true);

  Columns<bool> columns;
  for (const bool item : items) {
    if (!columns.empty() && columns.back().front() == item && columns.back().size() < rows) {
      columns.back().push_back(item);
    } else {
      columns.push_back({item});
    }
  }
  if (columns.size() > cols - 1) columns.erase(columns.begin(), columns.end() - (cols - 1));

  const std::int64_t width = std::int64_t{cols} * kTrendCell;
  const std::int64_t height = std::int64_t{rows} * kTrendCell;
  auto canvas = Canvas::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), palette::kWhite);
  if (!canvas) return std::move(canvas).error();
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();

  for (std::int64_t i = 0; i <= cols; ++i) canvas->fill_rect(kTrendCell * i, 0, 1, height, palette::kTrendGrid);
  for (std::int64_t j = 0; j <= rows; ++j) canvas->fill_rect(0, kTrendCell * j, width, 1, palette::kTrendGrid);

  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t r = 0; r < columns[c].size(); ++r) {
      const bool cls = columns[c][r];
      const std::string_view glyph = big_small ? (cls ? kDirSmall : kDirBig) : (cls ? kDirOdd : kDirEven);
      const std::int64_t w = estimate_text_width(glyph, kTrendTextSize);
      const std::int64_t x = kTrendCell * static_cast<std::int64_t>(c) + (kTrendCell - w) / 2;
      const std::int64_t y = kTrendCell * static_cast<std::int64_t>(r) + kTrendGlyphTop;
      canvas->draw_text(**font, static_cast<double>(x), static_cast<double>(y), kTrendTextSize, glyph,
                        cls ? palette::kDirRed : palette::kDirBlue);
    }
  }
  return save_image(*canvas, "trend");
}

DiceTrendLayout dice_trend_layout(const std::vector<std::int64_t>& values) {
  std::vector<std::int64_t> items = {kDiceLeadingFace};
  items.insert(items.end(), values.rbegin(), values.rend());

  DiceTrendLayout layout;
  Columns<std::int64_t>& columns = layout.columns;
  for (const std::int64_t item : items) {
    if (!columns.empty() && is_odd(columns.back().front()) == is_odd(item)) {
      columns.back().push_back(item);
    } else {
      columns.push_back({item});
    }
  }
  if (columns.size() > kDiceMaxColumns) columns.erase(columns.begin(), columns.end() - kDiceMaxColumns);
  std::size_t longest = 0;
  for (auto& column : columns) {
    if (column.size() > kDiceMaxCells) column.resize(kDiceMaxCells);
    longest = std::max(longest, column.size());
  }

  // A shape that is neither a strip nor a tower.
  std::int64_t c_count = std::max<std::int64_t>(static_cast<std::int64_t>(columns.size()), 6);
  std::int64_t r_count = std::max<std::int64_t>(static_cast<std::int64_t>(longest), 3);
  if (c_count > 2 * r_count) {
    r_count = static_cast<std::int64_t>(std::ceil(static_cast<double>(c_count) / 2.0));
  } else if (static_cast<double>(c_count) < 1.5 * static_cast<double>(r_count)) {
    c_count = static_cast<std::int64_t>(std::ceil(1.5 * static_cast<double>(r_count)));
  }
  layout.grid_columns = c_count;
  layout.grid_rows = r_count;
  return layout;
}

namespace {

// A cell's digits may reach a little past it; cells far from a band leave it untouched.
bool cell_reaches(std::int64_t cell_top, std::int64_t top, std::int64_t bottom) {
  return cell_top + kDiceCell + kDiceCell / 2 > top && cell_top - kDiceCell / 2 < bottom;
}

bool cells_reach(const DiceTrendLayout& layout, std::int64_t top, std::int64_t bottom) {
  for (const auto& column : layout.columns) {
    for (std::size_t r = 0; r < column.size(); ++r) {
      if (cell_reaches(kDiceCell * static_cast<std::int64_t>(r), top, bottom)) return true;
    }
  }
  return false;
}

// The rows [top, top + band height) of the chart drawn at twice its size,
// onto `band` from its first row.
void draw_dice_band(Canvas& band, const Font& font, const DiceTrendLayout& layout, std::int64_t top,
                    std::int64_t band_height) {
  const std::int64_t width = layout.grid_columns * kDiceCell;
  const std::int64_t height = layout.grid_rows * kDiceCell;
  const std::int64_t bottom = top + band_height;
  band.fill_rect(0, 0, width, band_height, palette::kWhite);
  for (std::int64_t i = 0; i <= layout.grid_columns; ++i) {
    band.fill_rect(std::max<std::int64_t>(kDiceCell * i - kDiceGrid / 2, 0), -top, kDiceGrid, height,
                   palette::kDiceGrid);
  }
  for (std::int64_t j = 0; j <= layout.grid_rows; ++j) {
    band.fill_rect(0, std::max<std::int64_t>(kDiceCell * j - kDiceGrid / 2, 0) - top, width, kDiceGrid,
                   palette::kDiceGrid);
  }
  for (std::size_t c = 0; c < layout.columns.size(); ++c) {
    for (std::size_t r = 0; r < layout.columns[c].size(); ++r) {
      const std::int64_t cell_top = kDiceCell * static_cast<std::int64_t>(r);
      if (!cell_reaches(cell_top, top, bottom)) continue;
      const std::int64_t n = layout.columns[c][r];
      const double cx = static_cast<double>(kDiceCell * static_cast<std::int64_t>(c) + kDiceCell / 2);
      const double cy = static_cast<double>(cell_top + kDiceCell / 2 - top);
      band.fill_disc(cx, cy, kDiceRing, is_odd(n) ? palette::kOddRing : palette::kEvenRing);
      band.fill_disc(cx, cy, kDiceInner, palette::kWhite);
      const std::string text = std::to_string(n);
      const std::int64_t w = estimate_text_width(text, kDiceTextSize);
      const std::int64_t x0 = kDiceCell * static_cast<std::int64_t>(c) - 2 + (kDiceCell - w) / 2;
      const std::int64_t y0 = cell_top + 8 - top;
      // Sixteen strokes two pixels apart thicken the digits.
      for (std::int64_t p = 0; p < 4; ++p) {
        for (std::int64_t q = 0; q < 4; ++q) {
          band.draw_text(font, static_cast<double>(x0 + 2 * p), static_cast<double>(y0 + 2 * q), kDiceTextSize, text,
                         palette::kBlack);
        }
      }
    }
  }
}

}  // namespace

Result<RenderedImage> render_dice_trend_image(const std::vector<std::int64_t>& values) {
  const DiceTrendLayout layout = dice_trend_layout(values);

  // Drawn at twice the size and halved, a band of rows at a time: the whole
  // canvas of a long session is hundreds of megabytes. Each band is drawn
  // with a margin of neighbouring rows, enough for the filter's reach, so it
  // halves to the very pixels of the whole canvas halved at once. Every band
  // is drawn on one canvas of one height: the first and last, which have no
  // neighbours past the canvas's edge, take more rows from their one side.
  const std::int64_t width = layout.grid_columns * kDiceCell;
  const std::int64_t height = layout.grid_rows * kDiceCell;
  const std::int64_t half_width = width / 2;
  const std::int64_t half_height = height / 2;
  const std::int64_t band_height = 2 * kDiceBandRows + 2 * kDiceBandMargin;
  static_assert(3 * kDiceCell >= 2 * kDiceBandRows + 2 * kDiceBandMargin, "the smallest chart holds a whole band");
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();
  auto path = round_image_path("dice_trend");
  if (!path) return std::move(path).error();
  const auto save_failed = [&](Error cause) { return Error(fmt::format("save {}", path->string()), std::move(cause)); };
  auto png = PngEncoder::create(static_cast<std::uint32_t>(half_width), static_cast<std::uint32_t>(half_height), 4);
  if (!png) return save_failed(std::move(png).error());
  auto band = Canvas::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(band_height),
                             palette::kWhite);  // the band drawn at twice the size
  if (!band) return std::move(band).error();
  auto half = Canvas::create(static_cast<std::uint32_t>(half_width), static_cast<std::uint32_t>(kDiceBandRows),
                             palette::kWhite);  // the band halved
  if (!half) return std::move(half).error();

  const auto band_top = [&](std::int64_t out_top) {
    return std::clamp<std::int64_t>(2 * out_top - kDiceBandMargin, 0, height - band_height);
  };
  // An empty band between the first and the last: every such band starts at
  // the same place in the grid's period and holds the same lines, so all of
  // them halve to the very same pixels. A long session's chart is mostly
  // such bands; a run of them is drawn and halved once and repeated.
  const auto repeatable = [&](std::int64_t out_top) {
    const std::int64_t top = band_top(out_top);
    return top == 2 * out_top - kDiceBandMargin && !cells_reach(layout, top, top + band_height);
  };

  for (std::int64_t out_top = 0; out_top < half_height;) {
    const std::int64_t top = band_top(out_top);
    std::uint32_t times = 1;  // how many bands these pixels stand for
    if (repeatable(out_top)) {
      while (out_top + times * kDiceBandRows < half_height && repeatable(out_top + times * kDiceBandRows)) ++times;
    }
    draw_dice_band(*band, **font, layout, top, band_height);
    if (auto drawn = band->status(); !drawn) return save_failed(std::move(drawn).error());
    // The band is opaque: painting it replaces every pixel of `half`.
    if (auto scaled = half->paint_scaled(*band, 0.5, static_cast<double>(top) / 2.0 - static_cast<double>(out_top));
        !scaled) {
      return std::move(scaled).error();
    }
    if (times == 1) {
      if (auto added = png->add_rows(*half); !added) return save_failed(std::move(added).error());
    } else {
      if (auto drawn = half->status(); !drawn) return save_failed(std::move(drawn).error());
      const std::vector<std::uint8_t> rgba = half->rgba();
      if (auto added = png->add_repeated_rows(rgba.data(), static_cast<std::uint32_t>(kDiceBandRows), times); !added) {
        return save_failed(std::move(added).error());
      }
    }
    out_top += times * kDiceBandRows;
  }
  auto bytes = png->finish();
  if (!bytes) return save_failed(std::move(bytes).error());
  if (auto written = write_file(*path, *bytes); !written) return save_failed(std::move(written).error());
  return ok_image(RenderedImage{std::move(*path), std::move(*bytes)});
}

std::vector<std::int64_t> dice_faces_of_session(const std::vector<GameRound>& rounds, std::int64_t session_no) {
  std::vector<std::int64_t> faces;
  for (const GameRound& round : rounds) {
    if (round.session_no == session_no) faces.push_back(truncate_to_i64(round.banker_amount));
  }
  return faces;
}

}  // namespace zelk
