#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <nlohmann/json.hpp>

#include "db/bill.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "result_image/bill_images.h"
#include "result_image/canvas.h"
#include "result_image/png_probe.h"
#include "result_image/round_bill_image.h"
#include "result_image/round_rows.h"
#include "result_image/table.h"
#include "result_image/trend_images.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Png;

// Every image lands in data/round-images below a temporary APPDATA.
class RendererTest : public ::testing::Test {
 protected:
  // Every renderer hands on the very bytes of the file it wrote.
  Png rendered(const Result<RenderedImage>& image) {
    EXPECT_TRUE(image) << image.error().full();
    if (!image) return {};
    EXPECT_EQ(image->path.parent_path(), dir.path() / "vond_assistant" / "data" / "round-images");
    EXPECT_TRUE(image->png == testing::read_bytes(image->path)) << image->path;
    auto png = testing::decode_png(image->path);
    EXPECT_TRUE(png) << image->path.string();
    return png.value_or(Png{});
  }
  // A table that fits one canvas is one image.
  Png rendered(const Result<std::vector<RenderedImage>>& images) {
    EXPECT_TRUE(images) << images.error().full();
    if (!images) return {};
    EXPECT_EQ(images->size(), 1u);
    return rendered(ok_image(images->front()));
  }
  std::vector<Png> all_rendered(const Result<std::vector<RenderedImage>>& images) {
    EXPECT_TRUE(images) << images.error().full();
    std::vector<Png> pngs;
    if (!images) return pngs;
    for (const RenderedImage& image : *images) pngs.push_back(rendered(ok_image(image)));
    return pngs;
  }
  // The leftmost drawn pixel of the number column in the body row at `top`:
  // a longer number starts further left.
  static int number_start(const Png& png, int top, int column_width) {
    for (int x = 0; x < column_width; ++x) {
      for (int y = top; y < top + 33; ++y) {
        if (png.at(x, y) != palette::kWhite) return x;
      }
    }
    return column_width;
  }

  static json item(const std::string& id, const std::string& name, const std::string& direction, double bet,
                   double delta, double remaining) {
    return {{"player_wxid", id}, {"player_name", name}, {"direction", direction},
            {"bet", bet},        {"delta", delta},      {"remaining_score", remaining}};
  }
  static GameRound round_with(std::vector<json> items) {
    GameRound round;
    round.room_wxid = "R:g1";
    round.round_no = 615;
    round.banker_digits = "3,5,9";
    round.banker_amount = 3;
    round.create_time = 1704081780;
    round.detail_json = json{{"results", items}}.dump(2);
    return round;
  }

  testing::TempDir dir;
  testing::ScopedEnv appdata{"APPDATA", dir.path().string()};
};

