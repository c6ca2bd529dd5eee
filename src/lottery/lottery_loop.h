#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "game/round_rules.h"
#include "lottery/draw_history.h"
#include "lottery/draw_timing.h"
#include "lottery/issue_trust.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"

namespace zelk {

class Clock;
class Database;
class Sleeper;
struct GameConfig;

// The round flow's turn: the source the loop asked (the draws, the lock
// leads and the stored draws belong to its lottery, whatever the current
// source has become since), the state the loop just published of it and the
// newest issue settled so far; answers the cursor after the turn. It must
// not fail: anything that escapes it is logged by the loop, which keeps the
// cursor it had. Called with arguments by value; the function object itself
// lives as long as the loop.
using RoundTick = std::function<boost::asio::awaitable<std::int64_t>(LotterySource source, LotteryState state,
                                                                     std::int64_t cursor)>;

// The largest lock lead of the active rooms for the lottery of `source`
// (see max_lock_lead_secs below).
using MaxLockLead = std::function<std::int64_t(const LotterySource& source)>;

// What the lottery loop needs of the rest of the program. All handles are
// shared; the loop keeps its own copy for its whole life.
struct LotteryLoopDeps {
  App app;  // "bot:log" lines, "data:changed"; runs the loop's task
  std::shared_ptr<Database> db{};
  std::shared_ptr<LotteryClient> lottery{};
  std::shared_ptr<Sleeper> sleeper{};
  std::shared_ptr<Clock> clock{};
  RoundTick tick{};             // empty: no round flow (nothing is called)
  MaxLockLead max_lock_lead{};  // empty: kDefaultLockLeadSecs (the lead a room takes when it sets none)
};

// A site's history renumbered as a whole: our issue `from` (the anchor when
// it happened) is `by` higher on the site from then on.
struct Renumbering {
  std::int64_t from = 0;
  std::int64_t by = 0;

  friend bool operator==(const Renumbering&, const Renumbering&) = default;
};

// A moment on both of our clocks.
struct TurnStamp {
  std::chrono::system_clock::time_point wall{};
  std::chrono::steady_clock::time_point steady{};

