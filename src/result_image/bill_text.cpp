/*
 * Turns settled rounds and period bills into chat texts. The stored-round forms of
 * format_round_bill and format_dice_round_bill parse the round's detail_json with
 * stored_result_lines and hand the lines to the line-based forms. Each of those builds a vector of
 * rows and joins it with "\n". Settlement rows come from round_bill_rows. The bill ranking sums
 * its player totals itself for the summary lines.
 */
#include "result_image/bill_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "db/bill.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "result_image/image_text.h"
#include "result_image/round_rows.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// Settlement rows cut player names to 6 code points; the ranking cuts to 7.
constexpr std::size_t kSettlementNameChars = 6;
constexpr std::size_t kRankingNameChars = 7;

std::string join_lines(const std::vector<std::string>& lines, std::string_view glue) {
  return fmt::format("{}", fmt::join(lines, glue));
}

// The issue players see in the bill texts: the display issue once it is set.
std::int64_t text_issue(const GameRound& round) {
  // A display_issue below 1 counts as unset; for example, display_issue 0 with round_no 42 shows
  // issue 42.
  return round.display_issue >= 1 ? round.display_issue : round.round_no;
}

// The name of a result line: its name when that is not empty (blank
// counts), else its player id; as one_line_name shows it.
std::string line_name(const RoundResultLine& line) {
  std::string name = one_line_name(line.player_name);
  return name.empty() ? one_line_name(line.player_wxid) : name;
}

// Zero counts as a gain and gets the "+"; negatives take their minus from the format.
std::string signed_two_decimals(double x) {
  if (x >= 0) return fmt::format("+{:.2f}", x);
  return fmt::format("{:.2f}", x);
}

// Drops every blank code point, inside the text as well as at its ends.
std::string without_white_space(std::string_view text) {
  std::string out;
  for_each_code_point(text, [&](const CodePoint& cp) {
    if (!is_blank(cp.bytes)) append_code_point(out, cp);
  });
  return out;
}

}  // namespace

std::string pad_line(std::string_view left, std::string_view right, std::size_t width) {
  const std::size_t used = display_width(left) + display_width(right);
  // When the halves already fill or exceed the width, one space still separates them. Example: 10
  // and 8 columns at width 32 give 14 spaces.
  const std::size_t spaces = used < width ? width - used : 1;
  std::string line;
  line.reserve(left.size() + spaces + right.size());
  line += left;
  line.append(spaces, ' ');
  line += right;
  return line;
}

std::string clip_chars(std::string_view text, std::size_t n) { return cut_chars(text, n); }

std::string plain_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // A value within 2^-52 of a whole number prints without decimals: 100.0 gives "100", while 12.5
  // goes to format_plain_real.
  if (std::fabs(x - std::round(x)) < 0x1p-52) return fmt::format("{:.0f}", x);
  return format_plain_real(x);
}

std::string one_decimal_number(double x) { return one_decimal_text(x); }

void retain_room_results(std::vector<RoundResultLine>& lines, std::string_view room) {
  // Lines without a source room are kept.
  std::erase_if(lines, [&](const RoundResultLine& line) { return line.source_room && *line.source_room != room; });
}

std::string round_bill_rows(const RoundResultLine& line) {
  const std::string name = clip_chars(line_name(line), kSettlementNameChars);
  const double delta = line.delta;
  const std::string balance = plain_number(line.remaining_score);
  // A loss prints the absolute value after its own "-", so plain_number's sign is not doubled.
  // Only a gain gets the heart.
  if (delta > 0) return fmt::format("{} +{} \u2764\uFE0F\U0001F41F余额: {}", name, plain_number(delta), balance);
  if (delta < 0) return fmt::format("{} -{} \U0001F41F余额: {}", name, plain_number(std::fabs(delta)), balance);
  return fmt::format("{} 0 \U0001F41F余额: {}", name, balance);
}