TEST_F(RendererTest, RoundBillImageHasOneRowPerPlayerAndDirectionBigSmallLast) {
  // The "大" bet comes first but is drawn below every odd/even row.
  const GameRound round = round_with({item("u1", "Ann", "大", 100, 95, 1095), item("u1", "Ann", "单", 100, 95, 1190),
                                      item("u2", "Bo", "双", 50, -50, 950), item("u1", "Ann", "单", 50, 47.5, 1237.5)});
  const Png png = rendered(render_round_bill_image(round, DrawDisplay{true, true, true}));
  ASSERT_EQ(png.width, 790);
  ASSERT_EQ(png.height, 126 + 34 * 3);
  EXPECT_GT(png.count_not(palette::kNavy, 16, 0, 250, 46), 100);   // the title
  EXPECT_GT(png.count_not(palette::kNavy, 500, 0, 774, 46), 100);  // the subtitle, right-aligned
  // Direction column (x 300..380): red 单, blue 双, then blue 大.
  const auto drawn = [&](int row) {
    return png.count_not(palette::kWhite, 300, 114 + 34 * row, 380, 114 + 34 * row + 33);
  };
  for (int row = 0; row < 3; ++row) EXPECT_GT(drawn(row), 10) << row;
  const auto has = [&](int row, Rgb colour) {
    for (int y = 114 + 34 * row; y < 114 + 34 * row + 33; ++y) {
      for (int x = 300; x < 380; ++x) {
        if (png.at(x, y) == colour) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(has(0, palette::kDirRed));
  EXPECT_TRUE(has(1, palette::kDirBlue));
  EXPECT_TRUE(has(2, palette::kDirBlue));
}

TEST_F(RendererTest, RoundBillImageWithoutResultsShowsTheNotice) {
  GameRound round = round_with({});
  round.detail_json = "not json";
  const Png png = rendered(render_round_bill_image(round, DrawDisplay{true, false, false}));
  ASSERT_EQ(png.width, 790);
  ASSERT_EQ(png.height, 160);
  EXPECT_GT(png.count_not(palette::kPage, 335, 120, 460, 145), 50);
  EXPECT_EQ(png.count_not(palette::kPage, 0, 120, 330, 145), 0);
}

TEST_F(RendererTest, ImagesOfOneKindGetDistinctNames) {
  const GameRound round = round_with({});
  auto a = render_round_bill_image(round, DrawDisplay{true, true, false});
  auto b = render_round_bill_image(round, DrawDisplay{true, true, false});
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->size(), 1u);
  ASSERT_EQ(b->size(), 1u);
  EXPECT_NE(a->front().path, b->front().path);
  const std::regex name(R"(roundbill_\d{8}_\d{6}_\d{9}\.png)");
  EXPECT_TRUE(std::regex_match(a->front().path.filename().string(), name)) << a->front().path.filename();
}

TEST_F(RendererTest, BillImageSizesAndSummaryRows) {
  BillSummary bill;
  bill.rounds.resize(12);
  for (int i = 0; i < 3; ++i) {
    BillPlayer p;
    p.player_name = "张三李四王五赵六";
    p.total_delta = i == 0 ? -0.0000001 : 10.0 * i;
    p.balance = -5;
    bill.players.push_back(p);
  }
  bill.total_delta = -0.0000001;
  const Png png = rendered(render_bill_image(bill, PlayKind::kOddEven));
  ASSERT_EQ(png.width, 592);
  ASSERT_EQ(png.height, 404);
  EXPECT_GT(png.count_not(palette::kNavy, 16, 0, 300, 42), 100);
  for (int y : {188, 222, 256, 290, 324, 358}) {
    EXPECT_EQ(png.at(5, y + 33), palette::kRule) << y;
    EXPECT_EQ(png.at(5, y + 2), palette::kPage) << y;
    EXPECT_GT(png.count_not(palette::kPage, 16, y, 120, y + 33), 10) << y;   // the label
    EXPECT_GT(png.count_not(palette::kPage, 226, y, 300, y + 33), 10) << y;  // the value
  }
  // "群输赢" of -0.0000001 is a zero: grey.
  bool grey = false;
  for (int x = 226; x < 300 && !grey; ++x) {
    for (int y = 290; y < 323 && !grey; ++y) grey = png.at(x, y) == palette::kGrey;
  }
  EXPECT_TRUE(grey);
}

// The title names the room's play kind: only the title band differs.
TEST_F(RendererTest, BillImageTitleFollowsThePlayKind) {
  BillSummary bill;
  bill.room_name = "测试群";
  bill.rounds.resize(2);
  const Png odd_even = rendered(render_bill_image(bill, PlayKind::kOddEven));
  const Png mixed = rendered(render_bill_image(bill, PlayKind::kMixed));
  ASSERT_EQ(std::pair(odd_even.width, odd_even.height), std::pair(mixed.width, mixed.height));
  const auto differing = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = 0; x < odd_even.width; ++x) n += odd_even.at(x, y) == mixed.at(x, y) ? 0 : 1;
    }
    return n;
  };
  EXPECT_GT(differing(0, 42), 50);
  EXPECT_EQ(differing(42, odd_even.height), 0);
}

TEST_F(RendererTest, BillImageWithoutPlayers) {
  const Png png = rendered(render_bill_image(BillSummary{}, PlayKind::kOddEven));
  ASSERT_EQ(png.width, 592);
  ASSERT_EQ(png.height, 336);
  EXPECT_GT(png.count_not(palette::kPage, 236, 82, 380, 110), 50);
  EXPECT_EQ(png.at(5, 120 + 33), palette::kRule);
}

