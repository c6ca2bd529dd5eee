/*
 * Turns a draw-time text into whole seconds away, either on the wall clock or, when the state
 * records when it was built, on the monotonic clock counted from that moment. It also decides
 * whether an issue still takes bets and picks a lottery's lock lead: the stored value when there
 * is one, else the default. A time that cannot be read becomes kFarFutureSecs, which flows through
 * every caller so that nothing locks or opens on it.
 */
#include "handler/rounds/round_timing.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "db/setting_ranges.h"
#include "lottery/lottery_client.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

constexpr const char* kDrawTimeFormat = "%Y-%m-%d %H:%M:%S";

// Trims surrounding white space and reads the text in local time; none when parse_local refuses
// it.
std::optional<std::int64_t> local_instant(std::string_view time_text) {
  auto ts = parse_local(trim(time_text), kDrawTimeFormat);
  if (!ts) return std::nullopt;
  return *ts;
}

}  // namespace

std::int64_t secs_until(std::string_view time_text, std::int64_t now) {
  const auto at = local_instant(time_text);
  if (!at) return kFarFutureSecs;
  // Saturating, so extreme instants or clocks clamp rather than overflow.
  return saturating_add(*at, -now);
}

std::int64_t secs_until(std::string_view time_text) { return secs_until(time_text, now_ts()); }

std::int64_t secs_until_draw(const LotteryState& state, std::int64_t now,
                             std::optional<std::chrono::steady_clock::time_point> steady_now) {
  // Without the build moment or a monotonic reading, falls back to the wall clock.
  if (!state.built_at || !steady_now) return secs_until(state.draw_time, now);
  const auto built = local_instant(state.server_time);
  if (!built) return kFarFutureSecs;
  // Seconds to the draw as seen at the wall-clock second the state was built.
  const std::int64_t at_build = secs_until(state.draw_time, *built);
  if (at_build == kFarFutureSecs) return kFarFutureSecs;
  // Whole seconds gone, cut as the wall clock's are: built_at is the moment
  // the wall clock read server_time's second.
  const auto gone = std::chrono::floor<std::chrono::seconds>(*steady_now - *state.built_at).count();
  // Example: a draw 30 s after server_time, with 12.7 s gone on the monotonic clock, floors to 12
  // and answers 18.
  return saturating_sub(at_build, gone);
}

bool draw_takes_bets(std::int64_t s_draw, std::optional<std::int64_t> lead) {
  // Negative means the draw time has passed, and kFarFutureSecs means it is unknown; neither takes
  // a bet.
  if (s_draw == kFarFutureSecs || s_draw < 0) return false;
  // Strictly greater: with a lead of 10, a draw 10 s away is already shut and one 11 s away is
  // open.
  return !lead || s_draw > *lead;
}

std::optional<std::int64_t> secs_between(std::string_view time_text, std::int64_t secs) {
  // A non-positive period has no start.
  if (secs <= 0) return std::nullopt;
  const auto at = local_instant(time_text);
  if (!at) return std::nullopt;
  return saturating_add(*at, -secs);
}

std::int64_t lock_lead_secs(Database& db, std::int64_t code, std::int64_t extra, std::int64_t base) {
  // The default, clamped at 0, is what the store answers when the stored lead is missing or out of
  // range.
  return store::lottery_lock_sec(db, code, std::max<std::int64_t>(unset_lock_lead_secs(code, extra, base), 0));
}

std::int64_t lock_lead_secs(Database& db, const LotterySource& source, std::int64_t base) {
  return lock_lead_secs(db, source.code, source.lock_extra_secs, base);
}

std::optional<std::string> stored_lock_lead_report(Database& db, const LotterySource& source, std::int64_t base) {
  return stored_lock_lead_report(store::read_lottery_lock_lead(db, source.code), source, base);
}

std::int64_t lock_lead_secs(const StoredLockLead& stored, const LotterySource& source, std::int64_t base) {
  // A stored lead that was read wins; otherwise this takes the same clamped default as the
  // database overload.
  if (stored.secs) return *stored.secs;
  return std::max<std::int64_t>(unset_lock_lead_secs(source.code, source.lock_extra_secs, base), 0);
}

std::optional<std::string> stored_lock_lead_report(const StoredLockLead& stored, const LotterySource& source,
                                                   std::int64_t base) {
  // Only a value found out of range and still to be told yields a line.
  if (!stored.to_tell) return std::nullopt;
  return fmt::format("封盘提前秒数（lock_sec_{}）存储值 {} 不在 0 到 {} 之间，按默认 {} 秒封盘", source.code,
                     *stored.to_tell, kMaxLockLeadSecs, lock_lead_secs(stored, source, base));
}

}  // namespace zelk
