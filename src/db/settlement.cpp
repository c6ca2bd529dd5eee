#include "db/settlement.h"

#include <algorithm>
#include <optional>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr double kDefaultOdds = 2.0;

constexpr const char* kReadFigures =
    "SELECT score, total_bet, total_win, rounds, lifetime_win, lifetime_bet, lifetime_rounds, total_up, total_down "
    "FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// The player's row in the room and, in the same statement, all his other
// rows of the kind take the figures the round leaves him (the shared figures
// are one set per kind); the winner's name goes to the room's row alone.
// ?12 is the kind filter's room.
std::string write_figures_sql(std::string_view room) {
  return std::string(
             "UPDATE game_players SET player_name=CASE WHEN room_wxid=?10 AND ?1<>'' THEN ?1 ELSE player_name END, "
             "score=?2, total_bet=?3, total_win=?4, rounds=?5, lifetime_win=?6, lifetime_bet=?7, "
             "lifetime_rounds=?8, update_time=?9, total_up=?12, total_down=?13 WHERE player_wxid=?11") +
         shared_kind_filter(room);
}
constexpr const char* kUpsertRound =
    "INSERT INTO game_rounds(room_wxid, round_no, red_packet_id, banker_wxid, banker_name, banker_amount, "
    "banker_digits, banker_hand, detail_json, session_no, display_issue, create_time) "
    "VALUES(?1, ?2, 0, '', '', ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
    "ON CONFLICT(room_wxid, round_no) DO UPDATE SET banker_amount=excluded.banker_amount, "
    "banker_digits=excluded.banker_digits, banker_hand=excluded.banker_hand, detail_json=excluded.detail_json, "
    "session_no=excluded.session_no, display_issue=excluded.display_issue, create_time=excluded.create_time "
    "RETURNING id, red_packet_id, banker_wxid, banker_name";
constexpr const char* kDeleteBets = "DELETE FROM game_bets WHERE room_wxid=?1 AND round_no=?2";
// The records of taken messages outlive their round by kTakenMessageKeep, so
// that a delivery repeated after the settlement is still known; each
// settlement of the room drops those of its rounds up to this one that are
// older.
constexpr const char* kPruneEntries =
    "DELETE FROM game_bet_entries WHERE room_wxid=?1 AND round_no<=?2 AND create_time<?3";

std::int64_t display_issue_of(std::int64_t round_no, std::int64_t session_base) {
  std::int64_t shown = 0;
  if (__builtin_sub_overflow(round_no, session_base, &shown)) {
    shown = session_base < 0 ? std::numeric_limits<std::int64_t>::max() : 1;
  }
  return std::max<std::int64_t>(1, shown);
}

// The figures of one player's row that a round moves, as read before the
// round and as the round leaves them. The figures are added bet by bet in the
// round's order, as one statement per bet would add them, then written once.
struct RowFigures {
  bool has_row = false;
  double stakes = 0;       // his stakes in the round, summed
  double round_delta = 0;  // his bets' results in the round, summed
  double score = 0, total_bet = 0, total_win = 0, lifetime_win = 0, lifetime_bet = 0;
  double total_up = 0, total_down = 0;  // not moved by a round; shared all the same
  std::int64_t rounds = 0, lifetime_rounds = 0;

  bool finite() const {
    return std::isfinite(score) && std::isfinite(total_bet) && std::isfinite(total_win) &&
           std::isfinite(lifetime_win) && std::isfinite(lifetime_bet) && std::isfinite(stakes) &&
           std::isfinite(round_delta);
  }

  // Adds one decided bet of his, in the round's order.
  void add(double stake, const BetFigures& f) {
    if (std::fabs(f.credit) > kPointsEpsilon) score += f.credit;
    round_delta += f.delta;
    if (!has_row) return;
    total_bet += stake;
    lifetime_bet += stake;
    total_win += f.delta;
    lifetime_win += f.delta;
    rounds += 1;
    lifetime_rounds += 1;
  }
};

constexpr std::size_t kNoArchive = static_cast<std::size_t>(-1);