TEST_F(RendererTest, BetListImageSizes) {
  std::vector<BetListEntry> entries;
  for (int i = 0; i < 5; ++i) entries.push_back({"玩家" + std::to_string(i), "单", 60});
  const Png five = rendered(render_bet_list_image(88, entries, 300, 0, 0, 0));
  ASSERT_EQ(five.width, 580);
  ASSERT_EQ(five.height, 296);  // one totals line
  EXPECT_GT(five.count_not(palette::kNavy, 16, 0, 250, 46), 100);
  EXPECT_GT(five.count_not(palette::kNavy, 16, 250, 300, 284), 50);  // the totals line at 80 + 170

  const Png both = rendered(render_bet_list_image(88, entries, 300, 0, 100, 0));
  EXPECT_EQ(both.height, 330);  // odd/even and big/small lines

  const Png empty = rendered(render_bet_list_image(88, {}, 0, 0, 0, 0));
  ASSERT_EQ(empty.width, 580);
  ASSERT_EQ(empty.height, 160);
  EXPECT_GT(empty.count_not(palette::kPage, 230, 86, 380, 110), 50);
}

// A bill too tall for one canvas goes as several images of even parts, each
// with the title and the header, the summary on the last one only.
TEST_F(RendererTest, ALongBillIsSeveralImagesWithinTheCanvasLimit) {
  BillSummary bill;
  bill.rounds.resize(3);
  for (int i = 0; i < 1000; ++i) {
    BillPlayer p;
    p.player_name = "玩家" + std::to_string(i);
    p.total_delta = 5;
    bill.players.push_back(p);
  }
  auto images = render_bill_image(bill, PlayKind::kOddEven);
  const std::vector<Png> parts = all_rendered(images);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_LT(images->front().path.filename(), images->back().path.filename());  // named in order
  // Title, header, 500 rows and the bottom margin; then the same with the
  // gap and the six summary rows.
  EXPECT_EQ(parts[0].height, 42 + 34 + 34 * 500 + 12);
  EXPECT_EQ(parts[1].height, 302 + 34 * 500);
  for (const Png& png : parts) {
    EXPECT_EQ(png.width, 592);
    EXPECT_GT(png.count_not(palette::kNavy, 16, 0, 300, 42), 100);  // the title
    EXPECT_EQ(png.at(2, 42 + 2), palette::kNavy);                   // the header
    EXPECT_EQ(png.at(2, 76 + 2), palette::kWhite);                  // the first row
  }
  EXPECT_EQ(parts[0].count_not(palette::kPage, 0, parts[0].height - 12, 592, parts[0].height), 0);
  const int summary = 76 + 34 * 500 + 10;
  EXPECT_EQ(parts[1].at(5, summary + 33), palette::kRule);
  EXPECT_GT(parts[1].count_not(palette::kPage, 16, summary, 120, summary + 33), 10);
  // The numbers go on: row 501 (three digits) opens the second image, where
  // the first image opened with row 1.
  EXPECT_LT(number_start(parts[1], 76, 56), number_start(parts[0], 76, 56));
}

// Their sizes say it: the bet list's totals band and the round bill's frame.
TEST_F(RendererTest, LongBetListsAndRoundBillsAreSeveralImagesToo) {
  const auto sizes = [](const Result<std::vector<RenderedImage>>& images) {
    std::vector<std::pair<int, int>> out;
    EXPECT_TRUE(images) << images.error().full();
    if (!images) return out;
    for (const RenderedImage& image : *images) {
      int width = 0;
      int height = 0;
      int channels = 0;
      EXPECT_EQ(stbi_info(image.path.c_str(), &width, &height, &channels), 1) << image.path;
      out.emplace_back(width, height);
    }
    return out;
  };
  std::vector<BetListEntry> entries(961, BetListEntry{"玩家", "单", 10});
  EXPECT_EQ(sizes(render_bet_list_image(88, entries, 9610, 0, 0, 0)),
            (std::vector<std::pair<int, int>>{{580, 46 + 34 + 34 * 481 + 12}, {580, 92 + 34 + 34 * 480}}));

  std::vector<nlohmann::json> items;
  for (int i = 0; i < 961; ++i) items.push_back(item("u" + std::to_string(i), "P", "单", 10, 9.5, 100));
  EXPECT_EQ(sizes(render_round_bill_image(round_with(items), DrawDisplay{true, true, false})),
            (std::vector<std::pair<int, int>>{{790, 126 + 34 * 481}, {790, 126 + 34 * 480}}));
}

