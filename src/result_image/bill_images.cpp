/*
 * Draws a bill and a bet list as table images, split over several images when the rows do not fit
 * one. Each part's canvas height is a fixed frame plus one row height per body row, and only the
 * last part carries the bill's summary rows or the bet list's totals band. render_bill_image draws
 * at once from a borrowed summary. bet_list_images instead packs owned copies into a shared object
 * so that its draw callback can run later. Both hand a row split and a per-part callback to
 * TableImages.
 */
#include "result_image/bill_images.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/bill.h"
#include "game/round_rules.h"
#include "result_image/bill_text.h"
#include "result_image/canvas.h"
#include "result_image/font.h"
#include "result_image/image_files.h"
#include "result_image/image_text.h"
#include "result_image/table.h"
#include "util/text.h"

namespace zelk {

namespace {

constexpr std::int32_t kLeft = 16;
constexpr std::size_t kBillNameChars = 7;

// The top of row `i` below `first`, kept within the drawing coordinates (a
// canvas that tall is refused by Canvas::create long before).
std::int32_t row_top(std::int64_t first, std::size_t i) {
  // Summed in 64 bits so a large index cannot overflow before being clamped to the int32 drawing
  // range.
  const std::int64_t top = first + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(i);
  return static_cast<std::int32_t>(std::min<std::int64_t>(top, INT32_MAX));
}

std::uint32_t canvas_height(std::int64_t frame, std::size_t rows) {
  // At least one row is counted, so an empty table still has room for its placeholder text.
  const std::int64_t h =
      frame + std::int64_t{kTableRowHeight} * std::max<std::int64_t>(static_cast<std::int64_t>(rows), 1);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(h, UINT32_MAX));
}

// A bill shows the first 7 characters of the cleaned name, no ellipsis.
std::string cut_name(const std::string& name) { return cut_chars(clean_display_name(name), kBillNameChars); }

// The widths sum to 592, the bill image width.
const std::vector<TableColumn>& bill_columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 56},   {"昵称", 170},  {"总输赢", 92},
                                                    {"总流水", 92}, {"总抽水", 90}, {"余额", 92}};
  return kColumns;
}

// The widths sum to 580, the bet list image width.
const std::vector<TableColumn>& bet_list_columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 70}, {"昵称", 260}, {"方向", 90}, {"下注金额", 160}};
  return kColumns;
}

constexpr std::int32_t kBillWidth = 592;
constexpr std::int32_t kBillTitleBand = 42;
// Body rows start below the title band and the header row.
constexpr std::int32_t kBillBodyTop = kBillTitleBand + kTableRowHeight;
// Everything of a bill image but its body rows: title, header, the gap
// above the six summary rows, the summary rows and the bottom margin.
constexpr std::int64_t kBillFrame = 302;
// Closes parts that are not last, which have no summary rows.
constexpr std::int32_t kBottomMargin = 12;

// A part of a bill whose rows go on in the next image: title, header and
// its rows only.
std::uint32_t bill_part_height(const TableSlice& slice) {
  // For example, 3 rows on the last part need 302 plus 3 row heights; an earlier part needs only
  // title band, header, its rows and the margin.
  if (slice.last) return canvas_height(kBillFrame, slice.count);
  return canvas_height(kBillBodyTop + kBottomMargin, slice.count);
}

