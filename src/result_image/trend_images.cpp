#include "result_image/trend_images.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "result_image/canvas.h"
#include "result_image/font.h"
#include "result_image/image_files.h"
#include "result_image/image_text.h"

namespace zelk {

namespace {

constexpr std::int64_t kTrendCell = 40;
constexpr float kTrendTextSize = 26;
constexpr std::int64_t kTrendGlyphTop = 7;

constexpr std::int64_t kDiceCell = 160;
constexpr std::size_t kDiceMaxColumns = 80;
constexpr std::size_t kDiceMaxCells = 50;
constexpr std::int64_t kDiceGrid = 4;
constexpr double kDiceRing = 76;
constexpr double kDiceInner = 60;
constexpr float kDiceTextSize = 140;

// A run of one class, filled from the top.
template <class Item>
using Columns = std::vector<std::vector<Item>>;

}  // namespace

Result<std::filesystem::path> render_trend_image(const std::vector<LotteryDraw>& draws, std::uint32_t cols,
                                                 std::uint32_t rows, bool sum_mode, bool big_small) {
  cols = std::clamp<std::uint32_t>(cols, 6, 40);
  rows = std::clamp<std::uint32_t>(rows, 4, 10);

  // The class of each draw, oldest first: odd, or with big_small small.
  std::vector<bool> items;
  for (auto it = draws.rbegin(); it != draws.rend(); ++it) {
    const std::int64_t v = sum_mode ? it->sum_num : it->first_num;
    items.push_back(big_small ? v < (sum_mode ? 14 : 5) : v % 2 == 1);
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
      const char* glyph = big_small ? (cls ? "小" : "大") : (cls ? "单" : "双");
      const std::int64_t w = estimate_text_width(glyph, kTrendTextSize);
      const std::int64_t x = kTrendCell * static_cast<std::int64_t>(c) + (kTrendCell - w) / 2;
      const std::int64_t y = kTrendCell * static_cast<std::int64_t>(r) + kTrendGlyphTop;
      canvas->draw_text(**font, static_cast<double>(x), static_cast<double>(y), kTrendTextSize, glyph,
                        cls ? palette::kDirRed : palette::kDirBlue);
    }
  }
  return save_image(*canvas, "trend");
}

Result<std::filesystem::path> render_dice_trend_image(const std::vector<std::int64_t>& values) {
  std::vector<std::int64_t> items = {6};
  items.insert(items.end(), values.rbegin(), values.rend());
  const auto odd = [](std::int64_t n) { return n % 2 == 1; };

  Columns<std::int64_t> columns;
  for (const std::int64_t item : items) {
    if (!columns.empty() && odd(columns.back().front()) == odd(item)) {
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

  const std::int64_t width = c_count * kDiceCell;
  const std::int64_t height = r_count * kDiceCell;
  auto canvas = Canvas::create(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), palette::kWhite);
  if (!canvas) return std::move(canvas).error();
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();

  for (std::int64_t i = 0; i <= c_count; ++i) {
    canvas->fill_rect(std::max<std::int64_t>(kDiceCell * i - kDiceGrid / 2, 0), 0, kDiceGrid, height,
                      palette::kDiceGrid);
  }
  for (std::int64_t j = 0; j <= r_count; ++j) {
    canvas->fill_rect(0, std::max<std::int64_t>(kDiceCell * j - kDiceGrid / 2, 0), width, kDiceGrid,
                      palette::kDiceGrid);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t r = 0; r < columns[c].size(); ++r) {
      const std::int64_t n = columns[c][r];
      const double cx = static_cast<double>(kDiceCell * static_cast<std::int64_t>(c) + kDiceCell / 2);
      const double cy = static_cast<double>(kDiceCell * static_cast<std::int64_t>(r) + kDiceCell / 2);
      canvas->fill_disc(cx, cy, kDiceRing, odd(n) ? palette::kOddRing : palette::kEvenRing);
      canvas->fill_disc(cx, cy, kDiceInner, palette::kWhite);
      const std::string text = std::to_string(n);
      const std::int64_t w = estimate_text_width(text, kDiceTextSize);
      const std::int64_t x0 = kDiceCell * static_cast<std::int64_t>(c) - 2 + (kDiceCell - w) / 2;
      const std::int64_t y0 = kDiceCell * static_cast<std::int64_t>(r) + 8;
      // Sixteen strokes two pixels apart thicken the digits.
      for (std::int64_t p = 0; p < 4; ++p) {
        for (std::int64_t q = 0; q < 4; ++q) {
          canvas->draw_text(**font, static_cast<double>(x0 + 2 * p), static_cast<double>(y0 + 2 * q), kDiceTextSize,
                            text, palette::kBlack);
        }
      }
    }
  }
  auto half = canvas->scaled(static_cast<std::uint32_t>(c_count * kDiceCell / 2),
                             static_cast<std::uint32_t>(r_count * kDiceCell / 2));
  if (!half) return std::move(half).error();
  return save_image(*half, "dice_trend");
}

std::vector<std::int64_t> dice_faces_of_session(const std::vector<GameRound>& rounds, std::int64_t session_no) {
  std::vector<std::int64_t> faces;
  for (const GameRound& round : rounds) {
    if (round.session_no == session_no) faces.push_back(truncate_to_i64(round.banker_amount));
  }
  return faces;
}

}  // namespace zelk
