/*
 * Settles a round on plain data in three steps over one SettlementPlan. decide prices every bet
 * and groups the bets by trimmed player id, in order of each player's first bet. sum replays each
 * player's decided bets onto a copy of the row the caller read between the steps. finish commits
 * those rows and builds result lines, one archive entry per player and the tally. The per-bet
 * vectors (figures, returned, owner, balance_before) share one index, and owner links each bet to
 * its PlayerLedger. plan_correction reprices a stored round's lines on its own, without a plan.
 */
#include "db/settlement_plan.h"

#include <cmath>
#include <utility>

#include "util/text.h"

namespace zelk {

// One NaN or infinity in any checked field fails the whole row, which sum turns into a refund of
// all the player's stakes.
bool RoundRow::finite() const {
  return std::isfinite(figures.score) && std::isfinite(figures.total_bet) && std::isfinite(figures.total_win) &&
         std::isfinite(figures.lifetime_win) && std::isfinite(figures.lifetime_bet) && std::isfinite(stakes) &&
         std::isfinite(round_delta);
}

void RoundRow::add(double stake, const BetFigures& f) {
  // A credit within kPointsEpsilon of zero leaves the balance exactly as read, so rounding residue
  // never changes the score.
  if (std::fabs(f.credit) > kPointsEpsilon) figures.score += f.credit;
  round_delta += f.delta;
  // Without a stored row only the balance and round_delta move; the totals and round counts are
  // skipped.
  if (!has_row) return;
  figures.total_bet += stake;
  figures.lifetime_bet += stake;
  figures.total_win += f.delta;
  figures.lifetime_win += f.delta;
  // Each bet counts as one round, so a player with three bets in the round gains three in rounds
  // and lifetime_rounds.
  figures.rounds += 1;
  figures.lifetime_rounds += 1;
}

// Resets every field so the same plan can settle the next round; decide only appends, so it relies
// on starting from empty vectors.
void SettlementPlan::clear() {
  figures.clear();
  returned.clear();
  owner.clear();
  balance_before.clear();
  players.clear();
  player_index.clear();
  outcome.clear();
  results.clear();
  archives.clear();
  tally = RoundTally{};
  given_back = 0;
}

Result<void> SettlementPlan::decide(const std::vector<GameBet>& bets, const DrawVerdict& draw, double odds,
                                    double rake_rate) {
  // There can be up to one player per bet, so the per-bet and per-player vectors are all reserved
  // to the bet count.
  figures.reserve(bets.size());
  returned.reserve(bets.size());
  owner.reserve(bets.size());
  players.reserve(bets.size());
  for (const GameBet& bet : bets) {
    // A non-finite stake fails the whole round; the bets decided before it stay appended in the
    // vectors.
    if (!std::isfinite(bet.amount)) return Error(kSettleBadAmount);
    BetFigures f = bet_figures(bet.amount, draw.wins(bet.direction), odds, rake_rate);
    const bool unpayable = !payable(f, odds, rake_rate);
    // An unpayable bet keeps zeroed figures and is flagged in returned, so sum and finish refund
    // it instead of settling it.
    if (unpayable) f = BetFigures{};
    figures.push_back(f);
    returned.push_back(unpayable);

    std::string id = trimmed(bet.player_wxid);
    // try_emplace keeps the first index for an id, so repeated bets of one player share a ledger;
    // bets by A, B, A give owner 0, 1, 0.
    auto [it, added] = player_index.try_emplace(id, players.size());
    if (added) players.emplace_back().player_wxid = std::move(id);
    PlayerLedger& p = players[it->second];
    owner.push_back(it->second);
    // stakes sums every bet, returned or not, so a given-back player in finish gets all of them
    // back.
    p.row.stakes += bet.amount;
    if (unpayable) {
      p.credited = true;  // his stake comes back, into a row that must exist
    } else if (std::fabs(f.credit) > kPointsEpsilon) {
      p.credited = true;
      // Each later paying bet with a non-empty name overwrites winner_name, so the last one
      // counts.
      if (std::string name = trimmed(bet.player_name); !name.empty()) p.winner_name = std::move(name);
    }
  }
  return {};
}

void SettlementPlan::sum(const std::vector<GameBet>& bets) {
  outcome.reserve(players.size());
  // outcome starts as a copy of each row the caller read into p.row; the ledgers' rows stay as
  // read until finish takes them.
  for (const PlayerLedger& p : players) outcome.push_back(p.row);
  balance_before.resize(bets.size());
  for (std::size_t i = 0; i < bets.size(); ++i) {
    RoundRow& row = outcome[owner[i]];
    if (returned[i]) {
      // A returned stake goes straight back onto the balance and leaves the totals alone; its
      // balance_before slot stays at the zero resize gave it.
      row.figures.score += bets[i].amount;
    } else {
      // The balance is taken before this bet's credit but after the player's earlier bets; a row
      // at 80 with two bets each credited 20 records 80, then 100.
      balance_before[i] = row.figures.score;
      row.add(bets[i].amount, figures[i]);
    }
  }
  for (std::size_t j = 0; j < players.size(); ++j) {
    // The decision is per player: one non-finite figure refunds all his bets, not only the one
    // that overflowed.
    if (!outcome[j].finite()) players[j].given_back = true;
  }
}

Result<void> SettlementPlan::finish(std::vector<GameBet>& bets) {
  for (std::size_t j = 0; j < players.size(); ++j) {
    PlayerLedger& p = players[j];
    if (!p.given_back) {
      p.row = outcome[j];
      continue;
    }
    // A given-back player keeps the row as read and gets every stake back, returned ones included;
    // this is why the loop below skips him before it checks returned.
    p.row.figures.score += p.row.stakes;
    // Even the refund can carry the balance past a finite value; the whole settlement then fails
    // instead of storing it.
    if (!std::isfinite(p.row.figures.score)) return Error(kSettleBadAmount);
    given_back += p.row.stakes;
  }

  results.reserve(bets.size());
  archives.reserve(players.size());
  for (std::size_t i = 0; i < bets.size(); ++i) {
    GameBet& bet = bets[i];
    PlayerLedger& p = players[owner[i]];
    if (p.given_back) continue;
    if (returned[i]) {
      // A returned bet of a settled player only adds to the given_back total; its stake was
      // already put back in sum.
      given_back += bet.amount;
      continue;
    }
    const BetFigures& f = figures[i];
    tally.add(bet.direction, bet.amount, f);
    const double before = balance_before[i];
    // after is the running balance sum left after this bet, and prev_score adds the stake back:
    // before 80, stake 10, credit 20 give prev_score 90 and remaining_score 100.
    const double after = before + f.credit;

    // The bet is not read again: its texts move into the round's line.
    results.push_back(RoundResultLine{.bet = bet.amount,
                                      .delta = f.delta,
                                      .direction = std::move(bet.direction),
                                      .player_name = std::move(bet.player_name),
                                      .player_wxid = std::move(bet.player_wxid),
                                      .prev_score = before + bet.amount,
                                      .rake = f.rake,
                                      .remaining_score = after,
                                      .source_room = std::move(bet.source_room),
                                      .won = f.won});

    // His results summed by add_result; the texts that every row of the
    // round shares are filled in when the rows are written.
    WinArchiveEntry result = archived_result(results.back());
    // A player's first decided bet opens his archive entry and later ones merge into it, so
    // archives follows each player's first decided bet.
    if (p.archive == kNoArchive) {
      p.archive = archives.size();
      archives.push_back(std::move(result));
    } else {
      add_result(archives[p.archive], result);
    }
  }

  // Checked only after everything is summed, because merging finite results with add_result can
  // still overflow.
  for (const PlayerLedger& p : players) {
    const WinArchiveEntry* archive = p.archive == kNoArchive ? nullptr : &archives[p.archive];
    if (!p.row.finite() || (archive && (!std::isfinite(archive->delta) || !std::isfinite(archive->bet_amount)))) {
      return Error(kSettleBadAmount);
    }
  }
  return {};
}

Result<CorrectionPlan> plan_correction(const StoredRoundDetails& old, const DrawVerdict& draw, double odds,
                                       double rake_rate) {
  // odds must be finite; rake_rate is only checked when it is positive.
  if (!std::isfinite(odds) || (rake_rate > 0 && !std::isfinite(rake_rate))) return Error(kResettleBadAmount);
  CorrectionPlan plan;
  for (const RoundDetailResult& old_line : old.results) {
    const double stake = old_line.bet;
    if (!std::isfinite(stake) || !std::isfinite(old_line.delta)) return Error(kResettleBadAmount);
    std::string player = trimmed(old_line.player_wxid);
    // Lines with no stake or no player are left out of both the new lines and the new tally.
    if (stake <= 0 || player.empty()) continue;

    const BetFigures f = bet_figures(stake, draw.wins(old_line.direction), odds, rake_rate);
    // diff is the new result less the old: an old delta of -10 that now wins 9 gives a diff of 19.
    const double diff = f.delta - old_line.delta;
    if (!f.finite() || !std::isfinite(diff)) return Error(kResettleBadAmount);
    plan.tally.add(old_line.direction, stake, f);
    // moves is false when diff is within kPointsEpsilon, which marks lines whose player figures
    // need no change.
    plan.lines.push_back(CorrectionLine{.player = std::move(player),
                                        .result = RoundResultLine{.bet = stake,
                                                                  .delta = f.delta,
                                                                  .direction = old_line.direction,
                                                                  .player_name = old_line.player_name,
                                                                  .player_wxid = old_line.player_wxid,
                                                                  .rake = f.rake,
                                                                  .won = f.won},
                                        .diff = diff,
                                        .moves = std::fabs(diff) > kPointsEpsilon});
  }
  return plan;
}

}  // namespace zelk
