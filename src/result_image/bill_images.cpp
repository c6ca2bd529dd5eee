#include "result_image/bill_images.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "db/bill.h"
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
  const std::int64_t top = first + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(i);
  return static_cast<std::int32_t>(std::min<std::int64_t>(top, INT32_MAX));
}

std::uint32_t canvas_height(std::int64_t frame, std::size_t rows) {
  const std::int64_t h =
      frame + std::int64_t{kTableRowHeight} * std::max<std::int64_t>(static_cast<std::int64_t>(rows), 1);
  return static_cast<std::uint32_t>(std::min<std::int64_t>(h, UINT32_MAX));
}

// A bill shows the first 7 characters of the cleaned name, no ellipsis.
std::string cut_name(const std::string& name) { return cut_chars(clean_display_name(name), kBillNameChars); }

const std::vector<TableColumn>& bill_columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 56},   {"昵称", 170},  {"总输赢", 92},
                                                    {"总流水", 92}, {"总抽水", 90}, {"余额", 92}};
  return kColumns;
}

const std::vector<TableColumn>& bet_list_columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 70}, {"昵称", 260}, {"方向", 90}, {"下注金额", 160}};
  return kColumns;
}

}  // namespace

Result<std::filesystem::path> render_bill_image(const BillSummary& summary) {
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();
  const Font& f = **font;
  constexpr std::int32_t kWidth = 592;
  const std::size_t n = summary.players.size();
  auto canvas = Canvas::create(kWidth, canvas_height(302, n), palette::kPage);
  if (!canvas) return std::move(canvas).error();

  canvas->fill_rect(0, 0, kWidth, 42, palette::kNavy);
  const std::string room = summary.room_name.empty() ? "本群" : summary.room_name;
  canvas->draw_text(f, kLeft, 8, 22, fmt::format("{} 单双账单 · 共{}场", room, summary.rounds.size()), palette::kWhite);
  const std::vector<std::string> titles = table_titles(bill_columns());
  draw_table_row(*canvas, f, 42, bill_columns(), titles, {}, true);
  for (std::size_t i = 0; i < n; ++i) {
    const BillPlayer& player = summary.players[i];
    const std::vector<std::string> cells = {std::to_string(i + 1),
                                            cut_name(player.player_name),
                                            format_signed_amount(player.total_delta),
                                            fmt::format("{:.2f}", player.total_bet),
                                            fmt::format("{:.2f}", player.total_rake),
                                            fmt::format("{:.2f}", player.balance)};
    const std::vector<Rgb> colours = {
        palette::kGrey, palette::kDark, amount_colour(player.total_delta),
        palette::kDark, palette::kRed,  player.balance < 0 ? palette::kRed : palette::kDark};
    draw_table_row(*canvas, f, row_top(76, i), bill_columns(), cells, colours, false);
  }
  std::int64_t summary_top = 120;
  if (n == 0) {
    canvas->draw_text(f, 236, 82, kTableTextSize, "本账单暂无下注", palette::kGrey);
  } else {
    summary_top = 76 + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(n) + 10;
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
  for (std::size_t j = 0; j < std::size(rows); ++j) {
    const std::int32_t y = row_top(summary_top, j);
    canvas->fill_rect(0, y, kWidth, kTableRowHeight, palette::kPage);
    canvas->fill_rect(0, std::int64_t{y} + kTableRowHeight - 1, kWidth, 1, palette::kRule);
    canvas->draw_text(f, kLeft, y + 6.0, kTableTextSize, rows[j].label, palette::kDark);
    canvas->draw_text(f, kValueX, y + 6.0, kTableTextSize, fmt::format("{:.2f}", rows[j].value), rows[j].colour);
  }
  return save_image(*canvas, "bill");
}

Result<std::filesystem::path> render_bet_list_image(std::int64_t issue, const std::vector<BetListEntry>& entries,
                                                    double odd_total, double even_total, double small_total,
                                                    double big_total) {
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();
  const Font& f = **font;
  std::vector<std::string> totals;
  const std::string odd_even = fmt::format("单合计{:.2f}    双合计{:.2f}", odd_total, even_total);
  if (odd_total + even_total > 0.000001) totals.push_back(odd_even);
  if (small_total + big_total > 0.000001) {
    totals.push_back(fmt::format("小合计{:.2f}    大合计{:.2f}", small_total, big_total));
  }
  if (totals.empty()) totals.push_back(odd_even);

  constexpr std::int32_t kWidth = 580;
  const std::size_t n = entries.size();
  const std::uint32_t height =
      canvas_height(92 + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(totals.size()), n);
  auto canvas = Canvas::create(kWidth, height, palette::kPage);
  if (!canvas) return std::move(canvas).error();

  canvas->fill_rect(0, 0, kWidth, 46, palette::kNavy);
  canvas->draw_text(f, kLeft, 10, 24, fmt::format("第{}期·下注清单", issue), palette::kWhite);
  const std::vector<std::string> titles = table_titles(bet_list_columns());
  draw_table_row(*canvas, f, 46, bet_list_columns(), titles, {}, true);
  for (std::size_t i = 0; i < n; ++i) {
    const BetListEntry& entry = entries[i];
    const std::vector<std::string> cells = {std::to_string(i + 1), clean_display_name(entry.name), entry.direction,
                                            fmt::format("{:.2f}", entry.amount)};
    const std::vector<Rgb> colours = {palette::kGrey, palette::kDark, direction_colour(entry.direction),
                                      palette::kDark};
    draw_table_row(*canvas, f, row_top(80, i), bet_list_columns(), cells, colours, false);
  }
  std::int64_t band_top = 114;
  if (n == 0) {
    canvas->draw_text(f, 230, 86, kTableTextSize, "本期暂无人下注", palette::kGrey);
  } else {
    band_top = 80 + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(n);
  }
  canvas->fill_rect(0, band_top, kWidth, std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(totals.size()),
                    palette::kNavy);
  for (std::size_t k = 0; k < totals.size(); ++k) {
    canvas->draw_text(f, kLeft, static_cast<double>(row_top(band_top + 6, k)), kTableTextSize, totals[k],
                      palette::kWhite);
  }
  return save_image(*canvas, "betlist");
}

}  // namespace zelk
