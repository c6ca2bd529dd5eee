/*
 * Builds a room's bet list for one issue and renders it as chat text. build_bet_list merges bets
 * into one line per (shown name, direction) pair, adds each stake to its direction's total, then
 * splits the lines into two groups and counts names; bet_list_text lays the groups out as padded
 * chat lines.
 */
#include "result_image/bet_list.h"

#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "db/bets.h"
#include "game/round_rules.h"
#include "result_image/bill_text.h"
#include "result_image/image_text.h"
#include "util/text.h"

namespace zelk {

namespace {

constexpr std::size_t kListNameChars = 6;

// How players are shown in lists: the name when it is not blank, else the id.
std::string shown_name(const GameBet& bet) {
  // Judged on the name as shown: one of invisible characters only is blank.
  std::string name = one_line_name(bet.player_name);
  return is_blank(name) ? one_line_name(bet.player_wxid) : name;
}

void append_lines(std::vector<std::string>& out, const std::vector<BetListEntry>& lines) {
  for (const BetListEntry& line : lines) {
    // Name clipped on the left; direction with its amount, cut to a whole number, on the right.
    out.push_back(pad_line(clip_chars(line.name, kListNameChars),
                           fmt::format("{}{}", line.direction, truncate_to_i64(line.amount)), kChatLineWidth));
  }
}

}  // namespace

std::vector<BetListEntry> BetList::entries() const {
  std::vector<BetListEntry> all = odd_even;
  all.insert(all.end(), big_small.begin(), big_small.end());
  return all;
}

BetList build_bet_list(const std::vector<GameBet>& bets, std::optional<std::string_view> room) {
  // Lines in first-seen order of their (name, direction) pair, before they
  // are split into the two groups.
  std::vector<BetListEntry> lines;
  std::unordered_map<std::string, std::size_t> index;
  BetList list;
  for (const GameBet& bet : bets) {
    if (room && bet.source_room != *room) continue;
    std::string name = shown_name(bet);
    std::string key = name;
    // The separator keeps pairs apart: name "ab" on "c" and name "a" on "bc" make different keys.
    key += '\x01';
    key += bet.direction;
    // try_emplace keeps the first index of a repeated key, so 10 then 5 on 单 by one name make one
    // line of 15.
    auto [slot, is_new] = index.try_emplace(std::move(key), lines.size());
    if (is_new) lines.push_back(BetListEntry{std::move(name), bet.direction, 0});
    lines[slot->second].amount += bet.amount;
    // Independent checks: a direction matching none still gets its line but adds to no total.
    if (bet.direction == kDirOdd) list.odd_total += bet.amount;
    if (bet.direction == kDirEven) list.even_total += bet.amount;
    if (bet.direction == kDirSmall) list.small_total += bet.amount;
    if (bet.direction == kDirBig) list.big_total += bet.amount;
  }
  // Counted over lines, not bets: one name on two directions is one player.
  std::set<std::string> names;
  for (BetListEntry& line : lines) {
    // Taken before the line is moved away below.
    names.insert(line.name);
    (is_big_small_word(line.direction) ? list.big_small : list.odd_even).push_back(std::move(line));
  }
  list.player_count = names.size();
  return list;
}

std::string bet_list_text(std::int64_t issue, const BetList& list) {
  std::vector<std::string> out;
  out.push_back(pad_line(fmt::format("第{}期", issue), "下注清单", kChatLineWidth));
  out.emplace_back(kBillSeparator);
  const bool both = !list.odd_even.empty() && !list.big_small.empty();
  if (!list.odd_even.empty()) {
    if (both) out.emplace_back("【单双】");
    append_lines(out, list.odd_even);
    out.push_back(
        fmt::format("单合计{}    双合计{}", truncate_to_i64(list.odd_total), truncate_to_i64(list.even_total)));
  }
  if (!list.big_small.empty()) {
    if (both) out.emplace_back("【大小】");
    append_lines(out, list.big_small);
    out.push_back(
        fmt::format("小合计{}    大合计{}", truncate_to_i64(list.small_total), truncate_to_i64(list.big_total)));
  }
  if (list.empty()) out.emplace_back("本期暂无人下注");
  out.emplace_back(kBillSeparator);
  out.push_back(fmt::format("总人数{}人", list.player_count));
  // Only the four direction totals are summed, so stakes on any other direction show as lines but
  // not in this total.
  const double total = list.even_total + list.odd_total + list.small_total + list.big_total;
  out.push_back(fmt::format("总分数{}", truncate_to_i64(total)));
  return fmt::format("{}", fmt::join(out, "\n"));
}

}  // namespace zelk