std::string format_round_bill(const GameRound& round, const std::vector<RoundResultLine>& lines,
                              std::optional<std::string_view> room) {
  std::vector<const RoundResultLine*> odd_even;
  std::vector<const RoundResultLine*> big_small;
  for (const RoundResultLine& line : lines) {
    // Applies the same rule as retain_room_results without changing `lines`. With no room given,
    // every line is listed.
    if (room && line.source_room && *line.source_room != *room) continue;
    (is_big_small_word(line.direction) ? big_small : odd_even).push_back(&line);
  }

  std::vector<std::string> rows;
  rows.push_back(pad_line(fmt::format("第{}期", text_issue(round)), "结算账单", kChatLineWidth));
  rows.push_back("时间:" + format_local(round.create_time, "%Y-%m-%d %H:%M"));
  rows.emplace_back(kBillSeparator);
  // Group headings appear only when both groups have rows. A single group is listed without a
  // heading.
  const bool both = !odd_even.empty() && !big_small.empty();
  if (both) rows.emplace_back("【单双】");
  for (const RoundResultLine* line : odd_even) rows.push_back(round_bill_rows(*line));
  if (both) rows.emplace_back("【大小】");
  for (const RoundResultLine* line : big_small) rows.push_back(round_bill_rows(*line));
  // With no lines, the notice sits between the two separators.
  if (odd_even.empty() && big_small.empty()) rows.emplace_back("本期无人下注");
  rows.emplace_back(kBillSeparator);
  return join_lines(rows, "\n");
}

std::string format_round_bill(const GameRound& round, std::optional<std::string_view> room) {
  return format_round_bill(round, stored_result_lines(round.detail_json), room);
}

std::string format_dice_round_bill(const GameRound& round, const std::vector<RoundResultLine>& lines,
                                   std::string_view label) {
  std::vector<std::string> rows;
  rows.push_back(fmt::format("{}寶-【{}】开{}", round.session_no, text_issue(round), label));
  // Rows are numbered from 1. plain_number gives a gain no "+", so only the heart tells a win from
  // a loss.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double delta = lines[i].delta;
    rows.push_back(fmt::format("{}、【{}】 {}{}{}", i + 1, line_name(lines[i]), plain_number(delta),
                               delta > 0 ? " \u2764\uFE0F余额" : " 余额",
                               one_decimal_number(lines[i].remaining_score)));
  }
  if (lines.empty()) rows.emplace_back("本期无人下注");
  return join_lines(rows, "\n");
}

std::string format_dice_round_bill(const GameRound& round, std::string_view label) {
  return format_dice_round_bill(round, stored_result_lines(round.detail_json), label);
}

std::string bill_title(std::string_view room, PlayKind kind, std::size_t rounds) {
  return fmt::format("{} {}账单 · 共{}场", trimmed(one_line_name(room)), play_kind_word(kind), rounds);
}

std::string format_bill_ranking(const BillSummary& summary, PlayKind kind) {
  // These totals are summed from the players here. Only the hedge rake is read from the summary's
  // own totals.
  double rake = 0;
  double bet = 0;
  double delta = 0;
  for (const BillPlayer& player : summary.players) {
    rake += player.total_rake;
    bet += player.total_bet;
    delta += player.total_delta;
  }
  std::vector<std::string> rows;
  rows.push_back(bill_title(summary.room_name, kind, summary.rounds.size()));
  rows.emplace_back("序号  昵称  总输赢  总流水  总抽水  余额");
  for (std::size_t i = 0; i < summary.players.size(); ++i) {
    const BillPlayer& player = summary.players[i];
    const std::string name = without_white_space(shown_name(player.player_name, player.player_wxid));
    rows.push_back(fmt::format("{}  {}  {}  {:.2f}  {:.2f}  {:.2f}", i + 1, clip_chars(name, kRankingNameChars),
                               signed_two_decimals(player.total_delta), player.total_bet, player.total_rake,
                               player.balance));
  }
  // The banker's rake is fixed at zero, so the group profit always equals the players' rake.
  const std::vector<std::string> totals = {
      fmt::format("玩家贡献水{:.2f}", rake), fmt::format("庄家总抽水{:.2f}", 0.0),
      fmt::format("群利{:.2f}", rake + 0.0), "群输赢" + signed_two_decimals(delta),
      fmt::format("群流水{:.2f}", bet),      fmt::format("群对冲水钱{:.2f}", summary.total_hedge_rake)};
  // A blank line separates the ranking from the totals, and another separates each summary line
  // from the next.
  return join_lines(rows, "\n") + "\n\n" + join_lines(totals, "\n\n");
}

}  // namespace zelk
