#include "db/bets.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bet_figures.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/roles.h"
#include "db/shared_stats.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr const char* kSelectRoundBets =
    "SELECT id, room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, create_time "
    "FROM game_bets WHERE room_wxid=?1 AND round_no=?2 ORDER BY create_time ASC, id ASC";

constexpr const char* kSelectRoundStakes =
    "SELECT player_wxid, amount FROM game_bets WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kDeleteRoundBets = "DELETE FROM game_bets WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kCancelRoundEntries =
    "UPDATE game_bet_entries SET cancelled=1 WHERE room_wxid=?1 AND round_no=?2 AND cancelled=0";

constexpr const char* kRoundSettled = "SELECT 1 FROM game_rounds WHERE room_wxid=?1 AND round_no=?2";
constexpr const char* kInsertEntry =
    "INSERT OR IGNORE INTO game_bet_entries(room_wxid, round_no, player_wxid, player_name, direction, amount, "
    "msg_id, new_msg_id, cancelled, create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)";
// The partial unique indexes serve these only with their own condition
// written out.
constexpr const char* kSelectTakenByMsgId =
    "SELECT round_no, direction, amount FROM game_bet_entries "
    "WHERE room_wxid=?1 AND player_wxid=?2 AND msg_id=?3 AND msg_id<>'' LIMIT 1";
constexpr const char* kSelectTakenByNewMsgId =
    "SELECT round_no, direction, amount FROM game_bet_entries "
    "WHERE room_wxid=?1 AND player_wxid=?2 AND new_msg_id=?3 AND new_msg_id<>'' LIMIT 1";
constexpr const char* kSelectOpenBet =
    "SELECT id, amount, create_time FROM game_bets "
    "WHERE room_wxid=?1 AND round_no=?2 AND player_wxid=?3 AND direction=?4 AND source_room=?5";
constexpr const char* kUpsertOpenBet =
    "INSERT INTO game_bets(room_wxid, round_no, player_wxid, player_name, direction, amount, source_room, "
    "create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(room_wxid, round_no, player_wxid, direction, source_room) DO UPDATE SET "
    "player_name=excluded.player_name, amount=game_bets.amount+excluded.amount, create_time=excluded.create_time "
    "RETURNING id, amount, create_time";

constexpr const char* kSelectIssueAndRake = "SELECT current_issue, rake_rate FROM game_configs WHERE room_wxid=?1";
constexpr const char* kSumLiveBets =
    "SELECT COALESCE(SUM(CASE WHEN b.direction=?3 THEN b.amount ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN b.direction=?4 THEN b.amount ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN b.direction=?5 THEN b.amount ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN b.direction=?6 THEN b.amount ELSE 0 END), 0), COUNT(*) "
    "FROM game_bets b WHERE b.room_wxid=?1 AND b.round_no=?2 AND NOT EXISTS ("
    "SELECT 1 FROM game_players p WHERE p.room_wxid=b.room_wxid AND p.player_wxid=b.player_wxid "
    "AND p.is_shill=1)";

// Whole points, as the chat replies show them.
std::string whole(double v) { return fmt::format("{:.0f}", v); }

// When betting in each room last closed, and on which issue. A rollback
// leaves it: a moment whose lock write was undone is asked only while some
// later write has set the lock again, later than that moment.
struct LockMoments final : ConnectionMemo {
  struct Closed {
    std::int64_t issue = 0;
    BetMoment at{};
  };
  std::map<std::string, Closed, std::less<>> by_room;
};

// When each bet message of the open lottery rounds reached the program, by
// room and round. A rollback leaves it too: an arrival is used only for an
// entry row that is still there, uncancelled, with the same player,
// direction and stake.
struct BetArrivals final : ConnectionMemo {
  struct Arrival {
    std::int64_t entry_id = 0;
    std::string player;
    std::string name;
    std::string direction;
    std::string source;
    double amount = 0;
    BetMoment at{};
  };
  std::map<std::pair<std::string, std::int64_t>, std::vector<Arrival>> by_round;

