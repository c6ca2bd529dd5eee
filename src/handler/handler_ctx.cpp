/*
 * Builds the handler context from the states registered with the app, each required one checked in
 * a fixed order, so the first missing one ends the build with its name. The bet clock and the
 * background reply slots are optional.
 */
#include "handler/handler_ctx.h"

#include <string_view>

#include <fmt/format.h>

#include "db/database.h"
#include "handler/intake/background_replies.h"
#include "handler/sends/group_replies.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

// The registered instance of T, or the failure that names it.
template <class T>
Result<std::shared_ptr<T>> required(const App& app, std::string_view name) {
  // A registered state is returned as found; otherwise the error is kNotFound, with the state's
  // name in its message.
  if (auto found = app.try_state<T>()) return found;
  return Error(fmt::format("shared state not registered: {}", name), ErrorKind::kNotFound);
}

}  // namespace

Result<HandlerCtx> HandlerCtx::from_app(const App& app) {
  auto state = required<AppState>(app, "AppState");
  if (!state) return state.error();
  auto db = required<Database>(app, "Database");
  if (!db) return db.error();
  auto wx = required<WxApiClient>(app, "WxApiClient");
  if (!wx) return wx.error();
  auto lottery = required<LotteryClient>(app, "LotteryClient");
  if (!lottery) return lottery.error();
  auto voids = required<VoidStore>(app, "VoidStore");
  if (!voids) return voids.error();
  auto queue = required<MsgQueue>(app, "MsgQueue");
  if (!queue) return queue.error();
  auto seen = required<SeenDeliveries>(app, "SeenDeliveries");
  if (!seen) return seen.error();
  auto replies = required<GroupReplies>(app, "GroupReplies");
  if (!replies) return replies.error();
  std::shared_ptr<Clock> clock;
  // Without a BetClock, clock stays null, which the handlers take as the system clock.
  if (auto bet_clock = app.try_state<BetClock>()) clock = bet_clock->clock;
  // changes starts null, so each page change goes out at once until the intake sets a batch;
  // background is null when BackgroundReplies is not registered, leaving the replies without a
  // bound.
  return HandlerCtx{app,
                    std::move(*state),
                    std::move(*db),
                    std::move(*wx),
                    std::move(*lottery),
                    std::move(*voids),
                    (*queue)->sender(),
                    std::move(*seen),
                    std::move(*replies),
                    std::move(clock),
                    nullptr,
                    app.try_state<BackgroundReplies>()};
}

void push_event(const HandlerCtx& ctx, ChatMessage message) { push_event(ctx.queue, std::move(message)); }

}  // namespace zelk