  friend bool operator==(const TurnStamp&, const TurnStamp&) = default;
};

// What the loop remembers from one turn to the next.
struct LotteryLoopMemory {
  std::int64_t settled_cursor = 0;  // the newest issue the round flow settled
  std::uint32_t last_code = 0;      // the lottery the cursor belongs to
  // The newest draw believed so far (none: the store's newest is asked).
  std::optional<DrawAnchor> anchor{};
  // The site's clock as its answers showed it (none: ours, in our zone).
  std::optional<SiteClock> site_clock{};
  // When the answers of the turn before came (none before the first): what
  // tells a step of our wall clock, and a draw seen coming out.
  std::optional<TurnStamp> turn_at{};
  // The story the answers keep telling against the anchor (none while they
  // agree with it).
  std::optional<ToldStory> story{};
  // A renumbering believed whose first new draw the round flow has not had
  // yet: until it has, the rooms' issues are those of our numbering.
  std::optional<Renumbering> renumbered{};
  // The highest issues already told to the operator as not believed by the
  // cadence and as read_draws did not believe their numbers, so that each
  // is told once.
  std::int64_t doubted_up_to = 0;
  std::int64_t misshapen_up_to = 0;
};

// Starts lottery_loop as a task of the application and returns at once. It
// runs until the process ends.
void start_lottery_loop(LotteryLoopDeps deps);

// The task body: a backfill, then turns for ever (each turn's failures are
// logged; nothing ends it).
boost::asio::awaitable<void> lottery_loop(LotteryLoopDeps deps);

struct LotteryTurn {
  LotteryLoopMemory memory;
  std::chrono::seconds wait{0};  // until the next turn
};

// One turn: the spec refresh when due, the history of today (and yesterday
// unless the source ignores the date), the state of the newest draw, the
// change of lottery, the round flow's tick and the wait that follows. An
// answer is not believed blindly: a draw whose numbers cannot be believed
// (read_draws: an issue one answer gives two codes among them) is a
// placeholder of its issue (the site asked again soon while it is the
// newest), an issue or time the lottery's
// cadence or the site's clock does not allow past the newest draw believed
// before (leave_out_unbelievable) is left out, each told once in the log, and
// an answer whose newest issue is behind the settled cursor of the same
// lottery changes nothing (no state, no tick; when today's request failed,
// that failure is what the log says). Draws of issue 0 or less are no draws:
// an answer of only those is an empty one. When kStoryTurns answers in a row tell
// the same story against the anchor and it stands on its own
// (stands_on_its_own), the anchor gives way to it; a history renumbered as a
// whole hands the round flow the first new draw under the issue the rooms
// are open on, and goes on in the site's numbering after it. The next draw's
// time comes from the interval the newest draws show (next_draw_interval)
// and the site's clock as its answers show it (follow_site_clock); while that
// clock does not vouch for it (a guessed zone, a skew carried across a step
// of our wall clock) the state names no next draw time, so that no round
// takes bets on it. When our wall clock moved against the monotonic one
// since the turn before, the site's clock, the anchor and the story are
// carried across the step (told once in the log) before the answer is
// judged. The
// whole turn works with one snapshot of the source, taken after the spec
// refresh, so that the draws, the state, the cursor and the cadence always
// belong to one lottery; a turn whose lottery the operator switched while
// it was asked (or while a change of lottery was backfilled) is dropped:
// nothing of it is published or ticked, and the next turn comes soon.
boost::asio::awaitable<LotteryTurn> lottery_turn(LotteryLoopDeps deps, LotteryLoopMemory memory);

// Stores the draws of today and yesterday (local dates of `now`, unix
// seconds; today alone for a category-5 source, whose form ignores the
// date) under the code of the current source, each with its one reading
// (read_draws), leaving out those without one (no drawn code, or numbers
// not believed) and those the cadence does not allow past the newest stored
// draw; logs each failed date, and
// when something new was stored logs the count and sends "data:changed".
// Never fails. Runs concurrently with anything (the store keeps each draw
// once). Answers the source snapshot it worked with.
boost::asio::awaitable<LotterySource> backfill_recent_draws(App app, std::shared_ptr<Database> db,
                                                            std::shared_ptr<LotteryClient> lottery, std::int64_t now);
// The same against a given source snapshot (both requests and the stored
// code use it).
boost::asio::awaitable<void> backfill_recent_draws(App app, std::shared_ptr<Database> db,
                                                   std::shared_ptr<LotteryClient> lottery, LotterySource source,
                                                   std::int64_t now);

// How the next draw's time is told: the interval between draws and the
// site's clock.
struct DrawClock {
  std::int64_t interval = 0;
  SiteClock site{};
};

// The state of the newest draw of `source`, built at `now` (unix seconds):
// the next draw one `clock.interval` after the newest, on the site's clock,
// written in our own local time; the offset of the site's clock from ours
// in milliseconds (what drawn_at reads the newest draw's moment by); the
// interval used.
LotteryState build_lottery_state(const FetchedDraw& newest, const LotterySource& source, std::int64_t now,
                                 const DrawClock& clock);
// The same with the source's table interval on a site that keeps our zone and clock.
LotteryState build_lottery_state(const FetchedDraw& newest, const LotterySource& source, std::int64_t now);

// The wait before the next turn: 2 s from shortly before the lock until the
// next draw is read, and within 45 s of the draw time; 10 s otherwise and
// when the draw time does not read as exactly one local instant.
std::chrono::seconds poll_interval_secs(std::string_view draw_time, std::int64_t lock_lead, std::int64_t reminder_lead,
                                        std::chrono::system_clock::time_point now);

// The largest lock lead over the monitored rooms whose switch is on and whose
// lottery game has a positive lock_before_sec, each turned into a lead
// by `lock_lead` (the room's lock_before_sec in, the lead in seconds out);
// `lock_lead(kDefaultLockLeadSecs)` when there is none. A failing room list
// counts as no rooms, a room whose configuration cannot be read is skipped.
// Takes the store's mutex once per store call.
std::int64_t max_lock_lead_secs(Database& db, const std::function<std::int64_t(std::int64_t)>& lock_lead);

}  // namespace zelk
