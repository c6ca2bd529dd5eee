#include "db/bill.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/round_details.h"
#include "db/settlement.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

// Stored side totals both this close to 0 are taken as never written.
constexpr double kUnsetSides = kPointsTolerance;
// A player whose stakes in a scope come to this or less has no line there.
constexpr double kNoStake = kWholeTolerance;

constexpr const char* kSelectRoomName = "SELECT room_name FROM monitor_rooms WHERE room_wxid=?1";
// Both walk idx_game_rounds_room over the period; SQLite sorts only the
// rounds that share a settlement second by id.
constexpr const char* kSelectRoundsFrom =
    "SELECT round_no, banker_hand, banker_digits, detail_json, session_no, display_issue FROM game_rounds "
    "WHERE room_wxid=?1 AND create_time>=?2 ORDER BY create_time ASC, id ASC";
constexpr const char* kSelectRoundsBetween =
    "SELECT round_no, banker_hand, banker_digits, detail_json, session_no, display_issue FROM game_rounds "
    "WHERE room_wxid=?1 AND create_time>=?2 AND create_time<?3 ORDER BY create_time ASC, id ASC";

// A round as read under the hold. Its details are parsed after the hold
// ends: on a long period the parsing costs many times the reading, and no
// bet or settlement should wait for it.
struct StoredRound {
  BillRound round;
  std::string detail_json;
};

struct StoredPeriod {
  std::string room_name;
  std::vector<StoredRound> rounds;
};

// The player lines of one scope, built entry by entry in the order of the
// bill's results.
class LineBuilder {
 public:
  // `rounds`: the length of each line's per_round (0 for session lines).
  explicit LineBuilder(std::size_t rounds) : rounds_(rounds) {}

  void add(const RoundDetailResult& r, std::size_t round_index) {
    auto [it, is_new] = index_.try_emplace(r.player_wxid, lines_.size());
    if (is_new) {
      BillPlayer& line = lines_.emplace_back();
      line.player_wxid = r.player_wxid;
      line.player_name = r.player_name;
      line.per_round.assign(rounds_, 0.0);
    }
    BillPlayer& line = lines_[it->second];
    if (!is_new && !r.player_name.empty()) line.player_name = r.player_name;
    line.total_delta += r.delta;
    line.total_bet += r.bet;
    line.total_rake += r.rake;
    line.total_haul += r.haul_water;
    if (round_index < rounds_) line.per_round[round_index] += r.delta;
  }

  // Every player with a result in the scope, stake or not, in the order of
  // his first result.
  const std::vector<BillPlayer>& all() const { return lines_; }

  // The lines of players who staked something, with their balances, highest
  // result first; equal results keep the order of the first result.
  std::vector<BillPlayer> finish(const std::unordered_map<std::string, double>& balances) && {
    std::vector<BillPlayer> out;
    out.reserve(lines_.size());
    for (auto& line : lines_) {
      if (!(line.total_bet > kNoStake)) continue;
      auto it = balances.find(line.player_wxid);
      line.balance = it != balances.end() ? it->second : 0.0;
      out.push_back(std::move(line));
    }
    // A NaN result (from figures beyond the range of a double) sorts last, so
    // the order stays a strict weak one.
    std::stable_sort(out.begin(), out.end(), [](const BillPlayer& a, const BillPlayer& b) {
      if (std::isnan(a.total_delta) || std::isnan(b.total_delta)) {
        return !std::isnan(a.total_delta) && std::isnan(b.total_delta);
      }
      return a.total_delta > b.total_delta;
    });
    return out;
  }

 private:
  std::size_t rounds_;
  std::vector<BillPlayer> lines_;
  std::unordered_map<std::string, std::size_t> index_;  // player id -> position in lines_
};

// The four sums of a scope, added over its lines in their order.
template <class Scope>
void add_totals(Scope& scope, const std::vector<BillPlayer>& players) {
  for (const auto& p : players) {
    scope.total_bet += p.total_bet;
    scope.total_rake += p.total_rake;
    scope.total_delta += p.total_delta;
    scope.total_haul += p.total_haul;
  }
}

struct SessionWork {
  BillSession session;
  LineBuilder lines{0};
};

// The rake and hedge rake of a round without shills: the stored figures,
// with the fallbacks for details that lack them.
double stored_hedge_rake(const StoredRoundDetails& d, double rake_rate) {
  if (d.hedge_rake) return *d.hedge_rake;
  double first = d.dan_total;
  double second = d.shuang_total;
  if (std::fabs(first) < kUnsetSides && std::fabs(second) < kUnsetSides) {
    for (const auto& r : d.results) {
      if (r.direction == kDirOdd || r.direction == kDirSmall) {
        first += r.bet;
      } else if (r.direction == kDirEven || r.direction == kDirBig) {
        second += r.bet;
      }
    }
  }
  return hedge_rake_of_pair(first, second, rake_rate);
}

bool has_shill(const StoredRoundDetails& d, const PlayerIdSet& shills) {
  if (shills.empty()) return false;
  return std::any_of(d.results.begin(), d.results.end(),
                     [&](const RoundDetailResult& r) { return r.has_wxid && shills.contains(r.player_wxid); });
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BillRound& r) {
  j = nlohmann::ordered_json{
      {"issue", r.issue},
      {"win_direction", r.win_direction},
      {"code", r.code},
      {"session_no", r.session_no},
      {"display_issue", r.display_issue},
  };
}

void to_json(nlohmann::ordered_json& j, const BillPlayer& p) {
  j = nlohmann::ordered_json{
      {"player_wxid", p.player_wxid},
      {"player_name", one_line_name(p.player_name)},
      {"total_delta", p.total_delta},
      {"per_round", p.per_round},
      {"total_bet", p.total_bet},
      {"total_rake", p.total_rake},
      {"total_haul", p.total_haul},
      {"balance", p.balance},
  };
}

