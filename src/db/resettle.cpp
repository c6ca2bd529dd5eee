#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include "db/database.h"
#include "db/game_config.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "db/settlement.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr const char* kReadRound =
    "SELECT detail_json, display_issue FROM game_rounds WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kHasRow = "SELECT 1 FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
constexpr const char* kMoveResult =
    "UPDATE game_players SET score=score+?1, total_win=total_win+?1, lifetime_win=lifetime_win+?1, update_time=?2 "
    "WHERE room_wxid=?3 AND player_wxid=?4";
constexpr const char* kReadScore = "SELECT score FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// The figures a correction changes: the balance and the win totals.
constexpr const char* kReadMovedFigures =
    "SELECT score, total_win, lifetime_win FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
constexpr const char* kRewriteRound =
    "UPDATE game_rounds SET banker_amount=?1, banker_digits=?2, banker_hand=?3, detail_json=?4 "
    "WHERE room_wxid=?5 AND round_no=?6";

bool has_row(Locked& l, const std::string& room, const std::string& player) {
  auto& q = l.prepare(kHasRow);
  q.bind(1, room);
  q.bind(2, player);
  return q.executeStep();
}

// The balance of the player's row; 0 without one.
double read_score(Locked& l, const std::string& room, const std::string& player) {
  auto& q = l.prepare(kReadScore);
  q.bind(1, room);
  q.bind(2, player);
  return q.executeStep() ? q.getColumn(0).getDouble() : 0;
}


}  // namespace

// Works from the stored details alone (the round's open bets are gone), and
// starts from what the last settlement or correction wrote there, so a
// player's balance only ever moves by the difference. The read of the details
// and every write share one hold and one transaction: no settlement of the
// same round can slip in between, and a failure changes nothing.
Result<GameRound> Database::resettle_round(std::string_view room_wxid, std::int64_t round_no, std::int64_t number,
                                           std::string_view draw_code, bool haul_charged) {
  const std::string room = trimmed(room_wxid);
  // A setting under its own hold; it names the round's result word and moves
  // no points.
  const PlayKind play_kind_now = play_kind(room);

  return transaction([&](Locked& l) -> Result<GameRound> {
    auto config = get_game_config_locked(l, room);
    if (!config) return std::move(config).error();
    const std::int64_t now = now_ts();

    auto& read = l.prepare(kReadRound);
    read.bind(1, room);
    read.bind(2, round_no);
    if (!read.executeStep()) return Error("Query returned no rows");
    const std::string old_text = read.getColumn(0).getString();
    const std::int64_t display_issue = read.getColumn(1).getInt64();
    read.reset();

    const StoredRoundDetails old = read_round_details(old_text);

    const bool sum_mode = config->sum_mode;
    const double odds = effective_odds(config->odds);
    const double rake_rate = config->rake_rate;
    if (!std::isfinite(odds) || (rake_rate > 0 && !std::isfinite(rake_rate))) return Error(kResettleBadAmount);
    const std::string dan_win(parity_word(number));
    const std::string bs_win(size_word(number, sum_mode));
    const std::string win_word(round_result_word(play_kind_now, number, sum_mode));
    const std::string code(draw_code);

    struct Line {
      std::string player;  // trimmed, for the statements
      RoundResultLine result;
    };
    std::vector<Line> lines;
    std::vector<WinArchiveEntry> archive;  // one per corrected player, in order of his first line
    std::unordered_map<std::string, std::size_t> archive_index;
    RoundTally tally;

    for (const RoundDetailResult& old_line : old.results) {
      const std::string& player_wxid = old_line.player_wxid;
      const std::string& player_name = old_line.player_name;
      const std::string& direction = old_line.direction;
      const double stake = old_line.bet;
      const double old_delta = old_line.delta;
      std::string player = trimmed(player_wxid);
      if (!std::isfinite(stake) || !std::isfinite(old_delta)) return Error(kResettleBadAmount);
      if (stake <= 0 || player.empty()) continue;

      const BetFigures f = bet_figures(stake, bet_wins(direction, number, sum_mode), odds, rake_rate);
      const double diff = f.delta - old_delta;
      if (!f.finite() || !std::isfinite(diff)) return Error(kResettleBadAmount);

      if (std::fabs(diff) > kPointsEpsilon) {
        // A player whose row was deleted since the settlement still holds
        // his balance in his other rooms of this kind; the correction must
        // reach it, or the archive would record a move that never happened.
        if (!has_row(l, room, player)) {
          if (auto made = ensure_player_locked(l, room, player, player_name, "", now); !made) {
            return std::move(made).error();
          }
        }
        auto& move = l.prepare(kMoveResult);
        move.bind(1, diff);
        move.bind(2, now);
        move.bind(3, room);
        move.bind(4, player);
        move.exec();
        if (!player_figures_finite(l, kReadMovedFigures, room, player)) return Error(kResettleBadAmount);
        if (auto pushed = push_shared_player_stats(l, room, player, now); !pushed) return std::move(pushed).error();
        const double balance = read_score(l, room, player);

        WinArchiveEntry correction{.room_wxid = room,
                                   .round_no = round_no,
                                   .display_issue = display_issue,
                                   .player_wxid = player,
                                   .player_name = player_name,
                                   .direction = direction,
                                   .bet_amount = stake,
                                   .won = f.won,
                                   .delta = diff,
                                   .rake = f.rake,
                                   .balance_after = balance,
                                   .draw_code = code,
                                   .win_dir = win_word,
                                   .kind = std::string(kArchiveResettle),
                                   .create_time = now};
        auto [it, added] = archive_index.try_emplace(player, archive.size());
        if (added) {
          archive.push_back(std::move(correction));
        } else {
          add_result(archive[it->second], correction);
        }
      }

      lines.push_back(Line{std::move(player), RoundResultLine{.bet = stake,
                                                              .delta = f.delta,
                                                              .direction = direction,
                                                              .player_name = player_name,
                                                              .player_wxid = player_wxid,
                                                              .rake = f.rake,
                                                              .won = f.won}});
      tally.add(direction, stake, f);
    }

    for (const WinArchiveEntry& a : archive) {
      if (!std::isfinite(a.delta)) return Error(kResettleBadAmount);
      if (auto archived = insert_win_archive(l, a); !archived) return std::move(archived).error();
    }

    // Every line of a player shows his balance after the whole correction.
    std::vector<RoundResultLine> results;
    results.reserve(lines.size());
    for (Line& line : lines) {
      line.result.remaining_score = read_score(l, room, line.player);
      results.push_back(std::move(line.result));
    }

    RoundDetailsRecord details{.bs_win = bs_win,
                               .code = code,
                               .dan_win = dan_win,
                               .draw_time = old.draw_time,
                               .first_num = number,
                               .haul_charged = haul_charged,
                               .issue = round_no,
                               .odds = odds,
                               .results = std::move(results),
                               .win_direction = win_word};
    tally.fill(details, rake_rate);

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

}  // namespace zelk
