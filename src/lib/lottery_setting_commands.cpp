#include "lib/lottery_setting_commands.h"


#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/settings.h"
#include "handler/rounds/round_timing.h"
#include "platform/app.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr std::int64_t kDefaultDrawLimit = 120;
constexpr std::int64_t kSecsPerHour = 3600;
constexpr std::int64_t kSecsPerMinute = 60;

// What the operator is told after a save: the token's account and how long
// it still holds, when its payload says so.
std::string token_saved_text(const LotteryClient& lottery) {
  const auto payload = jwt_payload(lottery);
  if (!payload || payload->second < 1) return "Token 已保存（无法解析到期时间）";
  const auto& [account, expiry] = *payload;
  const std::int64_t left = expiry - now_ts();
  if (left <= 0) return fmt::format("Token 已保存，但**已过期**（账号 {}）", account);
  return fmt::format("Token 已保存（账号 {}，还剩 {} 小时 {} 分）", account, left / kSecsPerHour,
                     left % kSecsPerHour / kSecsPerMinute);
}

}  // namespace

Result<std::string> get_lottery_url(Database& db) { return store::lottery_url(db); }

Result<std::string> get_lottery_token(Database& db) { return store::lottery_token(db); }

Result<std::string> set_lottery_token(const App& app, Database& db, LotteryClient& lottery, std::string token) {
  auto stored = store::set_lottery_token(db, normalize_lottery_token(token));
  if (!stored) return stored.error();
  lottery.set_token(token);  // normalised the same way, so the client holds what was stored
  std::string text = token_saved_text(lottery);
  emit_log(app, "ok", text);
  return ok_text(std::move(text));
}

Result<std::int64_t> get_lottery_lock_sec(Database& db, LotteryClient& lottery, std::int64_t code,
                                          std::optional<std::string> room_wxid) {
  const LotterySource source = lottery.source();
  // The extra belongs to the source: another lottery's code gets none.
  const std::int64_t extra = source.code == code ? source.lock_extra_secs : 0;
  std::int64_t base = kDefaultLockLeadSecs;
  if (room_wxid && !trim(*room_wxid).empty()) {
    // Unreadable: a new room's lead, as the page shows a new room's figures.
    if (auto config = store::get_game_config(db, *room_wxid)) base = config->lock_before_sec;
  }
  return lock_lead_secs(db, code, extra, base);
}

Result<std::int64_t> set_lottery_lock_sec(const App& app, Database& db, std::int64_t code, std::int64_t secs) {
  auto stored = store::set_lottery_lock_sec(db, code, secs);
  if (!stored) return stored.error();
  emit_log(app, "ok", fmt::format("彩种 {} 封盘提前秒数已设为 {}s", code, secs));
  return secs;
}

Result<LotteryState> get_lottery_state(LotteryClient& lottery) { return lottery.state(); }

Result<std::vector<LotteryDraw>> list_draws(Database& db, LotteryClient& lottery,
                                            std::optional<std::int64_t> limit) {
  const std::int64_t code = lottery.source().code;
  return store::list_draws(db, code, limit.value_or(kDefaultDrawLimit));
}

void to_json(nlohmann::ordered_json& j, const LotteryState& state) { j = lottery_state_json(state); }

}  // namespace zelk