  // Drops the rounds of `room` before `round`.
  void drop_before(const std::string& room, std::int64_t round) {
    by_round.erase(by_round.lower_bound({room, std::numeric_limits<std::int64_t>::min()}),
                   by_round.lower_bound({room, round}));
  }
};

constexpr const char* kSelectEntry =
    "SELECT player_wxid, direction, amount FROM game_bet_entries "
    "WHERE id=?1 AND room_wxid=?2 AND round_no=?3 AND cancelled=0";
constexpr const char* kCancelEntry = "UPDATE game_bet_entries SET cancelled=1 WHERE id=?1";
constexpr const char* kTakeFromOpenBet =
    "UPDATE game_bets SET amount=amount-?1 WHERE room_wxid=?2 AND round_no=?3 AND player_wxid=?4 AND direction=?5 "
    "AND source_room=?6 RETURNING amount";
constexpr const char* kDeleteOpenBet =
    "DELETE FROM game_bets WHERE room_wxid=?1 AND round_no=?2 AND player_wxid=?3 AND direction=?4 AND source_room=?5";
// What is left of an open bet below this is what floating point left of a
// stake taken out of it: nothing.
constexpr double kEmptyStake = 1e-6;

// A refusal of a bet for `why`, worded `text`.
Error bet_refused(BetRefusal why, std::string text) {
  return Error(std::move(text), ErrorKind::kRefused).with_detail(why);
}

}  // namespace

std::string bet_not_unit_text() { return fmt::format("下注金额须为 {} 的整数倍", bet_unit_text()); }

std::optional<Error> room_bet_refusal(const GameConfig& config, std::int64_t round_no) {
  if (!config.enabled) return bet_refused(BetRefusal::kGameOff, kBetGameOff);
  if (round_no <= 0) return bet_refused(BetRefusal::kNoIssue, kBetNoIssue);
  if (config.betting_locked) return bet_refused(BetRefusal::kClosed, kBetClosed);
  return std::nullopt;
}

bool payout_is_finite(const GameConfig& config, double stake) {
  const double odds = effective_odds(config.odds);
  return std::isfinite(stake) && payable(bet_figures(stake, true, odds, config.rake_rate), odds, config.rake_rate);
}

std::optional<Error> stake_refusal(const GameConfig& config, std::string_view direction, double amount,
                                   bool player_known) {
  if (!is_direction_word(direction)) return bet_refused(BetRefusal::kBadDirection, kBetBadDirection);
  if (!payout_is_finite(config, amount)) return bet_refused(BetRefusal::kBadAmount, kBetBadAmount);
  if (amount <= 0 || !player_known) return bet_refused(BetRefusal::kInvalid, kBetInvalid);
  if (!is_multiple_of_bet_unit(amount)) return bet_refused(BetRefusal::kNotUnit, bet_not_unit_text());
  if (config.bet_min > 0 && amount < config.bet_min) {
    return bet_refused(BetRefusal::kBelowMin,
                       fmt::format("投注 {} 低于最小限额 {}", whole(amount), whole(config.bet_min)));
  }
  if (config.bet_max > 0 && amount > config.bet_max) {
    return bet_refused(BetRefusal::kAboveMax,
                       fmt::format("投注 {} 超过最大限额 {}", whole(amount), whole(config.bet_max)));
  }
  return std::nullopt;
}

std::optional<Error> balance_refusal(double amount, double score) {
  if (amount > score) {
    return bet_refused(BetRefusal::kBalanceTooLow,
                       fmt::format("余额不足：当前 {}，本次需 {}", whole(score), whole(amount)));
  }
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const GameBet& bet) {
  j = nlohmann::ordered_json{
      {"id", bet.id},
      {"room_wxid", bet.room_wxid},
      {"round_no", bet.round_no},
      {"player_wxid", bet.player_wxid},
      {"player_name", one_line_name(bet.player_name)},
      {"direction", bet.direction},
      {"amount", bet.amount},
      {"source_room", bet.source_room},
      {"create_time", bet.create_time},
  };
}

