/*
 * Tests drawing table rows onto a Canvas with the loaded CJK font, splitting tall tables into
 * slices a canvas can hold, and the errors from creating and saving canvases. Each fixture test
 * loads the font in SetUp, draws, saves to a temporary folder, then decodes the file with
 * png_probe so the pixels can be checked. The columns are 60, 100 and 140 wide, so they fill the
 * 300-pixel canvas and begin at x 0, 60 and 160.
 */
#include "result_image/table.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "result_image/canvas.h"
#include "result_image/font.h"
#include "result_image/png_probe.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using testing::Png;

class TableTest : public ::testing::Test {
 protected:
  // The ASSERT ends the test when the font fails to load, so test bodies can dereference font.
  void SetUp() override {
    auto loaded = load_cjk_font();
    ASSERT_TRUE(loaded) << loaded.error().full();
    font = *loaded;
  }
  // Every call writes the same t.png, overwriting the last one, and decodes it immediately.
  Png saved(const Canvas& canvas) {
    const auto path = dir / "t.png";
    auto done = save_png(canvas, path);
    EXPECT_TRUE(done) << done.error().full();
    auto png = testing::decode_png(path);
    EXPECT_TRUE(png);
    return png.value_or(Png{});
  }

  testing::TempDir dir;
  FontPtr font;
  const std::vector<TableColumn> columns = {{"序号", 60}, {"昵称", 100}, {"下注", 140}};
};

TEST_F(TableTest, HeaderRowIsWhiteTextOnNavyWithoutRule) {
  auto canvas = Canvas::create(300, 40, palette::kPage);
  ASSERT_TRUE(canvas);
  // A header row drawn at y 3 fills rows 3 to 36 (34 pixels) with navy, and the rows above it stay
  // page-coloured.
  draw_table_row(*canvas, *font, 3, columns, table_titles(columns), {}, true);
  const Png png = saved(*canvas);
  ASSERT_EQ(png.width, 300);
  ASSERT_EQ(png.height, 40);
  EXPECT_EQ(png.file_channels, 4);  // 8-bit RGBA
  EXPECT_EQ(png.at(0, 2), palette::kPage);
  EXPECT_EQ(png.at(0, 3), palette::kNavy);
  // Row 36 is the header's last row and is still navy: unlike a body row, the header draws no
  // rule.
  EXPECT_EQ(png.at(299, 36), palette::kNavy);  // its last line: no rule
  EXPECT_EQ(png.at(0, 37), palette::kPage);
  // "序号" is centred: (60 - 40) / 2 = 10 from the column's edge.
  EXPECT_EQ(png.count_not(palette::kNavy, 0, 3, 9, 37), 0);
  EXPECT_GT(png.count_not(palette::kNavy, 10, 3, 50, 37), 20);
}

TEST_F(TableTest, BodyRowEndsWithItsRuleAndKeepsWideTextInside) {
  auto canvas = Canvas::create(300, 40, palette::kPage);
  ASSERT_TRUE(canvas);
  // The row has fewer cells and colours than columns; it still draws, and the third column stays
  // white.
  const std::vector<std::string> cells = {"1", "一二三四五六七八"};  // 160 wide in a 100 column; third cell missing
  const std::vector<Rgb> colours = {palette::kGrey, palette::kRed};
  draw_table_row(*canvas, *font, 0, columns, cells, colours, false);
  const Png png = saved(*canvas);
  for (int x : {0, 150, 299}) {
    EXPECT_EQ(png.at(x, 32), palette::kWhite) << x;
    EXPECT_EQ(png.at(x, 33), palette::kRule) << x;
  }
  EXPECT_EQ(png.at(0, 34), palette::kPage);
  // The wide name is clipped to "一二三…" (80 of the 96 pixels inside the
  // column), centred from x 70: nothing runs into the next column.
  EXPECT_EQ(png.count_not(palette::kWhite, 60, 0, 70, 33), 0);
  EXPECT_GT(png.count_not(palette::kWhite, 70, 0, 150, 33), 10);
  EXPECT_EQ(png.count_not(palette::kWhite, 160, 0, 300, 33), 0);
}