// A sender draws a table's images one at a time, after the round or list
// it came from is gone: each is the image a render at once gives.
TEST_F(RendererTest, TablesDrawnOneAtATimeGiveTheImagesOfARenderAtOnce) {
  const auto round = [] {
    return round_with({item("u1", "Ann", "大", 100, 95, 1095), item("u2", "Bo", "双", 50, -50, 950)});
  };
  const auto entries = [] {
    std::vector<BetListEntry> out;
    for (int i = 0; i < 961; ++i) out.push_back({"玩家" + std::to_string(i), i % 3 == 0 ? "大" : "单", 10.0 + i});
    return out;
  };
  std::optional<TableImages> bill;
  std::optional<TableImages> list;
  {
    const GameRound gone = round();
    auto made = round_bill_images(gone, stored_result_lines(gone.detail_json), DrawDisplay{true, true, true});
    ASSERT_TRUE(made) << made.error().full();
    bill.emplace(std::move(*made));
    auto made_list = bet_list_images(88, entries(), 100, 200, 300, 400);
    ASSERT_TRUE(made_list) << made_list.error().full();
    list.emplace(std::move(*made_list));
  }
  const std::pair<const TableImages*, Result<std::vector<RenderedImage>>> cases[] = {
      {&*bill, render_round_bill_image(round(), DrawDisplay{true, true, true})},
      {&*list, render_bet_list_image(88, entries(), 100, 200, 300, 400)},
  };
  for (const auto& [table, at_once] : cases) {
    ASSERT_TRUE(at_once) << at_once.error().full();
    ASSERT_EQ(table->size(), at_once->size());
    for (std::size_t i = 0; i < table->size(); ++i) {
      auto image = table->render(i);
      ASSERT_TRUE(image) << image.error().full();
      EXPECT_TRUE(image->png == testing::read_bytes(image->path));
      EXPECT_TRUE(image->png == (*at_once)[i].png) << "image " << i << " of " << table->size();  // too long to print
    }
  }
  EXPECT_EQ(list->size(), 2u);
}

TEST_F(RendererTest, TrendChartSizesAndCells) {
  std::vector<LotteryDraw> draws;
  for (int i = 0; i < 30; ++i) {
    LotteryDraw draw;
    draw.first_num = i % 2 == 0 ? 3 : 4;
    draws.push_back(draw);
  }
  const Png png = rendered(render_trend_image(draws, 15, 10, false, false));
  ASSERT_EQ(png.width, 600);
  ASSERT_EQ(png.height, 400);
  EXPECT_GT(png.count_not(palette::kWhite, 41, 1, 80, 40), 50);   // a glyph in column 1
  EXPECT_EQ(png.count_not(palette::kWhite, 561, 1, 600, 40), 0);  // the last column stays empty
  EXPECT_EQ(png.count_not(palette::kWhite, 41, 41, 80, 80), 0);   // one draw per column

  EXPECT_EQ(rendered(render_trend_image({}, 3, 2, false, false)).width, 240);
  const Png clamped = rendered(render_trend_image({}, 100, 50, true, true));
  EXPECT_EQ(clamped.width, 1600);
  EXPECT_EQ(clamped.height, 400);
  // No draws: one red cell at the top left.
  bool red = false;
  for (int x = 1; x < 40 && !red; ++x) {
    for (int y = 1; y < 40 && !red; ++y) red = clamped.at(x, y) == palette::kDirRed;
  }
  EXPECT_TRUE(red);
}

