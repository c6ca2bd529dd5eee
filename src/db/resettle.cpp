#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/migrations.h"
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

constexpr const char* kReadRound =
    "SELECT detail_json, display_issue, create_time FROM game_rounds WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kRewriteRound =
    "UPDATE game_rounds SET banker_amount=?1, banker_digits=?2, banker_hand=?3, detail_json=?4 "
    "WHERE room_wxid=?5 AND round_no=?6";

// The balance of the player's row; 0 without one.
Result<double> balance_of(Locked& l, const std::string& room, const std::string& player) {
  auto figures = read_player_figures(l, room, player);
  if (!figures) return std::move(figures).error();
  return *figures ? (*figures)->score : 0.0;
}

// A correction leaves a figure infinite near the largest double, and such a
// figure no page shows, no bet can be checked against and no round can
// settle: the correction is refused instead.
bool moved_figures_finite(const SharedFigures& f) {
  return std::isfinite(f.score) && std::isfinite(f.total_win) && std::isfinite(f.lifetime_win);
}

}  // namespace

namespace store {

// Works from the stored details alone (the round's open bets are gone), and
// starts from what the last settlement or correction wrote there, so a
// player's balance only ever moves by the difference. The read of the details
// and every write share one hold and one transaction: no settlement of the
// same round can slip in between, and a failure changes nothing.
Result<GameRound> resettle_round(Database& db, std::string_view room_wxid, std::int64_t round_no, std::int64_t number,
                                 std::string_view draw_code, bool haul_charged) {
  const std::string room = trimmed(room_wxid);
  // A setting under its own hold; it names the round's result word and moves
  // no points.
  const PlayKind play_kind_now = play_kind(db, room);

  return db.transaction([&](Locked& l) -> Result<GameRound> {
    auto config = get_game_config_locked(l, room);
    if (!config) return std::move(config).error();
    const std::int64_t now = now_ts();

    auto& read = l.prepare(kReadRound);
    read.bind(1, room);
    read.bind(2, round_no);
    if (!read.executeStep()) return no_rows();
    const std::string old_text = read.getColumn(0).getString();
    const std::int64_t display_issue = read.getColumn(1).getInt64();
    const std::int64_t settled_at = read.getColumn(2).getInt64();
    read.reset();

    // A round settled before the win archive existed gets its settle rows
    // only from the start-up backfill, which reads the details as it finds
    // them: after this correction it would take the corrected results for
    // the settlement and count the correction twice. So the settlement this
    // correction starts from is archived first.
    if (auto archived = archive_round_if_unarchived(
            l, StoredRound{.room_wxid = room, .round_no = round_no, .display_issue = display_issue,
                           .detail_json = old_text, .create_time = settled_at});
        !archived) {
      return std::move(archived).error();
    }

    const StoredRoundDetails old = read_round_details(old_text);

    const DrawVerdict draw = judge_draw(number, draw_mode(config->sum_mode), code_number_count(draw_code));
    const double odds = effective_odds(config->odds);
    const double rake_rate = config->rake_rate;
    auto plan = plan_correction(old, draw, odds, rake_rate);
    if (!plan) return std::move(plan).error();
    const std::string win_word(draw.result_word(play_kind_now));
    const std::string code(draw_code);

    std::vector<WinArchiveEntry> archive;  // one per corrected player, in order of his first line
    std::unordered_map<std::string, std::size_t> archive_index;
    for (const CorrectionLine& line : plan->lines) {
      if (!line.moves) continue;
      // A player whose row was deleted since the settlement still holds
      // his balance in his other rooms of this kind; the correction must
      // reach it, or the archive would record a move that never happened.
      auto figures = read_player_figures(l, room, line.player);
      if (!figures) return std::move(figures).error();
      if (!*figures) {
        if (auto made = ensure_player_locked(l, room, line.player, line.result.player_name, "", now); !made) {
          return std::move(made).error();
        }
      }
      auto moved = move_player_figures(l, room, line.player, FiguresMove::correction(line.diff), now);
      if (!moved) return std::move(moved).error();
      if (!*moved) return no_rows();
      if (!moved_figures_finite(**moved)) return Error(kResettleBadAmount);

      WinArchiveEntry correction{.room_wxid = room,
                                 .round_no = round_no,
                                 .display_issue = display_issue,
                                 .player_wxid = line.player,
                                 .player_name = line.result.player_name,
                                 .direction = line.result.direction,
                                 .bet_amount = line.result.bet,
                                 .won = line.result.won,
                                 .delta = line.diff,
                                 .rake = line.result.rake,
                                 .balance_after = (*moved)->score,
                                 .draw_code = code,
                                 .win_dir = win_word,
                                 .kind = std::string(kArchiveResettle),
                                 .create_time = now};
      auto [it, added] = archive_index.try_emplace(line.player, archive.size());
      if (added) {
        archive.push_back(std::move(correction));
      } else {
        add_result(archive[it->second], correction);
      }
    }

    for (const WinArchiveEntry& a : archive) {
      if (!std::isfinite(a.delta)) return Error(kResettleBadAmount);
      if (auto archived = insert_win_archive(l, a); !archived) return std::move(archived).error();
    }

    // Every line of a player shows his balance after the whole correction.
    std::vector<RoundResultLine> results;
    results.reserve(plan->lines.size());
    for (CorrectionLine& line : plan->lines) {
      auto balance = balance_of(l, room, line.player);
      if (!balance) return std::move(balance).error();
      line.result.remaining_score = *balance;
      results.push_back(std::move(line.result));
    }

    RoundDetailsRecord details{.bs_win = std::string(draw.size_word()),
                               .code = code,
                               .dan_win = std::string(draw.parity_word()),
                               .draw_time = old.draw_time,
                               .first_num = number,
                               .haul_charged = haul_charged,
                               .issue = round_no,
                               .odds = odds,
                               .results = std::move(results),
                               .win_direction = win_word};
    plan->tally.fill(details, rake_rate);

    auto& rewrite = l.prepare(kRewriteRound);
    rewrite.bind(1, static_cast<double>(number));
    rewrite.bind(2, code);
    rewrite.bind(3, win_word);
    rewrite.bind(4, write_round_details(details));
    rewrite.bind(5, room);
    rewrite.bind(6, round_no);
    rewrite.exec();

    return load_round_locked(l, room, round_no);
  });
}

}  // namespace store

}  // namespace zelk
