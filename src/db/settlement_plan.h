#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/bets.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "db/settlement.h"
#include "db/shared_stats.h"
#include "game/round_rules.h"
#include "util/error.h"

namespace zelk {

// The decisions of a round's settlement and of its correction on plain data,
// apart from the statements that read their inputs and store their outcome
// (store::settle_round, store::resettle_round): what each bet pays, who
// is paid, who gets his stakes back, and what each player's figures, the
// round's result lines and its archive rows become.

// A player's row as a round moves it: his shared figures and what the round
// adds besides. His bets are added in the round's order, as one statement
// per bet would add them, and the figures written once.
struct RoundRow {
  bool has_row = false;
  SharedFigures figures;   // as read, then as the round leaves them
  double stakes = 0;       // his stakes in the round, summed
  double round_delta = 0;  // his bets' results in the round, summed

  // The figures a round moves are all finite (the up and down totals it
  // does not move are not looked at).
  bool finite() const;
  // Adds one decided bet of his, in the round's order.
  void add(double stake, const BetFigures& f);
};

inline constexpr std::size_t kNoArchive = static_cast<std::size_t>(-1);

// One player of the round. Kept small, since a round may hold a player per
// bet.
struct PlayerLedger {
  std::string player_wxid;  // trimmed
  bool credited = false;    // a bet of his pays back, or goes back: his row must exist
  bool given_back = false;  // his stakes go back instead of a result
  std::string winner_name;  // the last non-empty name of his paying bets
  RoundRow row;
  std::size_t archive = kNoArchive;  // his results summed, in `archives`
};

// One settlement's decisions, in three steps between which the caller reads
// and makes the players' rows. Its storage is kept from round to round (the
// settlement's scratch, db/settle_round.cpp): clear() keeps the capacity.
struct SettlementPlan {
  // Per bet, in the round's order.
  std::vector<BetFigures> figures;
  std::vector<char> returned;           // its stake goes back undecided: its win could not be paid
  std::vector<std::size_t> owner;       // index in players
  std::vector<double> balance_before;   // his balance before the bet's result
  // Per player, in order of his first bet.
  std::vector<PlayerLedger> players;
  std::unordered_map<std::string, std::size_t> player_index;
  std::vector<RoundRow> outcome;  // each player's row as the round would leave it
  // What step 3 gives.
  std::vector<RoundResultLine> results;   // one per decided bet
  std::vector<WinArchiveEntry> archives;  // one per player with a decided bet; the round's texts left empty
  RoundTally tally;
  double given_back = 0;  // the stakes given back, summed

  void clear();

  // Step 1: decides every bet by the verdict on the draw. A bet whose figures
  // cannot be paid (db/bet_figures.h `payable`) is returned alone: refusing
  // the round would keep every other stake open for ever. Fails with
  // kSettleBadAmount when a stake is no finite number. The caller then
  // reads each player's row into `row` (has_row and figures), making the row
  // first for a credited player without one.
  [[nodiscard]] Result<void> decide(const std::vector<GameBet>& bets, const DrawVerdict& draw, double odds,
                                    double rake_rate);

  // Step 2: adds up each player's bets on his row, once, and marks given
  // back every player whom the round would carry beyond the largest number a
  // double holds: a balance that is no number could never be bet from or
  // settled again. The caller then makes and reads the row of a given-back
  // player without one.
  void sum(const std::vector<GameBet>& bets);

  // Step 3: gives the given-back players their stakes, takes every other
  // player's summed row, and builds the result lines (the bets' texts move
  // into them), the archive rows and the tally. Fails with kSettleBadAmount
  // when a figure to be stored is not finite.
  [[nodiscard]] Result<void> finish(std::vector<GameBet>& bets);
};

// One result line of a correction, and whether it moves its player's
// figures (by `diff`, the new result less the old).
struct CorrectionLine {
  std::string player;  // trimmed, for the statements
  RoundResultLine result;
  double diff = 0;
  bool moves = false;
};

// The correction of a settled round's stored results by the verdict on the
// corrected draw:
// every line of a player with a stake decided again, in stored order, and
// the round's new tally. Fails with kResettleBadAmount when a stake, an old
// result or a figure computed from them is no finite number, or the odds or
// the rate are not numbers.
struct CorrectionPlan {
  std::vector<CorrectionLine> lines;
  RoundTally tally;
};
[[nodiscard]] Result<CorrectionPlan> plan_correction(const StoredRoundDetails& old, const DrawVerdict& draw,
                                                     double odds, double rake_rate);

}  // namespace zelk
