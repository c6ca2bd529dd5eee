/*
 * Turns a round's stored details into result lines and sums lines into bill rows. It also picks
 * the issue number and code text the round's images show. aggregate_round_rows keys each row on a
 * player and a direction, so a player who bet on two directions gets two rows.
 */
#include "result_image/round_rows.h"

#include <unordered_map>

#include "db/game_config.h"
#include "db/rounds.h"
#include "result_image/image_text.h"
#include "util/text.h"

namespace zelk {

std::vector<RoundResultLine> stored_result_lines(std::string_view detail_json) {
  StoredRoundDetails details = read_round_details(detail_json, ResultEntries::kEveryOne);
  std::vector<RoundResultLine> lines;
  lines.reserve(details.results.size());
  // details is a local copy, so its strings are moved out rather than copied.
  for (RoundDetailResult& entry : details.results) {
    RoundResultLine& line = lines.emplace_back();
    line.bet = entry.bet;
    line.delta = entry.delta;
    line.direction = std::move(entry.direction);
    line.player_name = std::move(entry.player_name);
    line.player_wxid = std::move(entry.player_wxid);
    line.remaining_score = entry.remaining_score;
    line.source_room = std::move(entry.source_room);
  }
  return lines;
}

std::vector<RoundBillRow> aggregate_round_rows(const std::vector<RoundResultLine>& lines) {
  std::vector<RoundBillRow> rows;
  std::unordered_map<std::string, std::size_t> index;  // key -> position in rows
  for (const RoundResultLine& line : lines) {
    std::string key = line.player_wxid.empty() ? line.player_name : line.player_wxid;
    // The \x01 separator keeps an id "ab" on direction "c" apart from an id "a" on direction "bc".
    key += '\x01';
    key += line.direction;
    auto [slot, is_new] = index.try_emplace(std::move(key), rows.size());
    // A new row starts with the cleaned first name, even if that is blank. A later non-blank name
    // then replaces it.
    if (is_new) rows.push_back(RoundBillRow{clean_display_name(line.player_name), line.direction});
    RoundBillRow& row = rows[slot->second];
    if (!is_blank(line.player_name)) row.name = clean_display_name(line.player_name);
    row.bet += line.bet;
    row.delta += line.delta;
    // The balance is overwritten, not summed: the row shows the balance of its last line.
    row.remaining = line.remaining_score;
  }
  return rows;
}

std::int64_t round_issue_shown(const GameRound& round) {
  // Both conditions must hold. A dice room whose display issue is 0 or below shows round_no.
  return is_dice_room(round.room_wxid) && round.display_issue > 0 ? round.display_issue : round.round_no;
}

std::string round_code_text(const GameRound& round) {
  std::string digits = trimmed(round.banker_digits);
  if (!digits.empty()) return digits;
  // The fallback truncates the settled amount to a whole number, saturating rather than wrapping.
  return std::to_string(truncate_to_i64(round.banker_amount));
}

}  // namespace zelk
