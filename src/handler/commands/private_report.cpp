/*
 * Builds the admins' live-betting report as one text, with one block per room. Odd and even
 * figures always appear; big and small figures appear only when that room has big/small betting.
 * Each hedge line names the heavier side.
 */
#include "handler/commands/private_report.h"

#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "db/bets.h"
#include "db/settlement.h"
#include "game/round_rules.h"
#include "util/text.h"

namespace zelk {
namespace {

// A tie, including both sides at zero, names neither side.
std::string_view heavier_side(double first, double second, std::string_view first_word, std::string_view second_word) {
  if (first > second) return first_word;
  if (second > first) return second_word;
  return "平";
}

}  // namespace

std::string format_report_amount(double amount) { return one_decimal_text(amount); }

std::string format_private_report(const std::vector<LiveBetSummary>& rooms) {
  if (rooms.empty()) return "📊 报表\n\n暂无进行中的游戏群";
  std::string out = "📊 报表（当前期实时下注）";
  auto line = [&out](std::string_view text) {
    out += '\n';
    out += text;
  };
  for (const LiveBetSummary& r : rooms) {
    // Big/small sums within the tolerance of 0 are no big/small betting.
    const bool has_big_small = r.big_total + r.small_total > kPointsTolerance;
    // line() puts the newline before its text, so this empty line separates blocks and the report
    // never ends with a newline.
    line("");
    line(fmt::format("【{}】", shown_name(r.room_name, r.room_wxid)));
    line(fmt::format("单：{}", format_report_amount(r.dan_total)));
    line(fmt::format("双：{}", format_report_amount(r.shuang_total)));
    if (has_big_small) {
      line(fmt::format("小：{}", format_report_amount(r.small_total)));
      line(fmt::format("大：{}", format_report_amount(r.big_total)));
    }
    line(fmt::format("合计：{}", format_report_amount(r.total_bet)));
    // The odd/even line uses the stored dan_shuang_diff. The big/small difference is computed here
    // as the absolute difference.
    line(fmt::format("对冲（{}）：👉{}👈", heavier_side(r.dan_total, r.shuang_total, kDirOdd, kDirEven),
                     format_report_amount(r.dan_shuang_diff)));
    if (has_big_small) {
      line(fmt::format("对冲（{}）：👉{}👈", heavier_side(r.big_total, r.small_total, kDirBig, kDirSmall),
                       format_report_amount(std::fabs(r.small_total - r.big_total))));
    }
    line(fmt::format("对冲水：{}", format_report_amount(r.hedge_rake)));
    line(fmt::format("笔数：{}", r.bet_count));
  }
  return out;
}

}  // namespace zelk