Result<Canvas> draw_bill_part(const Font& f, const BillSummary& summary, PlayKind kind, const TableSlice& slice) {
  // A canvas that cannot be created is passed up as the error.
  auto canvas = Canvas::create(kBillWidth, bill_part_height(slice), palette::kPage);
  if (!canvas) return std::move(canvas).error();

  canvas->fill_rect(0, 0, kBillWidth, kBillTitleBand, palette::kNavy);
  const std::string room = shown_name(summary.room_name, "本群");
  canvas->draw_text(f, kLeft, 8, 22, bill_title(room, kind, summary.rounds.size()), palette::kWhite);
  const std::vector<std::string> titles = table_titles(bill_columns());
  draw_table_row(*canvas, f, kBillTitleBand, bill_columns(), titles, {}, true);
  for (std::size_t k = 0; k < slice.count; ++k) {
    // Numbers continue across parts: i counts through the whole player list, so a later part's
    // first row shows slice.first + 1.
    const std::size_t i = slice.first + k;
    const BillPlayer& player = summary.players[i];
    const std::vector<std::string> cells = {std::to_string(i + 1),
                                            cut_name(shown_name(player.player_name, player.player_wxid)),
                                            format_signed_amount(player.total_delta),
                                            fmt::format("{:.2f}", player.total_bet),
                                            fmt::format("{:.2f}", player.total_rake),
                                            fmt::format("{:.2f}", player.balance)};
    const std::vector<Rgb> colours = {
        palette::kGrey, palette::kDark, amount_colour(player.total_delta),
        palette::kDark, palette::kRed,  player.balance < 0 ? palette::kRed : palette::kDark};
    draw_table_row(*canvas, f, row_top(kBillBodyTop, k), bill_columns(), cells, colours, false);
  }
  if (!slice.last) return canvas;

  // With no players the summary rows sit at a fixed top below the placeholder text; otherwise they
  // start 10 pixels under the last body row.
  std::int64_t summary_top = 120;
  if (summary.players.empty()) {
    canvas->draw_text(f, 236, 82, kTableTextSize, "本账单暂无下注", palette::kGrey);
  } else {
    summary_top = kBillBodyTop + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(slice.count) + 10;
  }
  struct SummaryRow {
    const char* label;
    double value;
    Rgb colour;
  };
  const SummaryRow rows[] = {{"玩家贡献水", summary.total_rake, palette::kRed},
                             {"庄家总抽水", 0.0, palette::kGrey},
                             {"群利", summary.total_rake, palette::kGreen},
                             {"群输赢", summary.total_delta, amount_colour(summary.total_delta)},
                             {"群流水", summary.total_bet, palette::kDark},
                             {"群对冲水钱", summary.total_hedge_rake, palette::kGrey}};
  // The values stand where the table's third column starts.
  constexpr std::int32_t kValueX = 56 + 170;
  // Each summary row repaints its band in the page colour and draws a one-pixel rule along its
  // bottom edge, then the label at the left and the value at kValueX.
  for (std::size_t j = 0; j < std::size(rows); ++j) {
    const std::int32_t y = row_top(summary_top, j);
    canvas->fill_rect(0, y, kBillWidth, kTableRowHeight, palette::kPage);
    canvas->fill_rect(0, std::int64_t{y} + kTableRowHeight - 1, kBillWidth, 1, palette::kRule);
    canvas->draw_text(f, kLeft, y + 6.0, kTableTextSize, rows[j].label, palette::kDark);
    canvas->draw_text(f, kValueX, y + 6.0, kTableTextSize, fmt::format("{:.2f}", rows[j].value), rows[j].colour);
  }
  return canvas;
}

constexpr std::int32_t kBetListWidth = 580;
constexpr std::int32_t kBetListTitleBand = 46;
constexpr std::int32_t kBetListBodyTop = kBetListTitleBand + kTableRowHeight;

std::vector<std::string> bet_list_totals(double odd_total, double even_total, double small_total, double big_total) {
  std::vector<std::string> totals;
  const std::string odd_even = fmt::format("单合计{:.2f}    双合计{:.2f}", odd_total, even_total);
  // A group's line appears only when its two totals together exceed kPointsTolerance.
  if (odd_total + even_total > kPointsTolerance) totals.push_back(odd_even);
  if (small_total + big_total > kPointsTolerance) {
    totals.push_back(fmt::format("小合计{:.2f}    大合计{:.2f}", small_total, big_total));
  }
  // With neither group above the tolerance the odd/even line still shows, so the band always has
  // at least one line.
  if (totals.empty()) totals.push_back(odd_even);
  return totals;
}

// Everything of a bet-list image but its body rows: title, header, the
// totals band (on the last image only) and the bottom margin.
std::int64_t bet_list_frame(std::size_t totals_lines) {
  // For example, two totals lines give body top, margin and two row heights; parts that are not
  // last pass 0.
  return kBetListBodyTop + kBottomMargin + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(totals_lines);
}