Result<std::vector<GameBet>> round_bets_locked(Locked& locked, std::string_view room_wxid, std::int64_t round_no) {
  const std::string room = trimmed(room_wxid);
  return guarded<std::vector<GameBet>>([&] {
    auto& q = locked.prepare(kSelectRoundBets);
    q.bind(1, room);
    q.bind(2, round_no);
    std::vector<GameBet> bets;
    while (q.executeStep()) {
      // A source room stored as a blob by hand cannot name a room.
      const auto source = q.getColumn(7);
      bets.push_back(GameBet{q.getColumn(0).getInt64(), q.getColumn(1).getString(), q.getColumn(2).getInt64(),
                             q.getColumn(3).getString(), q.getColumn(4).getString(), q.getColumn(5).getString(),
                             q.getColumn(6).getDouble(), source.isText() ? source.getString() : std::string(),
                             q.getColumn(8).getInt64()});
    }
    return bets;
  });
}

Result<std::optional<TakenBetMessage>> taken_bet_message_locked(Locked& locked, const std::string& room,
                                                                const std::string& player, const std::string& msg_id,
                                                                const std::string& new_msg_id) {
  return guarded<std::optional<TakenBetMessage>>([&] {
    std::optional<TakenBetMessage> taken;
    const std::pair<const char*, const std::string*> keys[] = {{kSelectTakenByMsgId, &msg_id},
                                                                {kSelectTakenByNewMsgId, &new_msg_id}};
    for (const auto& [sql, id] : keys) {
      if (id->empty()) continue;
      auto& q = locked.prepare(sql);
      q.bind(1, room);
      q.bind(2, player);
      q.bind(3, *id);
      if (q.executeStep()) taken = TakenBetMessage{q.getColumn(0).getInt64(), q.getColumn(1).getString(),
                                                   q.getColumn(2).getDouble()};
      q.reset();
      if (taken) break;
    }
    return taken;
  });
}

Result<double> refund_round_bets_locked(Locked& locked, std::string_view room_wxid, std::int64_t round_no,
                                        std::int64_t now) {
  const std::string room = trimmed(room_wxid);
  struct Stake {
    std::string player;
    double amount;
  };
  auto stakes = guarded<std::vector<Stake>>([&] {
    auto& q = locked.prepare(kSelectRoundStakes);
    q.bind(1, room);
    q.bind(2, round_no);
    std::vector<Stake> rows;
    while (q.executeStep()) rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getDouble()});
    return rows;
  });
  if (!stakes) return std::move(stakes).error();

  double total = 0;
  for (const Stake& stake : *stakes) {
    // Each row by itself: a player with two rows is refunded (and pushed)
    // twice, always into his row in the game's room. A row deleted since the
    // bet comes back with his shared figures first, so the stake is never
    // refunded into nothing.
    if (auto ensured = ensure_player_locked(locked, room, stake.player, "", "", now); !ensured) {
      return std::move(ensured).error();
    }
    const std::string player = trimmed(stake.player);
    auto refunded = move_player_figures(locked, room, player, FiguresMove::refund(stake.amount), now);
    if (!refunded) return std::move(refunded).error();
    total += stake.amount;
  }

  return guarded<double>([&] {
    auto& del = locked.prepare(kDeleteRoundBets);
    del.bind(1, room);
    del.bind(2, round_no);
    del.exec();
    // The entries stay, so a message of this round that arrives again is
    // still recognised as taken.
    auto& cancel = locked.prepare(kCancelRoundEntries);
    cancel.bind(1, room);
    cancel.bind(2, round_no);
    cancel.exec();
    return total;
  });
}

void note_lock_moment_locked(Locked& locked, std::string_view room_wxid, std::int64_t issue,
                             std::optional<BetMoment> at) {
  auto& moments = locked.memo<LockMoments>().by_room;
  const std::string room = trimmed(room_wxid);
  if (!at) {
    moments.erase(room);
    return;
  }
  moments[room] = LockMoments::Closed{issue, *at};
}

