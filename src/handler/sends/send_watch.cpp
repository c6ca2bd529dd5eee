/*
 * Polls the chat client's send health once per kSendWatchEvery and stores its unanswered-since
 * time in the app state, emitting that state as "bot:state" only when the store reports a change.
 */
#include "handler/sends/send_watch.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "runtime/sleeper.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

using namespace boost::asio::experimental::awaitable_operators;

bool watch_sends_once(const HandlerCtx& ctx, std::chrono::steady_clock::time_point now) {
  // An empty result means the stored time did not change, so nothing is emitted.
  const auto changed = ctx.state->set_sends_unanswered_since(ctx.wx->send_health().unanswered_since(now));
  if (!changed) return false;
  ctx.app.emit("bot:state", changed->to_json());
  return true;
}

boost::asio::awaitable<void> send_watch_task(HandlerCtx ctx, std::shared_ptr<Sleeper> sleeper,
                                             std::shared_ptr<Clock> clock, std::optional<StopToken> stop) {
  for (;;) {
    if (stop && stop->fired()) co_return;
    if (stop) {
      auto raced = co_await (sleeper->sleep_for(kSendWatchEvery) || stop->wait());
      // Index 1 means the stop won the race, so the loop ends without another look.
      if (raced.index() == 1) co_return;
    } else {
      co_await sleeper->sleep_for(kSendWatchEvery);
    }
    watch_sends_once(ctx, clock->steady_now());
  }
}

}  // namespace zelk
