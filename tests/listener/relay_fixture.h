#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/intake/msg_queue.h"
#include "listener/relay_events.h"
#include "listener/relay_listener.h"
#include "platform/app.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"
#include "state/app_state.h"
#include "support/listener_time.h"
#include "support/recording_app.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

// An application with the states the listener uses, its page events
// recorded and the intake channel's receiving end at hand. The listener's
// context holds those states alone.
class RelayFixture : public ::testing::Test {
 protected:
  RelayFixture() {
    app.manage(state);
    app.manage(wx);
    app.manage(intake.queue);
  }

  HandlerCtx ctx() const { return HandlerCtx{app, state, nullptr, wx, nullptr, nullptr, intake.queue->sender()}; }

  std::vector<ChatMessage> queued() {
    std::vector<ChatMessage> out;
    while (auto e = intake.receiver.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  std::vector<BotStatus> states() const {
    std::vector<BotStatus> out;
    for (const auto& e : rec.events("bot:state")) {
      BotStatus s;
      s.state = e.payload.at("state") == "logged_in" ? BotPhase::kLoggedIn
                : e.payload.at("state") == "listening" ? BotPhase::kListening
                                                       : BotPhase::kIdle;
      s.logged_in_wxid = e.payload.at("logged_in_wxid");
      s.nickname = e.payload.at("nickname");
      s.connected = e.payload.at("connected");
      out.push_back(s);
    }
    return out;
  }

  // Runs the listener of `base` as its own coroutine, on `sleeper` (by
  // default listener_time); `ended` fires when it returns.
  void start_listener(const std::string& base, RelayTimings timings = {}, std::shared_ptr<Sleeper> sleeper = {}) {
    if (!sleeper) sleeper = listener_time;
    boost::asio::co_spawn(
        io,
        [this, base, timings, sleeper]() -> boost::asio::awaitable<void> {
          HandlerCtx c = ctx();  // a named value: see the note on co_await temporaries in the runtime
          co_await relay_event_stream_task(c, base, stop_token, sleeper, timings);
          ended_source.fire();
        },
        boost::asio::detached);
  }

  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  RecordingApp rec{app};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<WxApiClient> wx = std::make_shared<WxApiClient>();
  IntakeChannel intake = make_intake_channel();
  // The listener's pauses; its silence watch lasts until listener_time is
  // told the stream went silent.
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  std::shared_ptr<ListenerTime> listener_time = std::make_shared<ListenerTime>(time, kRelaySilenceLimit);

  std::pair<StopSource, StopToken> stop_pair = make_stop_signal();
  StopSource& stop = stop_pair.first;
  StopToken stop_token = stop_pair.second;
  std::pair<StopSource, StopToken> ended_pair = make_stop_signal();
  StopSource& ended_source = ended_pair.first;
  StopToken ended = ended_pair.second;
};

}  // namespace zelk::testing