bool lock_refuses_locked(Locked& locked, const GameConfig& config, std::optional<BetMoment> arrived) {
  if (!config.betting_locked) return false;
  if (!arrived) return true;
  const auto& moments = locked.memo<LockMoments>().by_room;
  const auto closed = moments.find(trimmed(config.room_wxid));
  return closed == moments.end() || closed->second.issue != config.current_issue || *arrived >= closed->second.at;
}

Result<std::vector<VoidedStake>> void_bets_arrived_after_locked(Locked& l, std::string_view room_wxid,
                                                                std::int64_t round_no, BetMoment drawn,
                                                                std::int64_t now) {
  const std::string room = trimmed(room_wxid);
  std::vector<BetArrivals::Arrival> late;
  auto& by_round = l.memo<BetArrivals>().by_round;
  if (const auto kept = by_round.find({room, round_no}); kept != by_round.end()) {
    for (const BetArrivals::Arrival& a : kept->second) {
      if (a.at > drawn) late.push_back(a);
    }
  }
  std::stable_sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  std::vector<VoidedStake> out;
  for (const BetArrivals::Arrival& a : late) {
    auto still = guarded<bool>([&] {
      auto& q = l.prepare(kSelectEntry);
      q.bind(1, a.entry_id);
      q.bind(2, room);
      q.bind(3, round_no);
      return q.executeStep() && q.getColumn(0).getString() == a.player && q.getColumn(1).getString() == a.direction &&
             q.getColumn(2).getDouble() == a.amount;
    });
    if (!still) return std::move(still).error();
    if (!*still) continue;  // undone, or given back since
    // Only a stake still open is given back: a round settled already keeps
    // its entries (uncancelled) but no open bet, and its points were paid.
    auto taken = guarded<bool>([&] {
      auto& take = l.prepare(kTakeFromOpenBet);
      take.bind(1, a.amount);
      take.bind(2, room);
      take.bind(3, round_no);
      take.bind(4, a.player);
      take.bind(5, a.direction);
      take.bind(6, a.source);
      if (!take.executeStep()) return false;
      const bool left = take.getColumn(0).getDouble() > kEmptyStake;
      take.reset();
      auto& cancel = l.prepare(kCancelEntry);
      cancel.bind(1, a.entry_id);
      cancel.exec();
      if (left) return true;
      auto& del = l.prepare(kDeleteOpenBet);
      del.bind(1, room);
      del.bind(2, round_no);
      del.bind(3, a.player);
      del.bind(4, a.direction);
      del.bind(5, a.source);
      del.exec();
      return true;
    });
    if (!taken) return std::move(taken).error();
    if (!*taken) continue;
    if (auto ensured = ensure_player_locked(l, room, a.player, "", "", now); !ensured) {
      return std::move(ensured).error();
    }
    if (auto refunded = move_player_figures(l, room, a.player, FiguresMove::refund(a.amount), now); !refunded) {
      return std::move(refunded).error();
    }
    out.push_back(VoidedStake{a.player, a.name, a.direction, a.amount});
  }
  return out;
}

void forget_bet_moments_locked(Locked& l, std::string_view room_wxid, std::int64_t round_no) {
  l.memo<BetArrivals>().drop_before(trimmed(room_wxid), saturating_add(round_no, std::int64_t{1}));
}

