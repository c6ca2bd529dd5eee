#pragma once

// The whole message path for end-to-end tests: the chat client stand-in as a
// real process, the event-stream listener, the intake (dispatcher and shard
// workers running the real handlers), a real store in a temporary folder,
// and every page event recorded. Everything runs on one io_context in the
// test's thread, inside run().
//
//   TEST_F(MyE2e, ...) {
//     run([&]() -> awaitable<void> {
//       co_await start();                                 // logged in, stream up, intake running
//       co_await deliver(group_text("g1", "u1", "Ann", "单100"));
//       co_await until_handled(1);                        // the intake is done with it
//       json replies = co_await until_sent(1);            // what the bot sent, in order
//     });
//   }

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/monitor_rooms.h"
#include "db/score_transfer.h"
#include "handler/handler_ctx.h"
#include "handler/intake/background_replies.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/intake.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "http/http_client.h"
#include "listener/relay_events.h"
#include "listener/relay_listener.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"
#include "runtime/notifier.h"
#include "runtime/sleeper.h"
#include "runtime/stop_signal.h"
#include "state/app_state.h"
#include "support/listener_time.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

class IntakeFixture : public ::testing::Test {
 protected:
  static constexpr const char* kBotId = "bot1";

  IntakeFixture() : IntakeFixture(HttpOptions{WxApiClient::kTimeout}) {}
  // `chat_client`: the options of the program's requests to the stand-in.
  explicit IntakeFixture(HttpOptions chat_client) : wx(std::make_shared<WxApiClient>(chat_client)) {
    auto opened = Database::open(dir / "zelk.db");
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
    auto created = LotteryClient::create();
    if (!created) throw std::runtime_error(created.error().full());
    lottery = std::move(*created);
    app.manage(state);
    app.manage(db);
    app.manage(wx);
    app.manage(lottery);
    app.manage(voids);
    app.manage(intake.queue);
    app.manage(std::make_shared<SeenDeliveries>());
    app.manage(std::make_shared<GroupReplies>());
    app.manage(std::make_shared<BackgroundReplies>());
    wx->set_base_url(kesp.base_url());
  }

  ~IntakeFixture() override {
    stop.fire();
    intake_stop.first.fire();
    // Lets the listener and the intake notice the stop and end.
    io.restart();
    io.poll();
  }

  HandlerCtx ctx() const { return HandlerCtx::from_app(app).value(); }

  // Runs `body` with everything else of the test on the one io_context; a
  // body that hangs fails with the run log so far.
  void run(std::function<boost::asio::awaitable<void>()> body) {
    run_async(io, std::move(body), [this] {
      std::string text = "the run log:\n";
      for (const auto& [level, msg] : rec.logs()) text += "[" + level + "] " + msg + "\n";
      return text;
    });
  }

  // Logs the bot in at the stand-in, starts the listener and the intake and
  // returns once the link is up (the client is connected).
  boost::asio::awaitable<void> start() {
    const nlohmann::json login = {{"uid", kBotId}, {"nick", "Bot"}};
    co_await sim("/_sim/login", login);
    stop = start_relay_listener(ctx(), kesp.base_url(), listener_time);
    HandlerCtx c = ctx();
    start_intake_workers(
        c, std::move(intake.receiver), [this](HandlerCtx hc, ChatMessage message) { return counted(this, hc, message); },
        intake_stop.second);
    std::function<bool()> connected = [this] { return state->snapshot().connected && wx->is_connected(); };
    auto up = rec.until(connected);
    co_await std::move(up);
  }

  // A request to the stand-in's control interface, answered 200 with JSON.
  boost::asio::awaitable<nlohmann::json> sim(std::string path, std::optional<nlohmann::json> body) {
    const std::string url = kesp.base_url() + path;
    Result<HttpResponse> res = Error("not sent");
    if (body) {
      res = co_await http.post(url, body->dump());
    } else {
      res = co_await http.get(url);
    }
    EXPECT_TRUE(res) << path;
    if (!res) co_return nlohmann::json();
    EXPECT_EQ(res->status, 200u) << path << " " << res->body;
    co_return nlohmann::json::parse(res->body, nullptr, false);
  }

  // A stand-in message (see group_text / private_text) delivered on the stream.
  boost::asio::awaitable<void> deliver(nlohmann::json message) {
    const nlohmann::json answer = co_await sim("/_sim/message", message);
    EXPECT_EQ(answer.value("delivered", 0), 1) << "is the listener connected?";
  }

