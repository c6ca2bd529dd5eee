#include "lib/lottery_source_commands.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "lib/page_events.h"
#include "lottery/draw_history.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "runtime/sleeper.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {

constexpr std::string_view kLotteryUrlKey = "lottery_url";
constexpr std::string_view kNotAnAddress = "开奖网址（url）须是 http:// 或 https:// 开头、带主机名的网址";
constexpr const char* kDateFormat = "%Y-%m-%d";

std::int64_t now_secs(const App& app) {
  std::shared_ptr<Clock> clock;
  if (auto registered = app.try_state<LotterySourceClock>()) clock = registered->clock;
  if (!clock) clock = std::make_shared<RealTime>();
  return std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count();
}

// "YYYY-MM-DD HH:MM:SS" exactly, as seconds of a calendar without a zone.
std::optional<std::int64_t> civil_secs(std::string_view text) {
  constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// "，实测间隔 {} 秒" between the two newest draws; empty when there is only
// one or either time does not read.
std::string interval_text(const std::vector<FetchedDraw>& draws) {
  if (draws.size() < 2) return {};
  const auto newest = civil_secs(draws[0].draw_time);
  const auto before = civil_secs(draws[1].draw_time);
  if (!newest || !before) return {};
  return fmt::format("，实测间隔 {} 秒", std::llabs(*newest - *before));
}

}  // namespace

boost::asio::awaitable<Result<std::string>> set_lottery_url(App app, std::shared_ptr<Database> db,
                                                            std::shared_ptr<LotteryClient> lottery, std::string url) {
  const std::string address = trimmed(url);
  if (address.empty()) co_return Error("网址不能为空");
  // Anything else would be stored and applied, and the draws would stop.
  if (!is_http_address(address)) co_return Error(std::string(kNotAnAddress));
  if (auto stored = store::set_setting(*db, kLotteryUrlKey, address); !stored) {
    co_return Error(stored.error().to_string());
  }
  lottery->set_url(address);
  const std::string api_base = api_base_url(address);
  emit_data_changed(app);
  emit_log(app, "ok", fmt::format("开奖网址已更新，接口基址：{}", api_base));

  // The page is answered now, not after the site: a site that hangs would
  // hold it for the client's whole time-out per request. The backfill of the
  // source just saved follows on its own and tells the page when it stored
  // draws (its "data:changed" makes the page read them).
  const LotterySource source = lottery->source();
  app.spawn("lottery_url_backfill", [app, db, lottery, source, now = now_secs(app)]() {
    return backfill_recent_draws(app, db, lottery, source, now);
  });
  co_return ok_text(api_base);
}

boost::asio::awaitable<Result<std::string>> check_lottery_source(App app, std::shared_ptr<LotteryClient> lottery) {
  // One snapshot, so the name in the report is the name of the source asked.
  const LotterySource source = lottery->source();
  std::string date = format_local(now_secs(app), kDateFormat);
  // A named awaitable: the source is a plain aggregate, kept out of the
  // co_await expression (see the build's coroutine rules).
  auto request = fetch_draw_history(lottery, source, std::move(date));
  auto fetched = co_await std::move(request);
  if (!fetched) co_return Error(fmt::format("{}：{}", source.name, fetched.error().full()));
  const std::vector<FetchedDraw>& draws = *fetched;  // newest issue first
  if (draws.empty()) co_return Error(fmt::format("{}：接口通了但返回 0 期", source.name));

  const FetchedDraw& newest = draws.front();
  co_return ok_text(fmt::format("✓ {} 可用：拉到 {} 期{}\n最新 {} 期：{}（第一球 {} → {}）\n开奖时间 {}", source.name,
                                draws.size(), interval_text(draws), newest.issue, newest.code, newest.first_num,
                                newest.direction, newest.draw_time));
}

}  // namespace zelk