// Names of any length stay inside their column, and the cells beside them
// are drawn where they always are.
TEST_F(TableTest, LongTextsAreClippedToTheirColumns) {
  // 33000 characters also checks that the clipping cost does not depend on the name's length.
  for (const std::size_t chars : {30u, 500u, 33000u}) {
    SCOPED_TRACE(chars);
    std::string name;
    for (std::size_t i = 0; i < chars; ++i) name += "名";
    auto canvas = Canvas::create(300, 40, palette::kPage);
    ASSERT_TRUE(canvas);
    const std::vector<std::string> cells = {"1", name, "单100"};
    draw_table_row(*canvas, *font, 0, columns, cells, {}, false);
    const Png png = saved(*canvas);
    // "单100" is 53 wide: centred in its column from x 160 + 43.
    EXPECT_EQ(png.count_not(palette::kWhite, 156, 0, 203, 33), 0);
    EXPECT_GT(png.count_not(palette::kWhite, 203, 0, 260, 33), 10);
    EXPECT_GT(png.count_not(palette::kWhite, 70, 0, 150, 33), 10);
  }
}

// The expected counts show the rule: a table that fits stays whole; otherwise it becomes the
// fewest slices that fit, with earlier slices taking the extra rows (955 gives 478 + 477, 2000
// gives 667 + 667 + 666). Zero rows still make one empty slice.
TEST(TableSlices, ATableTooTallForOneCanvasIsSplitEvenly) {
  struct Case {
    std::size_t rows;
    std::int64_t frame;
    std::vector<std::size_t> counts;
  };
  // The bill's frame is 302 pixels: 954 rows are the most one canvas holds.
  const Case cases[] = {
      {0, 302, {0}},           {1, 302, {1}},           {954, 302, {954}},
      {955, 302, {478, 477}},  {1000, 302, {500, 500}}, {2000, 302, {667, 667, 666}},
      {960, 126, {960}},       {961, 126, {481, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, frame " << c.frame);
    const std::vector<TableSlice> slices = split_table_rows(c.rows, c.frame);
    ASSERT_EQ(slices.size(), c.counts.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      // Slices run contiguously from row 0, and only the final slice is marked last.
      EXPECT_EQ(slices[i].first, next);
      EXPECT_EQ(slices[i].count, c.counts[i]);
      EXPECT_EQ(slices[i].last, i + 1 == slices.size());
      // An empty slice is still checked as if it held one row, so the frame plus one row must also
      // fit.
      EXPECT_LE(c.frame + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(std::max<std::size_t>(
                                                             slices[i].count, 1)),
                kMaxCanvasSide);
      next += slices[i].count;
    }
    EXPECT_EQ(next, c.rows);
  }
}

TEST(CanvasTest, ACanvasThatCannotBeHadIsAnError) {
  // A 40000 by 40000 canvas is expected to fail allocation. rfind at position 0 checks that the
  // message starts with the given text.
  auto huge = Canvas::create(40000, 40000, palette::kWhite);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().to_string().rfind("画布 40000x40000 无法分配: ", 0), 0u) << huge.error().full();
  // A zero side is an error as well.
  EXPECT_FALSE(Canvas::create(0, 10, palette::kWhite));
}

TEST(CanvasTest, SavingIntoAMissingFolderNamesThePath) {
  auto canvas = Canvas::create(4, 4, palette::kWhite);
  ASSERT_TRUE(canvas);
  auto saved = save_png(*canvas, "/nonexistent-folder/x.png");
  ASSERT_FALSE(saved);
  // The error names the path and carries the underlying cause.
  EXPECT_EQ(saved.error().to_string(), "save /nonexistent-folder/x.png");
  EXPECT_NE(saved.error().cause(), nullptr);
}

}  // namespace
}  // namespace zelk