Result<Canvas> draw_bet_list_part(const Font& f, std::int64_t issue, const std::vector<BetListEntry>& entries,
                                  const std::vector<std::string>& totals, const TableSlice& slice) {
  // Only the last part reserves space for the totals band.
  const std::uint32_t height = canvas_height(slice.last ? bet_list_frame(totals.size()) : bet_list_frame(0),
                                             slice.count);
  auto canvas = Canvas::create(kBetListWidth, height, palette::kPage);
  if (!canvas) return std::move(canvas).error();

  canvas->fill_rect(0, 0, kBetListWidth, kBetListTitleBand, palette::kNavy);
  canvas->draw_text(f, kLeft, 10, 24, fmt::format("第{}期·下注清单", issue), palette::kWhite);
  const std::vector<std::string> titles = table_titles(bet_list_columns());
  draw_table_row(*canvas, f, kBetListTitleBand, bet_list_columns(), titles, {}, true);
  for (std::size_t k = 0; k < slice.count; ++k) {
    const std::size_t i = slice.first + k;
    const BetListEntry& entry = entries[i];
    const std::vector<std::string> cells = {std::to_string(i + 1), clean_display_name(entry.name), entry.direction,
                                            fmt::format("{:.2f}", entry.amount)};
    const std::vector<Rgb> colours = {palette::kGrey, palette::kDark, direction_colour(entry.direction),
                                      palette::kDark};
    draw_table_row(*canvas, f, row_top(kBetListBodyTop, k), bet_list_columns(), cells, colours, false);
  }
  if (!slice.last) return canvas;

  // With no entries the band sits at a fixed top below the placeholder; otherwise it starts right
  // under the last drawn row, with no gap.
  std::int64_t band_top = 114;
  if (entries.empty()) {
    canvas->draw_text(f, 230, 86, kTableTextSize, "本期暂无人下注", palette::kGrey);
  } else {
    band_top = kBetListBodyTop + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(slice.count);
  }
  canvas->fill_rect(0, band_top, kBetListWidth,
                    std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(totals.size()), palette::kNavy);
  for (std::size_t k = 0; k < totals.size(); ++k) {
    // Each totals line is drawn 6 pixels below the top of its own band row.
    canvas->draw_text(f, kLeft, static_cast<double>(row_top(band_top + 6, k)), kTableTextSize, totals[k],
                      palette::kWhite);
  }
  return canvas;
}

}  // namespace

Result<std::vector<RenderedImage>> render_bill_image(const BillSummary& summary, PlayKind kind) {
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();
  // Drawn here and now: the summary is borrowed.
  const TableImages table(split_table_rows(summary.players.size(), kBillFrame), "bill",
                          [&](const TableSlice& slice) { return draw_bill_part(**font, summary, kind, slice); });
  return save_table_images(table);
}

Result<std::vector<RenderedImage>> render_bet_list_image(std::int64_t issue, const std::vector<BetListEntry>& entries,
                                                         double odd_total, double even_total, double small_total,
                                                         double big_total) {
  // bet_list_images takes the entries by value, so the caller's vector is copied here.
  auto table = bet_list_images(issue, entries, odd_total, even_total, small_total, big_total);
  if (!table) return std::move(table).error();
  return save_table_images(*table);
}

Result<TableImages> bet_list_images(std::int64_t issue, std::vector<BetListEntry> entries, double odd_total,
                                    double even_total, double small_total, double big_total) {
  // A missing font fails before anything is measured or drawn.
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();
  // What every part is drawn from, owned: the parts may be drawn after the
  // caller's list is gone.
  struct Drawn {
    FontPtr font;
    std::vector<BetListEntry> entries;
    std::vector<std::string> totals;
  };
  // The totals are built once here, so the frame used for the split and every drawn part agree on
  // how many totals lines there are.
  auto d = std::make_shared<Drawn>(
      Drawn{std::move(*font), std::move(entries), bet_list_totals(odd_total, even_total, small_total, big_total)});
  const std::int64_t frame = bet_list_frame(d->totals.size());
  const std::size_t rows = d->entries.size();
  // The callback holds the shared data through a const pointer, so font, entries and totals stay
  // alive as long as any copy of it does and are only read.
  TableImages::Draw draw = [d = std::shared_ptr<const Drawn>(d), issue](const TableSlice& slice) {
    return draw_bet_list_part(*d->font, issue, d->entries, d->totals, slice);
  };
  // The rows are split using the frame of the last part, the one that includes the totals band.
  return TableImages(split_table_rows(rows, frame), "betlist", std::move(draw));
}

}  // namespace zelk
