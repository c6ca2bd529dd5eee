/*
 * Draws the settlement table of one round. round_bill_images takes everything it needs into one
 * shared Drawn record: the font, the summed and sorted rows, the title, the draw line and the
 * time. It gives TableImages a closure that paints one slice of rows per canvas.
 * render_round_bill_image then draws and saves every slice through save_table_images.
 * round_bill_subtitle builds the draw line from read_draw's reading and the room's display flags.
 */
#include "result_image/round_bill_image.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/rounds.h"
#include "game/round_rules.h"
#include "result_image/canvas.h"
#include "result_image/font.h"
#include "result_image/image_files.h"
#include "result_image/image_text.h"
#include "result_image/round_rows.h"
#include "result_image/table.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// The column widths 60+240+80+130+140+140 add up to 790, so the table rows span the whole canvas.
constexpr std::int32_t kWidth = 790;
constexpr std::int32_t kTitleBand = 46;
constexpr std::int32_t kHeaderTop = 80;
constexpr std::int32_t kBodyTop = 114;
// kBodyTop plus a 12-pixel margin below the last row: 114 + 12. It is also the frame
// split_table_rows is given, so each slice fits within the largest canvas side.
constexpr std::int32_t kFrame = 126;  // everything but the body rows
// 790 - kLeft: the subtitle ends 16 pixels from the right edge, just as the title starts 16 from
// the left.
constexpr std::int32_t kSubtitleRight = 774;
constexpr std::int32_t kLeft = 16;

const std::vector<TableColumn>& columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 60},  {"昵称", 240},     {"方向", 80},
                                                    {"下注", 130}, {"本局输赢", 140}, {"余额", 140}};
  return kColumns;
}

}  // namespace

std::string round_bill_subtitle(const GameRound& round, const DrawDisplay& display) {
  const std::string code = round_code_text(round);
  // The settled number saturates rather than wraps, as the sum does.
  const DrawReading reading = read_draw(code, truncate_to_i64(round.banker_amount), display.mode());
  const DrawVerdict& draw = reading.verdict;
  std::vector<std::string_view> tags;
  // The odd/even tag also appears when neither flag is set, so the line always carries at least
  // one tag.
  if (display.show_odd_even || !display.show_big_small) tags.push_back(draw.parity_word());
  if (display.show_big_small) tags.push_back(draw.size_word());
  const std::string tag_text = fmt::format("{}", fmt::join(tags, " "));
  // The first-number mode is checked first, so in that mode even a code of three numbers gets the
  // "第一球开" form, never a sum.
  if (draw.mode == DrawMode::kFirstNumber) return fmt::format("第一球开{} · {}", tag_text, code);
  if (!reading.three) return fmt::format("特码开{} · {}", tag_text, code);
  const auto [a, b, c] = *reading.three;
  return fmt::format("{} + {} + {} = {} {}", a, b, c, reading.sum, tag_text);
}

Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round, const DrawDisplay& display) {
  // Reads the lines from the round's stored detail text, then draws as the other form does.
  return render_round_bill_image(round, stored_result_lines(round.detail_json), display);
}

Result<std::vector<RenderedImage>> render_round_bill_image(const GameRound& round,
                                                           const std::vector<RoundResultLine>& lines,
                                                           const DrawDisplay& display) {
  auto table = round_bill_images(round, lines, display);
  if (!table) return std::move(table).error();
  return save_table_images(*table);
}

