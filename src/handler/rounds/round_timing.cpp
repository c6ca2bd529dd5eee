#include "handler/rounds/round_timing.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "db/database.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "lottery/lottery_client.h"
#include "util/saturating.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

constexpr const char* kDrawTimeFormat = "%Y-%m-%d %H:%M:%S";

std::optional<std::int64_t> local_instant(std::string_view time_text) {
  auto ts = parse_local(trim(time_text), kDrawTimeFormat);
  if (!ts) return std::nullopt;
  return *ts;
}

}  // namespace

std::int64_t secs_until(std::string_view time_text, std::int64_t now) {
  const auto at = local_instant(time_text);
  if (!at) return kFarFutureSecs;
  return saturating_add(*at, -now);
}

std::int64_t secs_until(std::string_view time_text) { return secs_until(time_text, now_ts()); }

bool draw_takes_bets(std::int64_t s_draw, std::optional<std::int64_t> lead) {
  if (s_draw == kFarFutureSecs || s_draw < 0) return false;
  return !lead || s_draw > *lead;
}

std::optional<std::int64_t> secs_between(std::string_view time_text, std::int64_t secs) {
  if (secs <= 0) return std::nullopt;
  const auto at = local_instant(time_text);
  if (!at) return std::nullopt;
  return saturating_add(*at, -secs);
}

std::int64_t lock_lead_secs(Database& db, std::int64_t code, std::int64_t extra, std::int64_t base) {
  return std::max<std::int64_t>(store::lottery_lock_sec(db, code, unset_lock_lead_secs(code, extra, base)), 0);
}

std::int64_t lock_lead_secs(Database& db, const LotterySource& source, std::int64_t base) {
  return lock_lead_secs(db, source.code, source.lock_extra_secs, base);
}

}  // namespace zelk