  // A group text as the stand-in takes it; a fresh message id each time, the
  // send time now (the stand-in's clock).
  nlohmann::json group_text(const std::string& group, const std::string& sender, const std::string& nick,
                            const std::string& text, const std::vector<std::string>& at = {}) {
    return {{"scope", "group"}, {"groupId", group}, {"sendUid", sender},     {"sendNick", nick},
            {"text", text},     {"atUids", at},     {"msgId", next_msg_id()}};
  }
  nlohmann::json private_text(const std::string& sender, const std::string& text) {
    return {{"scope", "friend"}, {"sendUid", sender}, {"text", text}, {"msgId", next_msg_id()}};
  }

  // Returns once the intake has handled `n` events in all (counting from start()).
  boost::asio::awaitable<void> until_handled(std::size_t n) {
    while (handled_ < n) co_await handled_changed_.wait();
  }
  std::size_t handled() const { return handled_; }

  // What the bot has sent, in order: {"kind", "scope", "target", "text", "atUid", ...}.
  boost::asio::awaitable<nlohmann::json> sent() {
    nlohmann::json answer = co_await sim("/_sim/sent", std::nullopt);
    co_return answer.value("sent", nlohmann::json::array());
  }
  // The sent list once it holds at least `n` entries. Background sends
  // finish on their own time, so this asks again (without pausing) until
  // they have; run()'s limit ends a test that waits in vain.
  boost::asio::awaitable<nlohmann::json> until_sent(std::size_t n) {
    for (;;) {
      nlohmann::json list = co_await sent();
      if (list.size() >= n) co_return list;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
  }

  // Puts a group on the monitor list, switched on or off.
  void monitor(const std::string& group, bool enabled) {
    MonitorRoom room;
    room.room_wxid = "R:" + group;
    room.room_name = group;
    room.enabled = enabled;
    auto stored = store::upsert_room(*db, room);
    ASSERT_TRUE(stored) << stored.error().full();
  }

  // A monitored group "g1" (room "R:g1") whose game is on, with the lottery
  // answered (issue 5000 drawn, 5001 open and well before its lock) and a
  // player u1 "Ann" holding 1000.
  void open_room_with_ann() {
    constexpr const char* kRoom = "R:g1";
    monitor("g1", true);
    GameConfig config;
    config.room_wxid = kRoom;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    ASSERT_TRUE(store::set_current_issue(*db, kRoom, 5001));
    LotteryState open;
    open.pre_draw_issue = 5000;
    open.draw_issue = 5001;
    open.draw_time = format_local(now_ts() + 90, "%Y-%m-%d %H:%M:%S");
    lottery->set_state(open);
    ASSERT_TRUE(store::adjust_score(*db, kRoom, "u1", "Ann", 1000, "super_admin", "后台", "后台"));
  }

  // The folder outlives the io_context, whose suspended tasks hold the store.
  TempDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().string()};
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  RecordingApp rec{app};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<Database> db;
  std::shared_ptr<WxApiClient> wx = std::make_shared<WxApiClient>();
  std::shared_ptr<LotteryClient> lottery;
  std::shared_ptr<VoidStore> voids = std::make_shared<VoidStore>();
  IntakeChannel intake = make_intake_channel();
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  // The listener's: its pauses on `time`, its silence watch until the test
  // says the stream went silent.
  std::shared_ptr<ListenerTime> listener_time = std::make_shared<ListenerTime>(time, kRelaySilenceLimit);
  KespProcess kesp;
  HttpClient http{HttpOptions{.timeout = testing::kStandInPatience}};
  StopSource stop = make_stop_signal().first;  // the listener's, once started
  std::pair<StopSource, StopToken> intake_stop = make_stop_signal();

 private:
  // Counts an event as handled also when its handling throws (the intake
  // logs that and goes on).
  static boost::asio::awaitable<void> counted(IntakeFixture* self, HandlerCtx c, ChatMessage message) {
    struct Count {
      IntakeFixture* self;
      ~Count() {
        ++self->handled_;
        self->handled_changed_.notify();
      }
    } count{self};
    auto handling = handle_hook_event(std::move(c), std::move(message));
    co_await std::move(handling);
  }

  std::string next_msg_id() { return "e2e-" + std::to_string(++msg_seq_); }

  std::size_t handled_ = 0;  // only touched on the io_context's thread
  Notifier handled_changed_;
  int msg_seq_ = 0;
};

}  // namespace zelk::testing
