#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"
#include "util/error.h"

namespace zelk {

class Clock;
class Database;
class LotteryClient;

// The clock the lottery source commands take their local dates from: an
// optional shared state; without it, the system clock.
struct LotterySourceClock {
  std::shared_ptr<Clock> clock{};
};

// The lottery source commands, task bodies (see command_kit.h).

// Stores `url` (trimmed) as the setting lottery_url, makes it the lottery
// client's source, sends "data:changed" and the "ok" line with the API base
// and answers the API base; then the new source's recent draws are
// backfilled by a task of their own (backfill_recent_draws), which logs its
// own failures and sends "data:changed" when it stored draws. A blank url
// fails with "网址不能为空"; a failed store answers its message; in both
// cases nothing else changes.
boost::asio::awaitable<Result<std::string>> set_lottery_url(App app, std::shared_ptr<Database> db,
                                                            std::shared_ptr<LotteryClient> lottery, std::string url);

// One history request of today against the current source, reported as
// "✓ {name} 可用：拉到 {n} 期{interval}\n最新 {issue} 期：{code}（第一球 {first} → {dir}）\n开奖时间 {time}".
// Fails with "{name}：{error with its causes}" or "{name}：接口通了但返回 0 期".
// Stores, logs and sends nothing.
boost::asio::awaitable<Result<std::string>> check_lottery_source(App app, std::shared_ptr<LotteryClient> lottery);

}  // namespace zelk