Result<TableImages> round_bill_images(const GameRound& round, const std::vector<RoundResultLine>& lines,
                                      const DrawDisplay& display) {
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();

  // What every part is drawn from, taken now: the parts may be drawn long
  // after the caller's round and lines are gone.
  struct Drawn {
    FontPtr font;
    std::vector<RoundBillRow> rows;
    std::string title;
    std::string subtitle;
    std::string time_text;
  };
  auto d = std::make_shared<Drawn>();
  d->font = std::move(*font);
  d->rows = aggregate_round_rows(lines);
  // Rows whose direction is not big/small go ahead of big/small rows. Because the sort is stable,
  // each group keeps the first-appearance order from aggregate_round_rows.
  std::stable_sort(d->rows.begin(), d->rows.end(), [](const RoundBillRow& a, const RoundBillRow& b) {
    return !is_big_small_word(a.direction) && is_big_small_word(b.direction);
  });
  d->title = fmt::format("第{}期·结算账单", round_issue_shown(round));
  d->subtitle = round_bill_subtitle(round, display);
  d->time_text = format_local(round.create_time, "%Y-%m-%d %H:%M");

  // Every part carries the title, the draw and the header: the frame is the
  // same for all of them.
  TableImages::Draw draw = [d = std::shared_ptr<const Drawn>(d)](const TableSlice& slice) -> Result<Canvas> {
    const Font& f = *d->font;
    const std::vector<RoundBillRow>& rows = d->rows;
    // Height is kFrame plus one row height per row, with at least one row, so an empty table still
    // leaves room for the "本期无人下注" line at y 120. For example, 3 rows give 126 + 3 ×
    // kTableRowHeight.
    const std::int64_t height =
        kFrame + std::int64_t{kTableRowHeight} * std::max<std::int64_t>(static_cast<std::int64_t>(slice.count), 1);
    auto canvas = Canvas::create(kWidth, static_cast<std::uint32_t>(std::min<std::int64_t>(height, UINT32_MAX)),
                                 palette::kPage);
    if (!canvas) return std::move(canvas).error();

    canvas->fill_rect(0, 0, kWidth, kTitleBand, palette::kNavy);
    canvas->draw_text(f, kLeft, 10, 24, d->title, palette::kWhite);
    // The subtitle is right-aligned by its estimated width but never starts left of kLeft. An
    // estimate of 800 would give 774 - 800 = -26, so it is drawn at 16 instead.
    const std::int32_t subtitle_x = std::max(kSubtitleRight - estimate_text_width(d->subtitle, 22), kLeft);
    canvas->draw_text(f, subtitle_x, 11, 22, d->subtitle, palette::kWhite);
    canvas->draw_text(f, kLeft, 52, 18, d->time_text, palette::kGrey);

    const std::vector<std::string> titles = table_titles(columns());
    draw_table_row(*canvas, f, kHeaderTop, columns(), titles, {}, true);
    for (std::size_t k = 0; k < slice.count; ++k) {
      // i counts across the whole table, so serial numbers continue from one image to the next: a
      // slice starting at row 50 shows 51 first.
      const std::size_t i = slice.first + k;
      const RoundBillRow& row = rows[i];
      const std::vector<std::string> cells = {std::to_string(i + 1),
                                              row.name,
                                              row.direction,
                                              fmt::format("{:.2f}", row.bet),
                                              format_signed_amount(row.delta),
                                              fmt::format("{:.2f}", row.remaining)};
      // One colour per column, in column order. The balance turns red only below zero, with no
      // tolerance, unlike the win/loss column.
      const std::vector<Rgb> colours = {
          palette::kGrey, palette::kDark,           direction_colour(row.direction),
          palette::kDark, amount_colour(row.delta), row.remaining < 0 ? palette::kRed : palette::kDark};
      // Computed in 64 bits and clamped, so a very tall slice cannot overflow int32.
      const std::int64_t top = kBodyTop + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(k);
      draw_table_row(*canvas, f, static_cast<std::int32_t>(std::min<std::int64_t>(top, INT32_MAX)), columns(), cells,
                     colours, false);
    }
    if (rows.empty()) canvas->draw_text(f, 335, 120, kTableTextSize, "本期无人下注", palette::kGrey);
    return canvas;
  };
  // "roundbill" is the kind each saved file is named after. With no rows, split_table_rows gives
  // one empty slice, so one image with the header and the no-bets line.
  return TableImages(split_table_rows(d->rows.size(), kFrame), "roundbill", std::move(draw));
}

}  // namespace zelk
