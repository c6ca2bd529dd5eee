#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

class Database;
struct LotterySource;
struct LotteryState;
struct StoredLockLead;

// The clock arithmetic of a round: how far away a draw is, when the current
// period began, and how long before the draw betting closes.

// What secs_until answers for a time it cannot read (2^62 - 1 s, so far ahead
// that neither a reminder nor a lock ever fires).
inline constexpr std::int64_t kFarFutureSecs = 4611686018427387903;

// Whole seconds from `now` (unix seconds) until the local time `time_text`
// names ("%Y-%m-%d %H:%M:%S", surrounding white space allowed); negative once
// it has passed. A text that does not read, or a local time that a clock
// change skips or repeats, gives kFarFutureSecs.
std::int64_t secs_until(std::string_view time_text, std::int64_t now);
// The same from the system clock.
std::int64_t secs_until(std::string_view time_text);

// Whole seconds from a moment until the draw of `state`'s open issue, as
// secs_until of its draw_time: counted on the monotonic clock from when the
// state was built (LotteryState::built_at, when its server_time was read)
// where `steady_now` is known too, so that a wall clock set or stepped since
// moves no lock and opens no window; else from `now` (unix seconds) on the
// wall clock. kFarFutureSecs as secs_until, and for a state built at a time
// that does not read.
std::int64_t secs_until_draw(const LotteryState& state, std::int64_t now,
                             std::optional<std::chrono::steady_clock::time_point> steady_now);

// Whether an issue whose draw is `s_draw` seconds away (secs_until;
// kFarFutureSecs: its time cannot be told) still takes bets, in a room whose
// betting closes `lead` seconds before the draw (none: the room sets no
// lock). Once the draw time may have come nobody can promise that the
// result is not out, so an issue whose time has passed or cannot be told
// never takes a bet. The one rule of the lock, of the opening and of the bet
// handler's own clock test.
bool draw_takes_bets(std::int64_t s_draw, std::optional<std::int64_t> lead);

// The unix seconds of the local time `time_text` minus `secs`: the start of a
// period of `secs` that ends then. None when `secs` is 0 or less, or the text
// does not name exactly one instant (as for secs_until).
std::optional<std::int64_t> secs_between(std::string_view time_text, std::int64_t secs);

// Seconds before the draw at which betting closes for lottery `code`, whose
// source adds `extra`, in a room whose own lead is `base`: the stored
// "lock_sec_{code}" when it reads as an integer within its range, else
// unset_lock_lead_secs (the fixed lead of one lottery, `base` plus `extra`
// for any other; never below 0). The one rule for a lead: the round flow
// locks by it and the page shows it.
std::int64_t lock_lead_secs(Database& db, std::int64_t code, std::int64_t extra, std::int64_t base);
// The same for the lottery of `source` (the round flow's: the source its
// tick was asked with, never a fresh look at the client, which may have been
// switched to another lottery since).
std::int64_t lock_lead_secs(Database& db, const LotterySource& source, std::int64_t base);

// The operator's line of a lead stored out of its range for the lottery of
// `source`, which lock_lead_secs reads as the default it names: once per
// value found (store::take_lock_lead_report); none otherwise.
std::optional<std::string> stored_lock_lead_report(Database& db, const LotterySource& source, std::int64_t base);

// The same two from a lead read once (store::read_lottery_lock_lead), for a
// flow that reads it with the rooms it counts down rather than room by room.
std::int64_t lock_lead_secs(const StoredLockLead& stored, const LotterySource& source, std::int64_t base);
std::optional<std::string> stored_lock_lead_report(const StoredLockLead& stored, const LotterySource& source,
                                                   std::int64_t base);

}  // namespace zelk