namespace {

// A bet as place_bet takes it: its ids and texts trimmed, the source room
// the game's room when none is named.
struct BetRequest {
  std::string room;
  std::string player;
  std::string name;
  std::string msg;
  std::string new_msg;
  std::string source;
  std::string direction;
  double amount = 0;
  std::int64_t round_no = 0;
  std::int64_t now = 0;
};

// Records the bet's message before anything is checked, so that the same
// message delivered again (after a restart, say) is known for what it is:
// taken the first time, whatever the balance or the lock say now. A refusal
// afterwards rolls the record back with everything else. Answers the new
// record's id; none when the message was recorded before. A stake that is
// no number is bound as NULL, which the record's NOT NULL ignores as it
// ignores a repeat: such a bet is refused by the checks instead.
std::optional<std::int64_t> record_bet_message(Locked& l, const BetRequest& r) {
  auto& entry = l.prepare(kInsertEntry);
  entry.bind(1, r.room);
  entry.bind(2, r.round_no);
  entry.bind(3, r.player);
  entry.bind(4, r.name);
  entry.bind(5, r.direction);
  entry.bind(6, r.amount);
  entry.bind(7, r.msg);
  entry.bind(8, r.new_msg);
  entry.bind(9, r.now);
  if (entry.exec() == 0) return std::nullopt;
  return l.conn().getLastInsertRowid();
}

// The bet a message recorded before was taken as: nothing is debited again,
// whatever round is open now, and a bet settled or given back since stays
// so (its row read afresh, or none: id and amount 0).
Result<GameBet> repeated_bet(Locked& l, const BetRequest& r, GameBet bet) {
  auto taken = taken_bet_message_locked(l, r.room, r.player, r.msg, r.new_msg);
  if (!taken) return std::move(taken).error();
  if (*taken) {
    bet.round_no = (*taken)->round_no;
    bet.direction = (*taken)->direction;
  }
  auto& open = l.prepare(kSelectOpenBet);
  open.bind(1, r.room);
  open.bind(2, bet.round_no);
  open.bind(3, r.player);
  open.bind(4, bet.direction);
  open.bind(5, r.source);
  if (open.executeStep()) {
    bet.id = open.getColumn(0).getInt64();
    bet.amount = open.getColumn(1).getDouble();
    bet.create_time = open.getColumn(2).getInt64();
  } else {
    bet.id = 0;
    bet.amount = 0;
  }
  open.reset();
  return bet;
}

// The room's game, once the room and the stake pass their rules: the lock
// as it stood when the bet reached the program (one that came while the bet
// waited for its turn does not void it), and a lottery round settled
// already, which a stake taken afterwards would stay open in for ever (dice
// rooms number their rounds themselves).
Result<GameConfig> bettable_game(Locked& l, const BetRequest& r, std::optional<BetMoment> arrived) {
  auto config = get_game_config_locked(l, r.room);
  if (!config) return std::move(config).error();
  if (config->betting_locked && !lock_refuses_locked(l, *config, arrived)) config->betting_locked = false;
  if (auto refusal = room_bet_refusal(*config, r.round_no)) return std::move(*refusal);
  if (!is_dice_room(r.room)) {
    auto& settled = l.prepare(kRoundSettled);
    settled.bind(1, r.room);
    settled.bind(2, r.round_no);
    if (settled.executeStep()) return bet_refused(BetRefusal::kClosed, kBetClosed);
  }
  if (auto refusal = stake_refusal(*config, r.direction, r.amount, !r.player.empty())) return std::move(*refusal);
  return config;
}

// The figures he bets from, which he shares with his other rows of the
// kind, and his home rooms in `home_room`. A row he lacks is made first and
// takes those figures from them; an existing row already holds them, since
// every change of a shared figure writes all his rows of the kind at once
// (and the start-up equalises a file where they differ), so it is only read
// here.
Result<SharedFigures> bettor_figures(Locked& l, const BetRequest& r, std::string& home_room) {
  auto figures = read_player_figures(l, r.room, r.player, &home_room);
  if (!figures) return std::move(figures).error();
  if (!*figures) {
    if (auto ensured = ensure_player_locked(l, r.room, r.player, r.name, "", r.now); !ensured) {
      return std::move(ensured).error();
    }
    figures = read_player_figures(l, r.room, r.player, &home_room);
    if (!figures) return std::move(figures).error();
    if (!*figures) return no_rows();
  }
  return **figures;
}

// Adds the stake to his open bet of the round in that direction from that
// room, or opens it; `bet` takes the row's id and its merged stake.
Result<void> add_open_stake(Locked& l, const BetRequest& r, GameBet& bet) {
  auto& upsert = l.prepare(kUpsertOpenBet);
  upsert.bind(1, r.room);
  upsert.bind(2, r.round_no);
  upsert.bind(3, r.player);
  upsert.bind(4, r.name);
  upsert.bind(5, r.direction);
  upsert.bind(6, r.amount);
  upsert.bind(7, r.source);
  upsert.bind(8, r.now);
  if (!upsert.executeStep()) return no_rows();
  bet.id = upsert.getColumn(0).getInt64();
  bet.amount = upsert.getColumn(1).getDouble();
  upsert.reset();
  return {};
}

}  // namespace

