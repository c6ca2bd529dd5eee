#include "handler/handler_ctx.h"

#include "db/database.h"
#include "handler/intake/background_replies.h"
#include "handler/sends/group_replies.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

HandlerCtx HandlerCtx::from_app(const App& app) {
  // Each lookup ends the program, naming the type, when the state is missing.
  auto state = app.state<AppState>();
  auto db = app.state<Database>();
  auto wx = app.state<WxApiClient>();
  auto lottery = app.state<LotteryClient>();
  auto voids = app.state<VoidStore>();
  IntakeSender queue = app.state<MsgQueue>()->sender();
  auto seen = app.state<SeenDeliveries>();
  auto replies = app.state<GroupReplies>();
  std::shared_ptr<Clock> clock;
  if (auto bet_clock = app.try_state<BetClock>()) clock = bet_clock->clock;
  return HandlerCtx{app,
                    std::move(state),
                    std::move(db),
                    std::move(wx),
                    std::move(lottery),
                    std::move(voids),
                    std::move(queue),
                    std::move(seen),
                    std::move(replies),
                    std::move(clock),
                    nullptr,
                    app.try_state<BackgroundReplies>()};
}

void push_event(const HandlerCtx& ctx, ChatMessage message) { push_event(ctx.queue, std::move(message)); }

}  // namespace zelk
