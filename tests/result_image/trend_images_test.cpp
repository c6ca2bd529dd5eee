/*
 * Tests dice_trend_layout, which takes values newest first and groups them into columns of
 * consecutive values sharing a parity, with a 6 always opening the first column. The cases show
 * how the grid is sized: it is at least 6 by 3, a run longer than 3 sets the rows with columns at
 * 1.5 times that (12 rows give 18), and many columns set the columns with rows at half of them (20
 * give 10). Both dimensions are capped by kDiceMaxColumns and kDiceMaxCells.
 */
#include "result_image/trend_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zelk {
namespace {

using Columns = std::vector<std::vector<std::int64_t>>;

// `values` are given oldest first here, as the chart reads; the layout takes them newest first.
DiceTrendLayout layout_of(std::vector<std::int64_t> oldest_first) {
  // The input is reversed because the layout expects values newest first.
  return dice_trend_layout(std::vector<std::int64_t>(oldest_first.rbegin(), oldest_first.rend()));
}

// Odd and even values alternate, so each value starts a new column of one cell.
std::vector<std::int64_t> alternating(std::size_t n) {
  std::vector<std::int64_t> values;
  for (std::size_t i = 0; i < n; ++i) values.push_back(i % 2 == 0 ? 1 : 2);
  return values;
}

TEST(DiceTrendLayout, RunsOfOneParityAndTheGrid) {
  const struct {
    const char* name;
    std::vector<std::int64_t> oldest_first;
    Columns columns;
    std::int64_t grid_columns;
    std::int64_t grid_rows;
  } cases[] = {
      {"nothing yet: the leading 6 alone", {}, {{6}}, 6, 3},
      {"even numbers join the 6", {4, 2}, {{6, 4, 2}}, 6, 3},
      {"each change of parity starts a column", {1, 3, 2, 5}, {{6}, {1, 3}, {2}, {5}}, 6, 3},
      {"a negative odd number is even", {-3, 1}, {{6, -3}, {1}}, 6, 3},
      {"a tall run widens the grid", std::vector<std::int64_t>(12, 5), {{6}, Columns::value_type(12, 5)}, 18, 12},
      {"many runs make it taller (one column each)", alternating(19), {}, 20, 10},
  };
  for (const auto& c : cases) {
    const DiceTrendLayout layout = layout_of(c.oldest_first);
    // An empty expected column list means only the number of columns is compared.
    if (!c.columns.empty()) {
      EXPECT_EQ(layout.columns, c.columns) << c.name;
    } else {
      EXPECT_EQ(layout.columns.size(), static_cast<std::size_t>(c.grid_columns)) << c.name;
    }
    EXPECT_EQ(layout.grid_columns, c.grid_columns) << c.name;
    EXPECT_EQ(layout.grid_rows, c.grid_rows) << c.name;
  }
}

TEST(DiceTrendLayout, KeepsTheNewestColumnsAndCutsLongRuns) {
  // With 2 × kDiceMaxColumns alternating values, only the newest kDiceMaxColumns columns remain,
  // and the newest is last.
  const DiceTrendLayout wide = layout_of(alternating(2 * kDiceMaxColumns));
  ASSERT_EQ(wide.columns.size(), kDiceMaxColumns);
  EXPECT_EQ(wide.columns.back(), std::vector<std::int64_t>{2});  // the newest number
  EXPECT_EQ(wide.grid_columns, static_cast<std::int64_t>(kDiceMaxColumns));
  EXPECT_EQ(wide.grid_rows, static_cast<std::int64_t>(kDiceMaxColumns) / 2);

  // A run of even 4s joins the leading 6 in one column, and that column is cut to kDiceMaxCells.
  const DiceTrendLayout tall = layout_of(std::vector<std::int64_t>(kDiceMaxCells + 10, 4));
  ASSERT_EQ(tall.columns.size(), 1u);
  EXPECT_EQ(tall.columns[0].size(), kDiceMaxCells);
  EXPECT_EQ(tall.grid_rows, static_cast<std::int64_t>(kDiceMaxCells));
  EXPECT_EQ(tall.grid_columns, static_cast<std::int64_t>(kDiceMaxCells) * 3 / 2);
}

}  // namespace
}  // namespace zelk