void to_json(nlohmann::ordered_json& j, const BillSession& s) {
  j = nlohmann::ordered_json{
      {"session_no", s.session_no},
      {"rounds", s.rounds},
      {"players", s.players},
      {"total_bet", s.total_bet},
      {"total_rake", s.total_rake},
      {"total_haul", s.total_haul},
      {"total_delta", s.total_delta},
  };
}

void to_json(nlohmann::ordered_json& j, const BillSummary& b) {
  j = nlohmann::ordered_json{
      {"room_wxid", b.room_wxid},
      {"room_name", b.room_name},
      {"start_time", b.start_time},
      {"end_time", b.end_time},
      {"rounds", b.rounds},
      {"players", b.players},
      {"per_round_rake", b.per_round_rake},
      {"total_bet", b.total_bet},
      {"total_rake", b.total_rake},
      {"total_delta", b.total_delta},
      {"total_hedge_rake", b.total_hedge_rake},
      {"total_haul", b.total_haul},
      {"sessions", b.sessions},
  };
}

namespace store {

// The configuration, the shill set and the balances are read through their
// own operations, each under its own hold, since the mutex is not
// re-entrant; the room name and the rounds are read under one hold, and the
// rounds' details are worked through after it. The bill is therefore no
// single snapshot: a balance may already show a round that the bill lists
// not yet.
Result<BillSummary> bill_summary(Database& db, std::string_view room_wxid, std::optional<std::int64_t> since,
                                 std::optional<std::int64_t> until) {
  const std::string room = trimmed(room_wxid);

  auto config = get_game_config(db, room);
  if (!config) return std::move(config).error();
  const double rake_rate = config->rake_rate;
  const std::int64_t start = since ? *since : config->bill_start_time;

  // Without the shill set the bill is still worth having: it is computed as
  // if the room had no shills.
  PlayerIdSet shills;
  if (auto read = shill_players(db, room)) shills = std::move(*read);

  auto stored = db.with_lock([&](Locked& l) -> Result<StoredPeriod> {
    StoredPeriod period;
    auto& name = l.prepare(kSelectRoomName);
    name.bind(1, base_room_id(room));
    if (name.executeStep()) period.room_name = name.getColumn(0).getString();

    auto& q = l.prepare(until ? kSelectRoundsBetween : kSelectRoundsFrom);
    q.bind(1, room);
    q.bind(2, start);
    if (until) q.bind(3, *until);
    while (q.executeStep()) {
      StoredRound& r = period.rounds.emplace_back();
      r.round.issue = q.getColumn(0).getInt64();
      r.round.win_direction = q.getColumn(1).getString();
      r.round.code = q.getColumn(2).getString();
      r.detail_json = q.getColumn(3).getString();
      r.round.session_no = q.getColumn(4).getInt64();
      r.round.display_issue = q.getColumn(5).getInt64();
    }
    return period;
  });
  if (!stored) return std::move(stored).error();

  BillSummary bill;
  bill.room_wxid = room;
  bill.room_name = std::move(stored->room_name);
  bill.start_time = start;

  const std::size_t round_count = stored->rounds.size();
  bill.rounds.reserve(round_count);
  bill.per_round_rake.reserve(round_count);
  LineBuilder period_lines(round_count);
  std::map<std::int64_t, SessionWork, std::greater<>> sessions;  // highest number first

  for (std::size_t index = 0; index < round_count; ++index) {
    StoredRound& stored_round = stored->rounds[index];
    const StoredRoundDetails details = read_round_details(stored_round.detail_json);
    stored_round.detail_json = std::string();  // done with it: keep the peak low on long periods

    SessionWork& session = sessions[stored_round.round.session_no];
    session.session.session_no = stored_round.round.session_no;
    session.session.rounds.push_back(stored_round.round);
    bill.rounds.push_back(std::move(stored_round.round));

    auto take = [&](const RoundDetailResult& r) {
      period_lines.add(r, index);
      session.lines.add(r, index);
    };

    double rake = 0;
    double hedge_rake = 0;
    if (!has_shill(details, shills)) {
      rake = details.total_rake;
      hedge_rake = stored_hedge_rake(details, rake_rate);
      for (const auto& r : details.results) {
        if (r.has_wxid && !r.player_wxid.empty()) take(r);
      }
    } else {
      // The stored round figures include the shills: rebuild them from the
      // other results.
      PairTotals pairs;
      for (const auto& r : details.results) {
        if (!r.has_wxid || r.player_wxid.empty() || shills.contains(r.player_wxid)) continue;
        take(r);
        rake += r.rake;
        pairs.add(r.direction, r.bet);
      }
      hedge_rake = pairs.hedge_rake(rake_rate);
    }
    bill.per_round_rake.push_back(rake);
    bill.total_hedge_rake += hedge_rake;
  }

  // One read per player, each under its own hold; a player whose balance
  // cannot be read shows 0 rather than failing the bill.
  std::unordered_map<std::string, double> balances;
  balances.reserve(period_lines.all().size());
  for (const auto& line : period_lines.all()) {
    auto score = player_score(db, room, line.player_wxid);
    balances.emplace(line.player_wxid, score ? *score : 0.0);
  }

  bill.players = std::move(period_lines).finish(balances);
  add_totals(bill, bill.players);

  bill.sessions.reserve(sessions.size());
  for (auto& [number, work] : sessions) {
    work.session.players = std::move(work.lines).finish(balances);
    add_totals(work.session, work.session.players);
    bill.sessions.push_back(std::move(work.session));
  }

  bill.end_time = until ? *until : now_ts();
  return bill;
}

}  // namespace store

}  // namespace zelk
