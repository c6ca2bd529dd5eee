#include "handler/rounds/round_tick.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/lottery_draws.h"
#include "db/monitor_rooms.h"
#include "db/rounds.h"
#include "db/settlement.h"
#include "game/round_rules.h"
#include "handler/bot_log.h"
#include "lottery/draw_history.h"
#include "runtime/semaphore.h"
#include "handler/rounds/round_announce.h"
#include "handler/rounds/round_backlog.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_rooms.h"
#include "handler/rounds/round_telling.h"
#include "handler/rounds/round_texts.h"
#include "handler/rounds/round_timing.h"
#include "handler/rounds/game_broadcast.h"
#include "handler/rounds/late_bets.h"
#include "handler/rounds/told_marks.h"
#include "handler/sends/send_paths.h"
#include "runtime/sleeper.h"
#include "util/text.h"

namespace zelk {

namespace {

// How many of a game's newest settled rounds are looked through for the
// round of the draw the run before a restart settled (the newest of them,
// unless corrections were made since).
constexpr std::int64_t kRecentRounds = 5;

// Whether the lottery client has been switched away from the lottery of
// `asked` (the tick's).
bool lottery_switched(const HandlerCtx& ctx, const LotterySource& asked) {
  return ctx.lottery->source().code != asked.code;
}

// The direction word of a draw as it is stored (draw_direction): "" when it
// is no draw (is_drawn_code).
std::string draw_direction_word(const LotteryState& state) {
  if (!is_drawn_code(state.pre_draw_code)) return {};
  return draw_direction(state.first_num);
}

void emit_draw(const App& app, const LotteryState& state) {
  const nlohmann::json payload = {
      {"direction", draw_direction_word(state)},  {"draw_issue", state.draw_issue},
      {"draw_time", state.draw_time},             {"first_num", state.first_num},
      {"pre_draw_code", state.pre_draw_code},     {"pre_draw_issue", state.pre_draw_issue},
  };
  app.emit("lottery:draw", payload);
}

// Whether a bet on the state's next issue would be taken now by the clock of
// the lottery of `source` (draw_takes_bets), and whether its draw time can
// be told at all.
struct NextIssueClock {
  bool takes_bets = false;
  bool time_known = false;
};
NextIssueClock next_issue_clock(const RoundFlow& flow, const LotterySource& source, const GameConfig& config,
                                const LotteryState& state) {
  const std::int64_t s_next = secs_until_draw(state, flow_now_secs(flow), flow.clock->steady_now());
  std::optional<std::int64_t> lead;
  if (config.lock_before_sec > 0) lead = lock_lead_secs(*flow.ctx.db, source, config.lock_before_sec);
  return NextIssueClock{.takes_bets = draw_takes_bets(s_next, lead), .time_known = s_next != kFarFutureSecs};
}

// What each room of the game of `room` heard of the newest draw of `state`
// before a restart (told_before of its marks), read before the tick tells
// anything; nothing for a game that cannot be read now (it is skipped).
HeardBefore heard_before_restart(const RoundFlow& flow, const std::string& room, const LotteryState& state) {
  Database& db = *flow.ctx.db;
  HeardBefore heard;
  auto config = store::get_game_config(db, room);
  if (!config) return heard;
  for (const std::string& game_room : store::game_rooms(db, room)) {
    heard.emplace(game_room, told_before(read_told_marks(db, game_room), state.pre_draw_issue));
  }
  return heard;
}

// The round of `issue` that the game of `room` settled before a restart, as
// the store keeps it; none when it has none (the round had no bets).
std::optional<SettledRound> round_settled_before(Database& db, const std::string& room, std::int64_t issue) {
  auto rounds = store::list_rounds(db, room, kRecentRounds);
  if (!rounds) return std::nullopt;
  for (GameRound& round : *rounds) {
    if (round.round_no == issue) return stored_settled_round(std::move(round));
  }
  return std::nullopt;
}

// The opening (kBettingOpens) of `issue` to one game room, marked told once the client
// answered it, and the pause of a broadcast.
boost::asio::awaitable<void> opening_then_mark(HandlerCtx ctx, std::shared_ptr<ToldMarkWriter> told,
                                               std::string game_room, std::int64_t issue,
                                               std::shared_ptr<Sleeper> sleeper) {
  // Told meanwhile by a telling job queued before this one.
  if (told->marks_of(*ctx.db, game_room).opening >= issue) co_return;
  auto send = try_room_text(ctx, game_room, std::string(kBettingOpens));
  const SendTry tried = co_await std::move(send);
  if (tried.fate == SendTry::Fate::kSent) told->mark(*ctx.db, ctx.app, game_room, ToldPart::kOpening, issue);
  co_await sleeper->sleep_for(kBroadcastPause);
}

// The opening of `issue` to every room of the game of `room` that did not
// hear it before.
boost::asio::awaitable<void> tell_opening(RoundFlow flow, std::string room, std::int64_t issue,
                                          HeardBefore heard) {
  const HandlerCtx& ctx = flow.ctx;
  for (const std::string& game_room : store::game_rooms(*ctx.db, room)) {
    const auto told = heard.find(game_room);
    if (told != heard.end() && told->second.opening) continue;
    auto queued = queue_send(
        flow, game_room,
        [ctx, told = flow.told, game_room, issue, sleeper = flow.sleeper]() {
          return opening_then_mark(ctx, told, game_room, issue, sleeper);
        },
        SendTag{SendKind::kOpening, issue, {}});
    co_await std::move(queued);
  }
}

// The round settled with the bets that came after its draw given back, and
// those told; a failure gives nothing back.
Result<RoundSettlement> settle_pending(const HandlerCtx& ctx, const std::string& room, const PendingSettlement& p) {
  auto settled =
      store::settle_drawn_round(*ctx.db, room, p.issue, p.number, p.code, p.draw_time, p.sum_mode, p.drawn);
  if (!settled) return std::move(settled).error();
  tell_voided_bets(ctx, room, settled->voided);
  return std::move(settled->round);
}

// The "error" line of a settlement the store refused, naming the room and
// the store's file.
void log_failed_settlement(const HandlerCtx& ctx, const std::string& room, const PendingSettlement& p,
                           const Error& why) {
  emit_bot_log(ctx.app, "error",
               fmt::format("[{}] 第{}期结算失败，稍后重试: 数据库 {}: {}", log_room_name(p.room_name, room), p.issue,
                           ctx.db->file().string(), why.full()));
}

// The settlements earlier ticks could not store, tried again in the order
// of their rooms; one that settles is announced as any settled round, one
// the store still refuses waits for the next tick without a line, one that
// finds nothing open (settled meanwhile by a catch-up) is let go.
boost::asio::awaitable<void> retry_failed_settlements(RoundFlow flow, FailedSettlements& failed) {
  const HandlerCtx& ctx = flow.ctx;
  for (auto it = failed.rooms.begin(); it != failed.rooms.end();) {
    const std::string room = it->first;
    const PendingSettlement pending = it->second;
    auto settled = settle_pending(ctx, room, pending);
    if (!settled) {
      ++it;
      continue;
    }
    it = failed.rooms.erase(it);
    if (!*settled) continue;
    emit_bot_log(ctx.app, "ok", fmt::format("[{}] 第{}期结算完成", log_room_name(pending.room_name, room), pending.issue));
    auto announcing = announce_settled_round(flow, room, std::move(**settled), pending.sum_mode);
    co_await std::move(announcing);
    ctx.app.emit("data:changed", nlohmann::json::object());
  }
}

// Every room of the game of `room` to `issue` in one write: unlocked, or
// locked from now when `shut` (its time cannot be told).
void open_game_issue(const RoundFlow& flow, const std::string& room, std::int64_t issue, bool shut) {
  std::optional<std::chrono::steady_clock::time_point> shut_at;
  if (shut) shut_at = flow.clock->steady_now();
  auto opened = store::open_issue(*flow.ctx.db, store::game_rooms(*flow.ctx.db, room), issue, shut_at,
                                  flow.between_opening_writes);
  if (!opened) {
    if (auto report = flow.ctx.db->fault_report(opened.error())) emit_bot_log(flow.ctx.app, "error", *report);
  }
}

// A game on another issue than the lottery's open one as a tick began.
struct BehindGame {
  MonitorRoom room;
  std::int64_t issue = 0;  // its issue then
};

// The games of `rooms` the tick left on an issue behind the lottery's open
// one without opening it (`opened` did): the lottery was just set or
// switched, so no draw of the new one settled their round. Each is opened
// as a draw opens it, its opening told while the issue takes bets. A game
// that never had an issue waits for a real draw.
boost::asio::awaitable<void> open_games_left_behind(RoundFlow flow, LotterySource source, LotteryState state,
                                                    std::vector<BehindGame> behind) {
  const HandlerCtx& ctx = flow.ctx;
  for (const BehindGame& game : behind) {
    const MonitorRoom& room = game.room;
    auto config = store::get_game_config(*ctx.db, room.room_wxid);
    if (!config || config->kind() == GameKind::kDice || !config->enabled) continue;
    if (game.issue <= 0 && !is_drawn_code(state.pre_draw_code)) continue;
    const NextIssueClock next = next_issue_clock(flow, source, *config, state);
    open_game_issue(flow, room.room_wxid, state.draw_issue, !next.time_known);
    if (!next.time_known || !next.takes_bets) continue;
    auto opening = tell_opening(flow, room.room_wxid, state.draw_issue, HeardBefore{});
    co_await std::move(opening);
  }
}

// One room of a tick that has a draw or a placeholder newer than the
// cursor: its round of the draw and its announcement, and the opening of
// the next issue in every room of its game, as plan_room_tick decides. After
// a restart what the run before told of the draw is left out, and a round it
// settled is told from the store. Answers whether it opened the next issue.
boost::asio::awaitable<bool> run_room(RoundFlow flow, LotterySource source, MonitorRoom room, LotteryState state,
                                      std::int64_t cursor, HeardBefore heard, FailedSettlements* failed) {
  const HandlerCtx& ctx = flow.ctx;
  auto config = store::get_game_config(*ctx.db, room.room_wxid);
  // Skipped this time; the next draw finds the room again.
  if (!config || config->kind() == GameKind::kDice) co_return false;
  const bool resumed = cursor == 0;
  const NextIssueClock next = next_issue_clock(flow, source, *config, state);
  const RoomTickPlan plan = plan_room_tick(RoomTickFacts{.room_issue = config->current_issue,
                                                         .room_locked = config->betting_locked,
                                                         .newest = state.pre_draw_issue,
                                                         .next = state.draw_issue,
                                                         .drawn = is_drawn_code(state.pre_draw_code),
                                                         .unsettled = state.pre_draw_issue > cursor,
                                                         .resumed = resumed,
                                                         .game_on = config->enabled,
                                                         .next_takes_bets = next.takes_bets,
                                                         .next_time_known = next.time_known});

  if (plan.settle) {
    // A draw that came early must not settle the bets sent after it.
    const PendingSettlement pending{.room_name = room.room_name,
                                    .issue = state.pre_draw_issue,
                                    .number = judge_source_draw(state.pre_draw_code, state.first_num,
                                                                state.sum_num, draw_mode(config->sum_mode))
                                                  .number,
                                    .code = state.pre_draw_code,
                                    .draw_time = state.pre_draw_time,
                                    .sum_mode = config->sum_mode,
                                    .drawn = drawn_at(state)};
    auto settled = settle_pending(ctx, room.room_wxid, pending);
    if (!settled) {
      log_failed_settlement(ctx, room.room_wxid, pending, settled.error());
      if (failed) failed->rooms.insert_or_assign(room.room_wxid, pending);
    } else if (*settled) {
      auto announcing = announce_settled_round(flow, room.room_wxid, std::move(**settled), config->sum_mode);
      co_await std::move(announcing);
    } else if (plan.tell_draw) {
      std::optional<SettledRound> before;
      if (resumed) before = round_settled_before(*ctx.db, room.room_wxid, state.pre_draw_issue);
      if (before) {
        auto announcing =
            announce_settled_round(flow, room.room_wxid, std::move(*before), config->sum_mode, heard);
        co_await std::move(announcing);
      } else {
        auto announcing = announce_draw(flow, room.room_wxid, state, config->sum_mode, heard);
        co_await std::move(announcing);
      }
    }
  }

  if (plan.open_next) {
    // Whatever the outcome of the settlement: the lock belonged to the issue
    // left behind. An opening that cannot be written now leaves the room on
    // the issue before, which the next tick opens; meanwhile the bet
    // handler's clock test refuses bets on an issue that has been drawn.
    open_game_issue(flow, room.room_wxid, state.draw_issue, plan.shut_next);
  }
  if (plan.tell_opening) {
    auto opening = tell_opening(flow, room.room_wxid, state.draw_issue, std::move(heard));
    co_await std::move(opening);
  }
  co_return plan.open_next;
}

}  // namespace

RoomTickPlan plan_room_tick(const RoomTickFacts& f) {
  RoomTickPlan plan;
  if (!f.unsettled || f.newest <= 0) return plan;
  const bool on_next = f.room_issue == f.next;
  if (f.drawn) {
    plan.settle = f.game_on;
    plan.tell_draw = plan.settle;
    plan.open_next = !on_next;
  } else {
    // A game that never had an issue waits for a real draw to open.
    plan.open_next = f.room_issue > 0 && f.room_issue <= f.newest;
  }
  plan.shut_next = plan.open_next && !f.next_time_known;
  // After a restart the run before may have opened the next issue without
  // having told it yet; one it locked (shut, or by hand) stays as it is.
  const bool untold_opening = f.resumed && on_next && !f.room_locked;
  plan.tell_opening = (plan.open_next || untold_opening) && f.game_on && f.next_takes_bets;
  return plan;
}

boost::asio::awaitable<std::int64_t> lottery_round_tick(RoundFlow flow, LotterySource source, LotteryState state,
                                                        std::int64_t settled_cursor,
                                                        std::shared_ptr<FailedSettlements> failed) {
  const HandlerCtx& ctx = flow.ctx;
  // Switched to another lottery since the draw was asked for: nothing of the
  // one left behind is stored, told or settled; the loop's next turn asks
  // the new one.
  if (lottery_switched(ctx, source)) co_return settled_cursor;
  // A code that is not all numbers (blank, "-,-,-") is no draw: nothing to
  // store or settle, the cursor stays.
  const bool drawn = is_drawn_code(state.pre_draw_code);
  if (state.pre_draw_issue > 0 && drawn) {
    // Already stored (the loop hands the same draw in until the next one),
    // or not storable now: the next tick and the backfill offer it again; a
    // store that fails is told once a stretch.
    auto stored = store::insert_draw(*ctx.db, source.code, state.pre_draw_issue, state.pre_draw_code,
                                     state.first_num, state.sum_num, draw_direction_word(state), state.pre_draw_time);
    if (!stored) {
      if (auto report = ctx.db->fault_report(stored.error())) emit_bot_log(ctx.app, "error", *report);
    }
  }
  emit_draw(ctx.app, state);

  const std::vector<MonitorRoom> rooms = round_flow_rooms(*ctx.db);
  // The games behind the lottery's open issue as the tick begins: those it
  // does not open below are opened at its end.
  // A game ahead of it counts only on a change of lottery, whose numbering
  // may run behind the old one's.
  const bool switching = flow.lottery_of_rounds && flow.lottery_of_rounds->code != 0 &&
                         flow.lottery_of_rounds->code != source.code;
  std::vector<BehindGame> behind;
  if (state.draw_issue > 0) {
    for (const MonitorRoom& room : rooms) {
      auto config = store::get_game_config(*ctx.db, room.room_wxid);
      if (config && config->enabled &&
          (config->current_issue < state.draw_issue || (switching && config->current_issue != state.draw_issue))) {
        behind.push_back(BehindGame{room, config->current_issue});
      }
    }
  }
  if (flow.lottery_of_rounds) {
    if (flow.lottery_of_rounds->code != 0 && flow.lottery_of_rounds->code != source.code) {
      auto leaving = leave_old_lottery(flow, rooms, state.draw_issue);
      co_await std::move(leaving);
    }
    flow.lottery_of_rounds->code = source.code;
  }
  std::int64_t cursor = settled_cursor;
  const bool unsettled = state.pre_draw_issue > 0 && state.pre_draw_issue > settled_cursor;
  const bool settling_draw = drawn && unsettled;
  // The first tick after a start: what the run before told of this draw,
  // read before the catch-up below tells anything.
  std::map<std::string, HeardBefore, std::less<>> heard;
  if (unsettled && settled_cursor == 0) {
    for (const MonitorRoom& room : rooms) heard.emplace(room.room_wxid, heard_before_restart(flow, room.room_wxid, state));
  }
  flow.told->retry_failed(*ctx.db, ctx.app);
  const bool start = unsettled && settled_cursor == 0;
  if (!start) {
    auto telling = tell_once_reachable(flow);
    co_await std::move(telling);
  }
  if (settling_draw) {
    auto catching_up = settle_missed_rounds(flow, source, rooms, state.pre_draw_issue);
    co_await std::move(catching_up);
  }
  // From here on the rooms' issue and lock change: the round clock waits
  // (the catch-up above may wait on the lottery site, so it runs before).
  std::optional<Permit> step;
  if (flow.steps) step = co_await flow.steps->acquire();
  bool opened = false;
  if (failed && !failed->rooms.empty()) {
    auto retrying = retry_failed_settlements(flow, *failed);
    co_await std::move(retrying);
  }
  if (unsettled) {
    for (const MonitorRoom& room : rooms) {
      const auto before = heard.find(room.room_wxid);
      auto running = run_room(flow, source, room, state, settled_cursor,
                              before == heard.end() ? HeardBefore{} : before->second, failed.get());
      const bool opened_here = co_await std::move(running);
      if (opened_here) {
        std::erase_if(behind, [&](const BehindGame& g) { return g.room.room_wxid == room.room_wxid; });
      }
      opened = opened_here || opened;
    }
  }
  if (!behind.empty() && !lottery_switched(ctx, source)) {
    auto opening = open_games_left_behind(flow, source, state, behind);
    co_await std::move(opening);
    opened = true;
  }
  if (start) {
    // Whatever the run before left untold, behind what this tick told.
    auto telling = queue_untold_everywhere(flow);
    co_await std::move(telling);
    if (flow.telling) flow.telling->reachable_again(can_send_to_groups(ctx));
  }
  if (settling_draw) cursor = state.pre_draw_issue;
  if (settling_draw || opened) ctx.app.emit("data:changed", nlohmann::json::object());

  // A switch during the settlement: the old lottery's countdown is over.
  if (lottery_switched(ctx, source)) co_return cursor;
  auto timing = run_round_timing(flow, source, state, rooms);
  co_await std::move(timing);
  co_return cursor;
}

RoundTick make_round_tick(RoundFlow flow) {
  return [flow = std::move(flow), failed = std::make_shared<FailedSettlements>()](
             LotterySource source, LotteryState state, std::int64_t cursor) {
    return lottery_round_tick(flow, std::move(source), std::move(state), cursor, failed);
  };
}

}  // namespace zelk
