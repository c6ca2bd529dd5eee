#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "db/settlement.h"
#include "db/settlement_plan.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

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
// older. The unary plus keeps the round's index out of the plan: by round,
// the prune would read every record the room keeps, not only the old ones.
constexpr const char* kPruneEntries =
    "DELETE FROM game_bet_entries WHERE room_wxid=?1 AND create_time<?3 AND +round_no<=?2";

std::int64_t display_issue_of(std::int64_t round_no, std::int64_t session_base) {
  std::int64_t shown = 0;
  if (__builtin_sub_overflow(round_no, session_base, &shown)) {
    shown = session_base < 0 ? std::numeric_limits<std::int64_t>::max() : 1;
  }
  return std::max<std::int64_t>(1, shown);
}

// Above this many bets a round's working storage is given back after it.
constexpr std::size_t kScratchKeptBets = 20000;

// The working storage of settle_round, kept with the connection from round
// to round: a round of many bets would otherwise give its megabytes back and
// fault them in again every time. Between rounds it holds capacity only, and
// none after a round larger than the store keeps room for.
struct SettlementScratch final : ConnectionMemo {
  SettlementPlan plan;
};

// The scratch of one settlement, empty when it starts and emptied when it
// ends, whichever way it ends.
class ScratchLease {
 public:
  explicit ScratchLease(Locked& l) : held_(l.memo<SettlementScratch>()) { held_.plan.clear(); }
  ~ScratchLease() {
    const SettlementPlan& plan = held_.plan;
    if (plan.figures.capacity() > kScratchKeptBets || plan.results.capacity() > kScratchKeptBets) {
      held_.plan = SettlementPlan{};
    } else {
      held_.plan.clear();
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  SettlementPlan& plan() const { return held_.plan; }

 private:
  SettlementScratch& held_;
};

// His row in the room, as the round starts from it.
Result<void> read_row(Locked& l, const std::string& room, PlayerLedger& p) {
  auto figures = read_player_figures(l, room, p.player_wxid);
  if (!figures) return std::move(figures).error();
  p.row.has_row = figures->has_value();
  if (p.row.has_row) p.row.figures = **figures;
  return {};
}

// Each player's row once every bet is decided: whether a player is paid
// decides whether a missing row of his must be made before his balance is
// read. A winner whose row was deleted gets it back with the balance he
// still holds in his other rooms of this kind, not with the credit alone,
// which the write afterwards would copy over them.
Result<void> read_rows(Locked& l, const std::string& room, SettlementPlan& plan, std::int64_t now) {
  for (PlayerLedger& p : plan.players) {
    if (auto read = read_row(l, room, p); !read) return std::move(read).error();
    if (p.row.has_row || !p.credited) continue;
    if (auto made = ensure_player_locked(l, room, p.player_wxid, p.winner_name, "", now); !made) {
      return std::move(made).error();
    }
    if (auto read = read_row(l, room, p); !read) return std::move(read).error();
  }
  return {};
}

// The row of each player the sum gives his stakes back to, made where he
// has none.
Result<void> make_given_back_rows(Locked& l, const std::string& room, SettlementPlan& plan, std::int64_t now) {
  for (PlayerLedger& p : plan.players) {
    if (!p.given_back || p.row.has_row) continue;
    if (auto made = ensure_player_locked(l, room, p.player_wxid, "", "", now); !made) {
      return std::move(made).error();
    }
    if (auto read = read_row(l, room, p); !read) return std::move(read).error();
  }
  return {};
}

// Writes each player's figures as the plan leaves them and archives his
// results on `row` (the round's own fields filled). Rows of this round and
// second exist only when it was settled in this same second before; then
// they take these in. The plan's player ids and archive rows are not read
// again: their texts move.
Result<void> write_players(Locked& l, const std::string& room, SettlementPlan& plan, WinArchiveEntry& row) {
  auto archived_before = round_archived_at(l, room, row.round_no, kArchiveSettle, row.create_time);
  if (!archived_before) return std::move(archived_before).error();
  const auto store_archive = *archived_before ? insert_win_archive : append_win_archive;
  for (PlayerLedger& p : plan.players) {
    if (p.row.has_row) {
      auto written =
          write_player_figures(l, room, p.player_wxid, p.row.figures, {p.winner_name, std::nullopt}, row.create_time);
      if (!written) return std::move(written).error();
    }
    if (p.archive == kNoArchive) continue;  // given back: no result to archive
    WinArchiveEntry& archive = plan.archives[p.archive];
    row.player_wxid = std::move(p.player_wxid);
    take_result(row, std::move(archive));
    if (auto archived = store_archive(l, row); !archived) return std::move(archived).error();
  }
  return {};
}

// Stores the round's row; a round settled again keeps what the settlement
// does not write (its id, red packet and banker are read back into
// `stored`).
Result<void> store_round_row(Locked& l, SettledRound& stored) {
  auto& round_row = l.prepare(kUpsertRound);
  round_row.bind(1, stored.room_wxid);
  round_row.bind(2, stored.round_no);
  round_row.bind(3, stored.banker_amount);
  round_row.bind(4, stored.banker_digits);
  round_row.bind(5, stored.banker_hand);
  round_row.bindNoCopy(6, stored.detail_json);
  round_row.bind(7, stored.session_no);
  round_row.bind(8, stored.display_issue);
  round_row.bind(9, stored.create_time);
  if (!round_row.executeStep()) return no_rows();
  stored.id = round_row.getColumn(0).getInt64();
  stored.red_packet_id = round_row.getColumn(1).getInt64();
  stored.banker_wxid = round_row.getColumn(2).getString();
  stored.banker_name = round_row.getColumn(3).getString();
  round_row.reset();
  round_row.clearBindings();  // the details text is about to move
  return {};
}

// The round's open bets go; so do the records of its taken messages, and
// of the room's rounds before it, that are older than kTakenMessageKeep.
void drop_round_bets(Locked& l, const std::string& room, std::int64_t round_no, std::int64_t now) {
  auto& delete_bets = l.prepare(kDeleteBets);
  delete_bets.bind(1, room);
  delete_bets.bind(2, round_no);
  delete_bets.exec();
  auto& prune = l.prepare(kPruneEntries);
  prune.bind(1, room);
  prune.bind(2, round_no);
  prune.bind(3, now - kTakenMessageKeep.count());
  prune.exec();
}

}  // namespace

namespace store {

// The whole round runs in one transaction under one hold, from reading the
// open bets to deleting them: a bet placed meanwhile waits for the hold, so it
// is either settled here or placed after the round is stored, and a failure
// anywhere leaves every balance, bet and round as it was.
Result<RoundSettlement> settle_round(Database& db, std::string_view room_wxid, std::int64_t round_no,
                                     std::int64_t number, std::string_view draw_code, std::string_view draw_time,
                                     bool sum_mode) {
  auto settled = settle_drawn_round(db, room_wxid, round_no, number, draw_code, draw_time, sum_mode, std::nullopt);
  if (!settled) return std::move(settled).error();
  return std::move(settled->round);
}

Result<DrawnRoundSettlement> settle_drawn_round(Database& db, std::string_view room_wxid, std::int64_t round_no,
                                                std::int64_t number, std::string_view draw_code,
                                                std::string_view draw_time, bool sum_mode,
                                                std::optional<BetMoment> drawn) {
  const std::string room = trimmed(room_wxid);
  // A setting under its own hold; it names the round's result word and moves
  // no points.
  const PlayKind play_kind_now = play_kind(db, room_wxid);

  auto settled = db.transaction([&](Locked& l) -> Result<DrawnRoundSettlement> {
    DrawnRoundSettlement out;
    auto config = get_game_config_locked(l, room);
    if (!config) return std::move(config).error();
    if (!config->enabled) return out;
    const std::int64_t now = now_ts();
    if (drawn && config->kind() != GameKind::kDice) {
      auto voided = void_bets_arrived_after_locked(l, room, round_no, *drawn, now);
      if (!voided) return std::move(voided).error();
      out.voided = std::move(*voided);
    }
    auto bets = round_bets_locked(l, room, round_no);
    if (!bets) return std::move(bets).error();
    if (bets->empty() && config->kind() != GameKind::kDice) return out;

    const double odds = effective_odds(config->odds);
    const double rake_rate = config->rake_rate;
    const DrawVerdict draw = judge_draw(number, draw_mode(sum_mode), code_number_count(draw_code));
    const std::string win_word(draw.result_word(play_kind_now));
    const std::int64_t display_issue = display_issue_of(round_no, config->session_base);

    const ScratchLease scratch(l);
    SettlementPlan& plan = scratch.plan();
    if (auto decided = plan.decide(*bets, draw, odds, rake_rate); !decided) {
      return std::move(decided).error();
    }
    if (auto read = read_rows(l, room, plan, now); !read) return std::move(read).error();
    plan.sum(*bets);
    if (auto made = make_given_back_rows(l, room, plan, now); !made) return std::move(made).error();
    if (auto finished = plan.finish(*bets); !finished) return std::move(finished).error();

    WinArchiveEntry row;
    row.room_wxid = room;
    row.round_no = round_no;
    row.display_issue = display_issue;
    row.draw_code = std::string(draw_code);
    row.win_dir = win_word;
    row.kind = std::string(kArchiveSettle);
    row.create_time = now;
    if (auto written = write_players(l, room, plan, row); !written) return std::move(written).error();

    RoundDetailsRecord details{.bs_win = std::string(draw.size_word()),
                               .code = std::string(draw_code),
                               .dan_win = std::string(draw.parity_word()),
                               .draw_time = std::string(draw_time),
                               .first_num = number,
                               .issue = round_no,
                               .odds = odds,
                               .results = std::move(plan.results),
                               .win_direction = win_word};
    plan.tally.fill(details, rake_rate);

    SettledRound stored;
    stored.room_wxid = room;
    stored.round_no = round_no;
    stored.banker_amount = static_cast<double>(number);
    stored.banker_digits = std::string(draw_code);
    stored.banker_hand = win_word;
    stored.detail_json = write_round_details(details);
    stored.create_time = now;
    stored.session_no = config->session_no;
    stored.display_issue = display_issue;
    stored.given_back = plan.given_back;
    if (auto kept = store_round_row(l, stored); !kept) return std::move(kept).error();
    drop_round_bets(l, room, round_no, now);

    stored.details = std::move(details);
    out.round = std::move(stored);
    return out;
  });
  if (settled && drawn) {
    (void)db.with_lock([&](Locked& l) -> Result<void> {
      forget_bet_moments_locked(l, room, round_no);
      return {};
    });
  }
  return settled;
}

}  // namespace store

}  // namespace zelk