namespace store {

Result<GameBet> place_bet(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                          std::string_view player_name, std::string_view direction, double amount,
                          std::int64_t round_no, std::string_view msg_id, std::string_view new_msg_id,
                          std::string_view source_room, std::optional<BetMoment> arrived) {
  BetRequest r{.room = trimmed(room_wxid),
               .player = trimmed(player_wxid),
               .name = trimmed(player_name),
               .msg = trimmed(msg_id),
               .new_msg = trimmed(new_msg_id),
               .source = {},
               .direction = std::string(direction),
               .amount = amount,
               .round_no = round_no,
               .now = now_ts()};
  r.source = is_blank(source_room) ? r.room : trimmed(source_room);

  // Checks and writes share one hold and one transaction: a concurrent bet of
  // the same player (from a linked room) or a score change waits until this
  // one has debited, so the balance checked is the balance debited. A
  // refusal rolls back everything, the configuration created on first use
  // included.
  return db.transaction([&](Locked& l) -> Result<GameBet> {
    GameBet bet{0, r.room, round_no, r.player, r.name, r.direction, amount, r.source, r.now};
    const std::optional<std::int64_t> entry = record_bet_message(l, r);
    if (!entry && std::isfinite(amount) && !(r.msg.empty() && r.new_msg.empty())) {
      return repeated_bet(l, r, std::move(bet));
    }
    auto config = bettable_game(l, r, arrived);
    if (!config) return std::move(config).error();
    std::string home_room;
    auto figures = bettor_figures(l, r, home_room);
    if (!figures) return std::move(figures).error();
    if (auto refusal = balance_refusal(amount, figures->score)) return std::move(*refusal);
    if (auto added = add_open_stake(l, r, bet); !added) return std::move(added).error();
    // The row is settled as one stake: the merged stake must be payable too.
    if (!payout_is_finite(*config, bet.amount)) return bet_refused(BetRefusal::kBadAmount, kBetBadAmount);

    // The debit, the push of his shared figures to every row of his of the
    // kind, his name and his home rooms in one statement.
    SharedFigures debited = *figures;
    debited.score -= amount;
    const std::string home = home_rooms_with(home_room, r.source).value_or(home_room);
    if (auto written = write_player_figures(l, r.room, r.player, debited, {r.name, home}, r.now); !written) {
      return std::move(written).error();
    }
    // Dice rooms have no draw the bet could come after.
    if (arrived && !is_dice_room(r.room)) {
      BetArrivals& arrivals = l.memo<BetArrivals>();
      arrivals.drop_before(r.room, saturating_sub(round_no, std::int64_t{1}));
      arrivals.by_round[{r.room, round_no}].push_back(
          BetArrivals::Arrival{entry.value_or(0), r.player, r.name, r.direction, r.source, amount, *arrived});
    }
    return bet;
  });
}

bool lock_refuses(Database& db, const GameConfig& config, std::optional<BetMoment> arrived) {
  if (!config.betting_locked) return false;
  auto refuses = db.with_lock([&](Locked& l) -> Result<bool> { return lock_refuses_locked(l, config, arrived); });
  return !refuses || *refuses;
}

Result<std::vector<VoidedStake>> void_bets_arrived_after(Database& db, std::string_view room_wxid,
                                                         std::int64_t round_no, BetMoment drawn, std::int64_t now) {
  auto voided = db.transaction(
      [&](Locked& l) { return void_bets_arrived_after_locked(l, room_wxid, round_no, drawn, now); });
  if (voided) {
    (void)db.with_lock([&](Locked& l) -> Result<void> {
      forget_bet_moments_locked(l, room_wxid, round_no);
      return {};
    });
  }
  return voided;
}

Result<std::optional<TakenBetMessage>> find_taken_bet_message(Database& db, std::string_view room_wxid,
                                                              std::string_view player_wxid, std::string_view msg_id,
                                                              std::string_view new_msg_id) {
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  const std::string msg = trimmed(msg_id);
  const std::string new_msg = trimmed(new_msg_id);
  if (msg.empty() && new_msg.empty()) return std::optional<TakenBetMessage>();
  return db.with_lock([&](Locked& l) { return taken_bet_message_locked(l, room, player, msg, new_msg); });
}

Result<std::vector<GameBet>> round_bets(Database& db, std::string_view room_wxid, std::int64_t round_no) {
  return db.with_lock([&](Locked& l) { return round_bets_locked(l, room_wxid, round_no); });
}

Result<std::vector<GameBet>> current_round_bets(Database& db, std::string_view room_wxid) {
  return db.with_lock([&](Locked& l) -> Result<std::vector<GameBet>> {
    auto config = get_game_config_locked(l, room_wxid);
    if (!config) return std::move(config).error();
    return round_bets_locked(l, room_wxid, config->current_issue);
  });
}

Result<double> clear_current_bets(Database& db, std::string_view room_wxid) {
  const std::int64_t now = now_ts();
  // Reading the issue under the same hold as the refunds means a round flow
  // that moves the issue meanwhile cannot make this clear the wrong round.
  return db.transaction([&](Locked& l) -> Result<double> {
    auto config = get_game_config_locked(l, room_wxid);
    if (!config) return std::move(config).error();
    return refund_round_bets_locked(l, room_wxid, config->current_issue, now);
  });
}

Result<std::vector<LiveBetSummary>> live_bet_summaries(Database& db) {
  auto rooms = active_game_rooms(db);
  if (!rooms) return std::move(rooms).error();
  return db.with_lock([&](Locked& l) -> Result<std::vector<LiveBetSummary>> {
    std::vector<LiveBetSummary> summaries;
    summaries.reserve(rooms->size());
    auto& config_q = l.prepare(kSelectIssueAndRake);
    auto& sum_q = l.prepare(kSumLiveBets);
    for (const ActiveGameRoom& room : *rooms) {
      const std::string id = trimmed(room.room_wxid);
      config_q.reset();
      config_q.bind(1, id);
      if (!config_q.executeStep()) return no_rows();
      const std::int64_t issue = config_q.getColumn(0).getInt64();
      const double rake_rate = config_q.getColumn(1).getDouble();

      sum_q.reset();
      sum_q.bind(1, id);
      sum_q.bind(2, issue);
      sum_q.bind(3, std::string(kDirOdd));
      sum_q.bind(4, std::string(kDirEven));
      sum_q.bind(5, std::string(kDirBig));
      sum_q.bind(6, std::string(kDirSmall));
      if (!sum_q.executeStep()) return no_rows();
      LiveBetSummary s;
      s.room_wxid = room.room_wxid;
      s.room_name = room.display_name;
      s.mode = mode_of_room(id);
      s.dan_total = sum_q.getColumn(0).getDouble();
      s.shuang_total = sum_q.getColumn(1).getDouble();
      s.big_total = sum_q.getColumn(2).getDouble();
      s.small_total = sum_q.getColumn(3).getDouble();
      s.bet_count = sum_q.getColumn(4).getInt64();
      s.total_bet = s.dan_total + s.shuang_total + s.big_total + s.small_total;
      s.dan_shuang_diff = std::fabs(s.dan_total - s.shuang_total);
      if (rake_rate > 0) {
        s.hedge_rake = hedge_rake_of_pair(s.dan_total, s.shuang_total, rake_rate) +
                       hedge_rake_of_pair(s.big_total, s.small_total, rake_rate);
      }
      summaries.push_back(std::move(s));
    }
    return summaries;
  });
}

}  // namespace store

}  // namespace zelk