// One player of the round: his row's figures and what the round records of
// him. Kept small, since a round may hold a player per bet.
struct PlayerLedger {
  std::string player_wxid;  // trimmed
  bool credited = false;    // a bet of his pays back
  bool given_back = false;  // his stakes go back instead of a result (see settle_round)
  std::string winner_name;  // the last non-empty name of his paying bets
  RowFigures row;
  std::size_t archive = kNoArchive;  // his results summed, in the round's archive rows
};

// Above this many bets a round's working storage is given back after it.
constexpr std::size_t kScratchKeptBets = 20000;

}  // namespace

struct SettlementScratch {
  std::vector<BetFigures> figures;
  std::vector<std::size_t> owner;  // bet -> index in players
  std::vector<PlayerLedger> players;
  std::unordered_map<std::string, std::size_t> player_index;
  std::vector<RowFigures> outcome;
  std::vector<RoundResultLine> results;
  std::vector<WinArchiveEntry> archives;

  void clear() {
    figures.clear();
    owner.clear();
    players.clear();
    player_index.clear();
    outcome.clear();
    results.clear();
    archives.clear();
  }
};

void SettlementScratchFree::operator()(SettlementScratch* scratch) const { delete scratch; }

namespace {

// The scratch of one settlement, empty when it starts and emptied when it
// ends, whichever way it ends.
class ScratchLease {
 public:
  explicit ScratchLease(Locked& l) : held_(l.settlement_scratch()) {
    if (!held_) held_.reset(new SettlementScratch);
    held_->clear();
  }
  ~ScratchLease() {
    if (held_->figures.capacity() > kScratchKeptBets || held_->results.capacity() > kScratchKeptBets) {
      held_.reset();
    } else {
      held_->clear();
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  SettlementScratch* operator->() const { return held_.get(); }

 private:
  SettlementScratchPtr& held_;
};

void read_figures(Locked& l, const std::string& room, PlayerLedger& p) {
  auto& q = l.prepare(kReadFigures);
  q.bind(1, room);
  q.bind(2, p.player_wxid);
  RowFigures& r = p.row;
  r.has_row = q.executeStep();
  if (!r.has_row) return;
  r.score = q.getColumn(0).getDouble();
  r.total_bet = q.getColumn(1).getDouble();
  r.total_win = q.getColumn(2).getDouble();
  r.rounds = q.getColumn(3).getInt64();
  r.lifetime_win = q.getColumn(4).getDouble();
  r.lifetime_bet = q.getColumn(5).getDouble();
  r.lifetime_rounds = q.getColumn(6).getInt64();
  r.total_up = q.getColumn(7).getDouble();
  r.total_down = q.getColumn(8).getDouble();
  q.reset();
}

void write_figures(Locked& l, const std::string& room, const PlayerLedger& p, std::int64_t now) {
  static const std::string lottery_sql = write_figures_sql("");
  static const std::string dice_sql = write_figures_sql("#dice");
  auto& q = l.prepare(is_dice_room(room) ? dice_sql : lottery_sql);
  const RowFigures& r = p.row;
  q.bind(1, p.winner_name);
  q.bind(2, r.score);
  q.bind(3, r.total_bet);
  q.bind(4, r.total_win);
  q.bind(5, r.rounds);
  q.bind(6, r.lifetime_win);
  q.bind(7, r.lifetime_bet);
  q.bind(8, r.lifetime_rounds);
  q.bind(9, now);
  q.bind(10, room);
  q.bind(11, p.player_wxid);
  q.bind(12, r.total_up);
  q.bind(13, r.total_down);
  q.exec();
}

}  // namespace

double effective_odds(double room_odds) { return room_odds > 0 ? room_odds : kDefaultOdds; }

bool BetFigures::finite() const {
  return std::isfinite(gross) && std::isfinite(rake) && std::isfinite(credit) && std::isfinite(delta);
}

BetFigures bet_figures(double stake, bool won, double odds, double rake_rate) {
  BetFigures f;
  f.won = won;
  if (!won) {
    f.delta = -stake;
    return f;
  }
  f.gross = (odds - 1) * stake;
  f.rake = rake_rate > 0 ? f.gross * rake_rate : 0;
  f.credit = stake + f.gross - f.rake;
  f.delta = f.gross - f.rake;
  return f;
}

void PairTotals::add(std::string_view direction, double stake) {
  if (direction == kDirOdd) {
    dan += stake;
  } else if (direction == kDirEven) {
    shuang += stake;
  } else if (direction == kDirSmall) {
    small += stake;
  } else if (direction == kDirBig) {
    big += stake;
  }
}

double PairTotals::hedge_amount() const { return std::fabs(dan - shuang) + std::fabs(small - big); }

double PairTotals::hedge_rake(double rake_rate) const {
  return hedge_rake_of_pair(dan, shuang, rake_rate) + hedge_rake_of_pair(small, big, rake_rate);
}

void RoundTally::add(std::string_view direction, double stake, const BetFigures& f) {
  pairs.add(direction, stake);
  total_bet += stake;
  total_payout += f.credit;
  total_rake += f.rake;
  (f.won ? win_count : lose_count) += 1;
}

void RoundTally::fill(RoundDetailsRecord& details, double rake_rate) const {
  details.big_total = pairs.big;
  details.dan_total = pairs.dan;
  details.shuang_total = pairs.shuang;
  details.small_total = pairs.small;
  details.hedge_amount = pairs.hedge_amount();
  details.hedge_rake = pairs.hedge_rake(rake_rate);
  details.lose_count = lose_count;
  details.win_count = win_count;
  details.total_bet = total_bet;
  details.total_payout = total_payout;
  details.total_rake = total_rake;
}

bool is_multiple_of_bet_unit(double amount) {
  const double r = std::fmod(amount, kBetUnit);
  return std::fabs(r) <= kPointsTolerance || std::fabs(kBetUnit - r) <= kPointsTolerance;
}

double hedge_rake_of_pair(double a, double b, double rake_rate) {
  const double matched = std::min(a, b);
  return matched > kPointsTolerance && rake_rate > 0 ? matched * rake_rate : 0.0;
}

// The whole round runs in one transaction under one hold, from reading the
// open bets to deleting them: a bet placed meanwhile waits for the hold, so it
// is either settled here or placed after the round is stored, and a failure
// anywhere leaves every balance, bet and round as it was.
Result<RoundSettlement> Database::settle_round(std::string_view room_wxid, std::int64_t round_no,
                                               std::int64_t number, std::string_view draw_code,
                                               std::string_view draw_time, bool sum_mode) {
  const std::string room = trimmed(room_wxid);
  // A setting under its own hold; it names the round's result word and moves
  // no points.
  const PlayKind play_kind_now = play_kind(room_wxid);

  return transaction([&](Locked& l) -> Result<RoundSettlement> {
    auto config = get_game_config_locked(l, room);
    if (!config) return std::move(config).error();
    if (!config->enabled) return RoundSettlement{};
    auto bets = round_bets_locked(l, room, round_no);
    if (!bets) return std::move(bets).error();
    if (bets->empty() && config->kind() != GameKind::kDice) return RoundSettlement{};

    const double odds = effective_odds(config->odds);
    const double rake_rate = config->rake_rate;
    // Odds or a rate that are no number decide no bet of the round soundly
    // (its details carry them): every stake goes back.
    const bool payable_round = std::isfinite(odds) && !(rake_rate > 0 && !std::isfinite(rake_rate));

    const std::string_view dan_win = parity_word(number);
    const std::string_view bs_win = size_word(number, sum_mode);
    const std::string win_word(round_result_word(play_kind_now, number, sum_mode));
    const std::int64_t now = now_ts();
    const std::int64_t display_issue = display_issue_of(round_no, config->session_base);

    // Decide every bet first: whether a player is paid decides whether a
    // missing row of his must be made before his balance is read. A bet whose
    // win cannot be paid in a finite number of points is given back alone
    // (refusing the round would keep every other stake open for ever).
    const ScratchLease scratch(l);
    std::vector<BetFigures>& figures = scratch->figures;
    figures.reserve(bets->size());
    std::vector<bool> returned;  // bet -> its stake goes back undecided
    returned.reserve(bets->size());
    double given_back = 0;
    std::vector<std::size_t>& owner = scratch->owner;  // bet -> index in players
    owner.reserve(bets->size());
    std::vector<PlayerLedger>& players = scratch->players;
    players.reserve(bets->size());
    std::unordered_map<std::string, std::size_t>& player_index = scratch->player_index;
    for (const GameBet& bet : *bets) {
      if (!std::isfinite(bet.amount)) return Error(kSettleBadAmount);
      BetFigures f = bet_figures(bet.amount, bet_wins(bet.direction, number, sum_mode), odds, rake_rate);
      const bool unpayable = !payable_round || !f.finite();
      if (unpayable) f = BetFigures{};
      figures.push_back(f);
      returned.push_back(unpayable);

      std::string id = trimmed(bet.player_wxid);
      auto [it, added] = player_index.try_emplace(id, players.size());
      if (added) players.emplace_back().player_wxid = std::move(id);
      PlayerLedger& p = players[it->second];
      owner.push_back(it->second);
      p.row.stakes += bet.amount;
      if (unpayable) {
        p.credited = true;  // his stake comes back, into a row that must exist
      } else if (std::fabs(f.credit) > kPointsEpsilon) {
        p.credited = true;
        if (std::string name = trimmed(bet.player_name); !name.empty()) p.winner_name = std::move(name);
      }
    }

    for (PlayerLedger& p : players) {
      read_figures(l, room, p);
      if (p.row.has_row || !p.credited) continue;
      // A winner whose row was deleted gets it back with the balance he
      // still holds in his other rooms of this kind, not with the credit
      // alone, which the push below would copy over them.
      if (auto made = ensure_player_locked(l, room, p.player_wxid, p.winner_name, "", now); !made) {
        return std::move(made).error();
      }
      read_figures(l, room, p);
    }

    // A player whom the round would carry beyond the largest number a double
    // holds gets his stakes back instead: a balance that is no number could
    // never be bet from or settled again, and refusing the whole round would
    // keep every other player's stakes open for ever.
    {
      std::vector<RowFigures>& outcome = scratch->outcome;
      outcome.reserve(players.size());
      for (const PlayerLedger& p : players) outcome.push_back(p.row);
      for (std::size_t i = 0; i < bets->size(); ++i) {
        if (returned[i]) {
          outcome[owner[i]].score += (*bets)[i].amount;
        } else {
          outcome[owner[i]].add((*bets)[i].amount, figures[i]);
        }
      }
      for (std::size_t j = 0; j < players.size(); ++j) {
        if (outcome[j].finite()) continue;
        PlayerLedger& p = players[j];
        p.given_back = true;
        if (!p.row.has_row) {
          if (auto made = ensure_player_locked(l, room, p.player_wxid, "", "", now); !made) {
            return std::move(made).error();
          }
          read_figures(l, room, p);
        }
        p.row.score += p.row.stakes;
        if (!std::isfinite(p.row.score)) return Error(kSettleBadAmount);
        given_back += p.row.stakes;
      }
    }

    std::vector<RoundResultLine>& results = scratch->results;
    results.reserve(bets->size());
    std::vector<WinArchiveEntry>& archives = scratch->archives;
    archives.reserve(players.size());
    RoundTally tally;
    for (std::size_t i = 0; i < bets->size(); ++i) {
      GameBet& bet = (*bets)[i];
      const BetFigures& f = figures[i];
      PlayerLedger& p = players[owner[i]];
      if (p.given_back) continue;
      if (returned[i]) {
        p.row.score += bet.amount;
        given_back += bet.amount;
        continue;
      }

      tally.add(bet.direction, bet.amount, f);
      const double balance_before = p.row.score;
      const double balance_after = balance_before + f.credit;
      p.row.add(bet.amount, f);

      // His results summed by add_result; the texts that every row of the
      // round shares are filled in when the rows are written.
      auto fill = [&](WinArchiveEntry& result) {
        result.player_name = bet.player_name;
        result.direction = bet.direction;
        result.bet_amount = bet.amount;
        result.won = f.won;
        result.delta = f.delta;
        result.rake = f.rake;
        result.balance_after = balance_after;
      };
      if (p.archive == kNoArchive) {
        p.archive = archives.size();
        fill(archives.emplace_back());
      } else {
        WinArchiveEntry next;
        fill(next);
        add_result(archives[p.archive], next);
      }

      // The bet is not read again: its texts move into the round's line.
      results.push_back(RoundResultLine{.bet = bet.amount,
                                        .delta = f.delta,
                                        .direction = std::move(bet.direction),
                                        .player_name = std::move(bet.player_name),
                                        .player_wxid = std::move(bet.player_wxid),
                                        .prev_score = balance_before + bet.amount,
                                        .rake = f.rake,
                                        .remaining_score = balance_after,
                                        .source_room = std::move(bet.source_room),
                                        .won = f.won});
    }

    WinArchiveEntry row;
    row.room_wxid = room;
    row.round_no = round_no;
    row.display_issue = display_issue;
    row.draw_code = std::string(draw_code);
    row.win_dir = win_word;
    row.kind = std::string(kArchiveSettle);
    row.create_time = now;
    // Rows of this round and second exist only when it was settled in this
    // same second before; then they take these in.
    auto archived_before = round_archived_at(l, room, round_no, kArchiveSettle, now);
    if (!archived_before) return std::move(archived_before).error();
    const auto store_archive = *archived_before ? insert_win_archive : append_win_archive;
    for (const PlayerLedger& p : players) {
      const WinArchiveEntry* archive = p.archive == kNoArchive ? nullptr : &archives[p.archive];
      if (!p.row.finite() ||
          (archive && (!std::isfinite(archive->delta) || !std::isfinite(archive->bet_amount)))) {
        return Error(kSettleBadAmount);
      }
      if (p.row.has_row) write_figures(l, room, p, now);
      if (!archive) continue;  // given back: no result to archive
      row.player_wxid = p.player_wxid;
      row.player_name = archive->player_name;
      row.direction = archive->direction;
      row.bet_amount = archive->bet_amount;
      row.won = archive->won;
      row.delta = archive->delta;
      row.rake = archive->rake;
      row.balance_after = archive->balance_after;
      if (auto archived = store_archive(l, row); !archived) return std::move(archived).error();
    }

    RoundDetailsRecord details{.bs_win = std::string(bs_win),
                               .code = std::string(draw_code),
                               .dan_win = std::string(dan_win),
                               .draw_time = std::string(draw_time),
                               .first_num = number,
                               .issue = round_no,
                               .odds = odds,
                               .results = std::move(results),
                               .win_direction = win_word};
    tally.fill(details, rake_rate);

    GameRound stored;
    stored.room_wxid = room;
    stored.round_no = round_no;
    stored.banker_amount = static_cast<double>(number);
    stored.banker_digits = std::string(draw_code);
    stored.banker_hand = win_word;
    stored.detail_json = write_round_details(details);
    results = std::move(details.results);  // back to the scratch, storage and all
    stored.create_time = now;
    stored.session_no = config->session_no;
    stored.display_issue = display_issue;
    stored.given_back = given_back;
    auto& round_row = l.prepare(kUpsertRound);
    round_row.bind(1, room);
    round_row.bind(2, round_no);
    round_row.bind(3, stored.banker_amount);
    round_row.bind(4, stored.banker_digits);
    round_row.bind(5, stored.banker_hand);
    round_row.bindNoCopy(6, stored.detail_json);
    round_row.bind(7, stored.session_no);
    round_row.bind(8, stored.display_issue);
    round_row.bind(9, now);
    if (!round_row.executeStep()) return Error("Query returned no rows");
    // A round settled again keeps what the settlement does not write.
    stored.id = round_row.getColumn(0).getInt64();
    stored.red_packet_id = round_row.getColumn(1).getInt64();
    stored.banker_wxid = round_row.getColumn(2).getString();
    stored.banker_name = round_row.getColumn(3).getString();
    round_row.reset();
    round_row.clearBindings();  // the details text is about to move
    auto& delete_bets = l.prepare(kDeleteBets);
    delete_bets.bind(1, room);
    delete_bets.bind(2, round_no);
    delete_bets.exec();
    auto& prune = l.prepare(kPruneEntries);
    prune.bind(1, room);
    prune.bind(2, round_no);
    prune.bind(3, now - kTakenMessageKeep.count());
    prune.exec();

    return RoundSettlement(std::move(stored));
  });
}

}  // namespace zelk
