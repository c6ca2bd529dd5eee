#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

struct GameBet;

// The bet list of one issue for one room, as the room receives it at the
// lock: who bet what on which direction, the totals per direction, the
// number of players and the sum of all stakes.

// One line of a bet list: every bet of one display name on one direction.
struct BetListEntry {
  std::string name;       // the display name: the bet's name, or its player id when blank
  std::string direction;  // as stored with the bets
  double amount = 0;      // summed

  friend bool operator==(const BetListEntry&, const BetListEntry&) = default;
};

struct BetList {
  std::vector<BetListEntry> odd_even;   // every direction but "大" and "小", first-seen order
  std::vector<BetListEntry> big_small;  // "大" and "小", first-seen order
  double odd_total = 0;                 // "单"
  double even_total = 0;                // "双"
  double small_total = 0;               // "小"
  double big_total = 0;                 // "大"
  std::size_t player_count = 0;         // distinct display names among the lines

  bool empty() const { return odd_even.empty() && big_small.empty(); }
  // The lines of the image: the odd/even ones, then the big/small ones.
  std::vector<BetListEntry> entries() const;
};

// The list of `bets` (in their stored order); with `room`, of only the bets
// whose source room is exactly that room (a game shared by several rooms).
// A bet with a direction other than the four adds to no total.
BetList build_bet_list(const std::vector<GameBet>& bets, std::optional<std::string_view> room);

// The chat text of the list: title, separator, the groups with their lines
// and totals (group titles only when both groups have lines), separator, the
// player count and the total, joined with "\n". Amounts are cut to whole
// numbers; the total is the cut sum of the four direction totals.
std::string bet_list_text(std::int64_t issue, const BetList& list);

}  // namespace zelk
