#include "result_image/round_bill_image.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/rounds.h"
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

constexpr std::int32_t kWidth = 790;
constexpr std::int32_t kTitleBand = 46;
constexpr std::int32_t kHeaderTop = 80;
constexpr std::int32_t kBodyTop = 114;
constexpr std::int32_t kFrame = 126;  // everything but the body rows
constexpr std::int32_t kSubtitleRight = 774;
constexpr std::int32_t kLeft = 16;

const std::vector<TableColumn>& columns() {
  static const std::vector<TableColumn> kColumns = {{"序号", 60},  {"昵称", 240},     {"方向", 80},
                                                    {"下注", 130}, {"本局输赢", 140}, {"余额", 140}};
  return kColumns;
}

// A part of the code text as a signed decimal number, or nothing.
std::optional<std::int64_t> parse_number(std::string_view part) {
  part = trim(part);
  bool plus = false;
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
    plus = true;
  }
  if (part.empty() || part.front() == '+' || (plus && part.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::vector<std::int64_t> code_numbers(std::string_view code) {
  std::vector<std::int64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = code.find(',', start);
    const std::string_view part = code.substr(start, comma == std::string_view::npos ? code.npos : comma - start);
    if (auto n = parse_number(part)) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return numbers;
}

std::string draw_subtitle(const GameRound& round, const std::string& code, bool show_odd_even, bool show_big_small) {
  const std::vector<std::int64_t> numbers = code_numbers(code);
  const bool sum_mode = numbers.size() == 3;
  // Saturating like the settled number itself: a sum cannot wrap around.
  std::int64_t decider = truncate_to_i64(round.banker_amount);
  if (sum_mode) {
    __int128 sum = static_cast<__int128>(numbers[0]) + numbers[1] + numbers[2];
    sum = std::clamp<__int128>(sum, INT64_MIN, INT64_MAX);
    decider = static_cast<std::int64_t>(sum);
  }
  const std::int64_t small_limit = sum_mode ? 14 : 5;
  const char* odd_even = decider % 2 == 1 ? "单" : "双";
  const char* big_small = decider < small_limit ? "小" : "大";
  std::vector<std::string> tags;
  if (show_odd_even || !show_big_small) tags.emplace_back(odd_even);
  if (show_big_small) tags.emplace_back(big_small);
  const std::string tag_text = fmt::format("{}", fmt::join(tags, " "));
  if (sum_mode) {
    return fmt::format("{} + {} + {} = {} {}", numbers[0], numbers[1], numbers[2], decider, tag_text);
  }
  return fmt::format("第一球开{} · {}", tag_text, code);
}

}  // namespace

Result<std::vector<std::filesystem::path>> render_round_bill_image(const GameRound& round, bool show_odd_even,
                                                                   bool show_big_small) {
  return render_round_bill_image(round, stored_result_lines(round.detail_json), show_odd_even, show_big_small);
}

Result<std::vector<std::filesystem::path>> render_round_bill_image(const GameRound& round,
                                                                   const std::vector<RoundResultLine>& lines,
                                                                   bool show_odd_even, bool show_big_small) {
  auto font = load_cjk_font();
  if (!font) return std::move(font).error();

  std::vector<RoundBillRow> rows = aggregate_round_rows(lines);
  std::stable_sort(rows.begin(), rows.end(), [](const RoundBillRow& a, const RoundBillRow& b) {
    return !is_big_small_direction(a.direction) && is_big_small_direction(b.direction);
  });

  const std::string code = round_code_text(round);
  const std::string subtitle = draw_subtitle(round, code, show_odd_even, show_big_small);
  const std::string time_text = format_local(round.create_time, "%Y-%m-%d %H:%M");
  const Font& f = **font;

  // Every part carries the title, the draw and the header: the frame is the
  // same for all of them.
  const auto draw = [&](const TableSlice& slice) -> Result<Canvas> {
    const std::int64_t height =
        kFrame + std::int64_t{kTableRowHeight} * std::max<std::int64_t>(static_cast<std::int64_t>(slice.count), 1);
    auto canvas = Canvas::create(kWidth, static_cast<std::uint32_t>(std::min<std::int64_t>(height, UINT32_MAX)),
                                 palette::kPage);
    if (!canvas) return std::move(canvas).error();

    canvas->fill_rect(0, 0, kWidth, kTitleBand, palette::kNavy);
    canvas->draw_text(f, kLeft, 10, 24, fmt::format("第{}期·结算账单", round_issue_shown(round)), palette::kWhite);
    const std::int32_t subtitle_x = std::max(kSubtitleRight - estimate_text_width(subtitle, 22), kLeft);
    canvas->draw_text(f, subtitle_x, 11, 22, subtitle, palette::kWhite);
    canvas->draw_text(f, kLeft, 52, 18, time_text, palette::kGrey);

    const std::vector<std::string> titles = table_titles(columns());
    draw_table_row(*canvas, f, kHeaderTop, columns(), titles, {}, true);
    for (std::size_t k = 0; k < slice.count; ++k) {
      const std::size_t i = slice.first + k;
      const RoundBillRow& row = rows[i];
      const std::vector<std::string> cells = {std::to_string(i + 1),
                                              row.name,
                                              row.direction,
                                              fmt::format("{:.2f}", row.bet),
                                              format_signed_amount(row.delta),
                                              fmt::format("{:.2f}", row.remaining)};
      const std::vector<Rgb> colours = {
          palette::kGrey, palette::kDark,           direction_colour(row.direction),
          palette::kDark, amount_colour(row.delta), row.remaining < 0 ? palette::kRed : palette::kDark};
      const std::int64_t top = kBodyTop + std::int64_t{kTableRowHeight} * static_cast<std::int64_t>(k);
      draw_table_row(*canvas, f, static_cast<std::int32_t>(std::min<std::int64_t>(top, INT32_MAX)), columns(), cells,
                     colours, false);
    }
    if (rows.empty()) canvas->draw_text(f, 335, 120, kTableTextSize, "本期无人下注", palette::kGrey);
    return canvas;
  };
  return save_table_images(split_table_rows(rows.size(), kFrame), "roundbill", draw);
}

}  // namespace zelk