TEST_F(RendererTest, DiceTrendShapes) {
  const Png none = rendered(render_dice_trend_image({}));
  EXPECT_EQ(none.width, 480);
  EXPECT_EQ(none.height, 240);

  // Oldest first: 6 4 | 1 | 2 | 1 ... : 20 columns, the longest 2.
  std::vector<std::int64_t> oldest = {4};
  for (int i = 0; i < 19; ++i) oldest.push_back(i % 2 == 0 ? 1 : 2);
  const Png wide = rendered(render_dice_trend_image(std::vector<std::int64_t>(oldest.rbegin(), oldest.rend())));
  EXPECT_EQ(wide.width, 1600);
  EXPECT_EQ(wide.height, 800);

  // Oldest first: 6 | twelve 5s | 2: 3 columns, the longest 12.
  std::vector<std::int64_t> tall(12, 5);
  tall.insert(tall.begin(), 2);  // newest
  const Png high = rendered(render_dice_trend_image(tall));
  EXPECT_EQ(high.width, 18 * 80);
  EXPECT_EQ(high.height, 12 * 80);
}

// The chart is made a band of cell rows at a time, and a run of empty bands
// is made once: every empty row of cells looks the same, and every cell of a
// long column has its ring however far down it is.
TEST_F(RendererTest, DiceTrendRowsOfCellsAlike) {
  constexpr int kCell = 80;  // pixels a cell in the image
  const auto block_equals = [](const Png& png, int top_a, int top_b, int rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(png.width) * 4;
    return std::equal(png.rgba.begin() + static_cast<std::ptrdiff_t>(row_bytes * top_a),
                      png.rgba.begin() + static_cast<std::ptrdiff_t>(row_bytes * (top_a + rows)),
                      png.rgba.begin() + static_cast<std::ptrdiff_t>(row_bytes * top_b));
  };

  // Oldest first: 6 | 1 | 2 | ... : 20 columns of one cell, 10 rows.
  std::vector<std::int64_t> alternating;
  for (int i = 0; i < 19; ++i) alternating.push_back(i % 2 == 0 ? 1 : 2);
  const Png wide = rendered(render_dice_trend_image(alternating));
  ASSERT_EQ(wide.height, 10 * kCell);
  EXPECT_GT(wide.count_not(palette::kWhite, 0, 0, wide.width, kCell), 0);
  for (int row = 2; row < 9; ++row) {
    EXPECT_TRUE(block_equals(wide, kCell, row * kCell, kCell)) << "row " << row;
  }
  // The last row differs only by the grid's bottom line, the edge of the
  // image as the top line is.
  EXPECT_TRUE(block_equals(wide, kCell, 9 * kCell, kCell - 2));
  EXPECT_EQ(wide.count_not(palette::kWhite, 0, wide.height - 1, wide.width, wide.height), wide.width);
  EXPECT_EQ(wide.count_not(palette::kWhite, 0, 0, wide.width, 1), wide.width);

  // Oldest first: 6 | sixteen 3s | 2: the 3s fill the middle column to its foot.
  std::vector<std::int64_t> tall(16, 3);
  tall.insert(tall.begin(), 2);  // newest
  const Png high = rendered(render_dice_trend_image(tall));
  ASSERT_EQ(high.height, 16 * kCell);
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(high.at(kCell + kCell / 2 + 34, row * kCell + kCell / 2), palette::kOddRing) << "row " << row;
  }
  EXPECT_EQ(high.at(kCell / 2 + 34, kCell / 2), palette::kEvenRing);
}

TEST(DiceFaces, TakeTheSessionsRoundsInOrder) {
  std::vector<GameRound> rounds(4);
  rounds[0].session_no = 2;
  rounds[0].banker_amount = 5.9;
  rounds[1].session_no = 1;
  rounds[1].banker_amount = 3;
  rounds[2].session_no = 2;
  rounds[2].banker_amount = -1.5;
  rounds[3].session_no = 2;
  rounds[3].banker_amount = 1e300;
  EXPECT_EQ(dice_faces_of_session(rounds, 2), (std::vector<std::int64_t>{5, -1, INT64_MAX}));
}

}  // namespace
}  // namespace zelk
