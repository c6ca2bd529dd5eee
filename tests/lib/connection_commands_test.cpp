#include "lib/connection_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "handler/intake/msg_queue.h"
#include "lib/task_command_fixture.h"
#include "listener/listener_guard.h"
#include "listener/relay_launcher.h"
#include "listener/relay_listener.h"
#include "runtime/sleeper.h"
#include "state/app_state.h"
#include "support/listener_time.h"
#include "support/net/fake_http_server.h"
#include "support/net/kesp_process.h"
#include "wxapi/wx_api_client.h"
#include "db/settings.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using namespace std::chrono_literals;

class ConnectionCommands : public testing::TaskCommandTest {
 protected:
  // set_address writes through db(), so the base SetUp has to run first.
  void SetUp() override {
    TaskCommandTest::SetUp();
    app_.manage(guard_);
    app_.manage(wx_);
    app_.manage(intake_.queue);
    app_.manage(std::make_shared<RelayLauncher>());
    // Waits go through listener_time_ on manual time, so a test can check which sleeps were asked
    // for; the 300ms login timeout keeps a login that never answers short.
    app_.manage(std::make_shared<ConnectionTiming>(ConnectionTiming{.sleeper = listener_time_, .login_timeout = 300ms}));
    set_address(kesp_.base_url());
  }

  void TearDown() override {
    // Lets the listeners still running notice their stop and end.
    guard_->stop_all();
    // The io_context has to be restarted after run returns, or poll would do nothing; poll then
    // runs only the handlers that are ready, without blocking.
    io_.restart();
    io_.poll();
  }

  void set_address(const std::string& text) { ASSERT_TRUE(store::set_setting(db(), "orsk_base_url", text)); }

  // Coroutine arguments by value, and no braced lists inside co_await (see
  // the build's coroutine rules): callers pass named values.
  awaitable<json> sim(std::string path, std::optional<json> body) {
    std::string url = kesp_.base_url() + path;
    co_return co_await control(std::move(url), std::move(body));
  }
  awaitable<void> log_in_bot() {
    // The spaces around the nick check that connect trims it: the first test expects "Bot".
    const json account = {{"uid", "bot1"}, {"nick", " Bot "}};
    (void)co_await sim("/_sim/login", account);
  }

  // Returns once `n` listeners have reported their stream up.
  awaitable<void> until_streams(std::size_t n) {
    // The stream-up log is written once per listener, so its count is the number of streams that
    // have come up.
    std::function<bool()> up = [this, n] { return rec_.count_log("ok", "已连接 Marlo 消息流") >= n; };
    co_await rec_.until(up);
  }

  // The payloads of every bot:state event, in the order they were sent.
  std::vector<json> states() const {
    std::vector<json> out;
    for (const auto& e : rec_.events("bot:state")) out.push_back(e.payload);
    return out;
  }

  testing::KespProcess kesp_;
  std::shared_ptr<ListenerGuard> guard_ = std::make_shared<ListenerGuard>();
  std::shared_ptr<WxApiClient> wx_ = std::make_shared<WxApiClient>();
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>();
  // The listeners' silence watch lasts as long as the test.
  std::shared_ptr<testing::ListenerTime> listener_time_ =
      std::make_shared<testing::ListenerTime>(time_, kRelaySilenceLimit);
};

TEST_F(ConnectionCommands, ConnectListensThenShowsTheLoggedInAccount) {
  // White space goes first, then the trailing "/" it hid.
  set_address(" " + kesp_.base_url() + "//\u3000");
  testing::CommandAnswer a;
  run([&]() -> awaitable<void> {
    co_await log_in_bot();
    // The account fields are taken and play no part.
    const json args = {{"account", "acc"}, {"password", "secret-pw"}};
    a = co_await command("connect_orsk", args);
  });
  ASSERT_TRUE(a.ok) << a.error;
  // A successful connect answers null.
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(wx_->base_url(), kesp_.base_url());
  EXPECT_TRUE(wx_->is_connected());
  EXPECT_EQ(guard_->size(), 1u);

  const BotStatus now = state_->snapshot();
  EXPECT_EQ(now.state, BotPhase::kLoggedIn);
  EXPECT_TRUE(now.connected);
  EXPECT_EQ(now.logged_in_wxid, "bot1");
  EXPECT_EQ(now.nickname, "Bot");

  const auto shown = states();
  // The first state shown is listening and not connected, before the login check; the last is
  // logged_in.
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0]["state"], "listening");
  EXPECT_EQ(shown[0]["connected"], false);
  EXPECT_EQ(shown.back()["state"], "logged_in");
  EXPECT_TRUE(rec_.has_log("info", "Marlo 服务：" + kesp_.base_url()));
  EXPECT_TRUE(rec_.has_log("ok", "已连接 Marlo：Bot"));
  // The password must not appear in the text of any event.
  for (const auto& e : rec_.events()) EXPECT_EQ(e.text.find("secret-pw"), std::string::npos) << e.text;
}

TEST_F(ConnectionCommands, AnAccountNotLoggedInStaysListeningAndTheLoginCodeArrivesOnTheStream) {
  state_->set_logged_in("old", "Old", "");
  run([&]() -> awaitable<void> {
    const auto a = co_await command("connect_orsk");
    EXPECT_TRUE(a.ok && a.value == nullptr) << a.error;
    EXPECT_TRUE(rec_.has_log("warn", "已连接 Marlo 服务，等待其扫码登录：Marlo 尚未登录，请扫码登录"));
    const BotStatus now = state_->snapshot();
    EXPECT_EQ(now.state, BotPhase::kListening);
    EXPECT_FALSE(now.connected);
    EXPECT_EQ(now.logged_in_wxid, "old");
    EXPECT_EQ(now.nickname, "Old");

    // kesp:login comes in on the listener's stream, so the stream has to be up before the login is
    // triggered.
    co_await until_streams(1);
    const auto login = co_await command("kesp_login");
    EXPECT_TRUE(login.ok && login.value == nullptr) << login.error;
    std::function<bool()> qr = [this] { return !rec_.events("kesp:login").empty(); };
    co_await rec_.until(qr);
  });
  EXPECT_EQ(rec_.events("kesp:login").front().payload.value("phase", ""), "qr");
}

// A scripted /api/state answer together with the log line, account and phase that connect should
// end in.
struct StateCase {
  const char* answer;  // of GET /api/state
  const char* log_level;
  const char* log;
  const char* wxid;
  const char* nickname;
  BotPhase phase;
};

TEST_F(ConnectionCommands, WhatTheStateAnswerHoldsDecidesTheAccountShown) {
  // In the first case uid " u9 " is trimmed to u9, and the empty nick leaves "Old" as the nickname
  // while the log names the uid.
  const std::vector<StateCase> cases = {
      {R"({"connected":true,"loggedIn":true,"uid":" u9 ","nick":""})", "ok", "已连接 Marlo：u9", "u9", "Old",
       BotPhase::kLoggedIn},
      // A number is no text; with both texts empty the earlier account stays.
      {R"({"connected":true,"loggedIn":true,"uid":123,"nick":""})", "ok", "已连接 Marlo：", "old", "Old",
       BotPhase::kLoggedIn},
      {R"({"connected":false,"loggedIn":true})", "warn",
       "已连接 Marlo 服务，等待其扫码登录：Marlo 会话已过期或未就绪，请重新扫码登录", "old", "Old",
       BotPhase::kListening},
  };
  // Every case starts again from the "old" account and uses its own server, so results cannot
  // carry over between cases.
  for (const StateCase& c : cases) {
    state_->reset();
    state_->set_logged_in("old", "Old", "");
    testing::FakeHttpServer relay(io_.get_executor(), [&c](const testing::FakeRequest& r) {
      if (r.target == "/api/state") return testing::FakeReply{.body = c.answer};
      // Any path other than /api/state is the event stream; holding it open keeps the listener
      // running.
      return testing::FakeReply{.hang = true};  // the event stream: never answered
    });
    set_address(relay.base_url());
    const auto a = run_command("connect_orsk");
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(rec_.has_log(c.log_level, c.log)) << c.answer;
    const BotStatus now = state_->snapshot();
    EXPECT_EQ(now.state, c.phase) << c.answer;
    // connected is true exactly when the phase is logged in.
    EXPECT_EQ(now.connected, c.phase == BotPhase::kLoggedIn) << c.answer;
    EXPECT_EQ(now.logged_in_wxid, c.wxid) << c.answer;
    EXPECT_EQ(now.nickname, c.nickname) << c.answer;
    // Stopping between cases leaves the next case's listener as the only one running.
    guard_->stop_all();
    io_.restart();
    io_.poll();
  }
}

TEST_F(ConnectionCommands, ConnectingAgainStopsTheEarlierListener) {
  run([&]() -> awaitable<void> {
    co_await log_in_bot();
    (void)co_await command("connect_orsk");
    co_await until_streams(1);
    (void)co_await command("connect_orsk");
    co_await until_streams(2);
    // The guard holds only the newest listener.
    EXPECT_EQ(guard_->size(), 1u);
    // Both streams were up; only the second stays. A message reaches one
    // listener once the first has hung up (a listener left running would
    // keep this waiting until the test's limit).
    const json message = {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", "u1"}, {"text", "hi"}};
    // The message is sent again until exactly one listener has it; a second listener still running
    // would keep delivery above one.
    for (;;) {
      const json sent = co_await sim("/_sim/message", message);
      if (sent.value("delivered", -1) == 1) break;
    }
  });
}

TEST_F(ConnectionCommands, StopResetsEverythingWithOrWithoutAListener) {
  state_->set_logged_in("bot1", "Bot", "");
  run([&]() -> awaitable<void> {
    // stop_bot also succeeds when nothing is listening.
    const auto idle = co_await command("stop_bot");
    EXPECT_TRUE(idle.ok && idle.value == nullptr) << idle.error;
    co_await log_in_bot();
    (void)co_await command("connect_orsk");
    EXPECT_TRUE(wx_->is_connected());
    const auto stopped = co_await command("stop_bot");
    EXPECT_TRUE(stopped.ok && stopped.value == nullptr) << stopped.error;
  });
  EXPECT_EQ(guard_->size(), 0u);
  EXPECT_FALSE(wx_->is_connected());
  EXPECT_EQ(wx_->base_url(), kesp_.base_url());
  // Stop puts the snapshot back to the default status, and the last bot:state event it emits
  // carries that same default.
  EXPECT_EQ(state_->snapshot(), BotStatus{});
  EXPECT_EQ(rec_.events("bot:state").back().text, BotStatus{}.to_json().dump());
  // One stop log per call, with or without a listener: two calls give two lines.
  EXPECT_EQ(rec_.count_log("warn", "已停止监听"), 2u);
}

TEST_F(ConnectionCommands, UnreadableSettingsFailBothCommandsAndTouchNothing) {
  // Dropping the settings table makes every settings read fail.
  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    l.exec("DROP TABLE settings");
    return {};
  }));
  // Both commands should answer with exactly the error that load_settings gives.
  const std::string message = store::load_settings(db()).error().to_string();
  for (const char* name : {"connect_orsk", "kesp_login"}) {
    const auto a = run_command(name);
    EXPECT_FALSE(a.ok) << name;
    EXPECT_EQ(a.error, message) << name;
  }
  EXPECT_TRUE(rec_.events().empty());
  EXPECT_EQ(guard_->size(), 0u);
  // The address was never given to the client, so its base URL stays empty.
  EXPECT_EQ(wx_->base_url(), "");
}

// Only an address of our own program (127.0.0.1, localhost) has it
// started; for any other the command asks that address alone.
TEST_F(ConnectionCommands, AnotherAddressStartsNothingOfOurs) {
  // Port 9 on the IPv6 loopback is not one of our own names, so no launch is tried and the request
  // alone fails.
  set_address("http://[::1]:9");  // nothing answers there
  const auto login = run_command("kesp_login");
  EXPECT_FALSE(login.ok);
  EXPECT_EQ(login.error.rfind("触发 Marlo 登录失败：HTTP send", 0), 0u) << login.error;
  EXPECT_TRUE(rec_.events().empty());
  // No sleeps means no wait for a launched program.
  EXPECT_TRUE(time_->sleeps().empty());
}

TEST_F(ConnectionCommands, LoginTakesAnyAnswerButNotNone) {
  run([&]() -> awaitable<void> {
    // A 500 still counts as an answer, so the login succeeds.
    const json refuse = {{"path", "/api/login"}, {"status", 500}};
    (void)co_await sim("/_sim/fault", refuse);
    const auto refused = co_await command("kesp_login");
    EXPECT_TRUE(refused.ok && refused.value == nullptr) << refused.error;

    // A program that takes the request and never answers is given up on.
    const json hang = {{"path", "/api/login"}, {"hang", true}};
    (void)co_await sim("/_sim/fault", hang);
    const auto hung = co_await command("kesp_login");
    EXPECT_FALSE(hung.ok);
    // A hang ends in an HTTP send error rather than a success.
    EXPECT_EQ(hung.error.rfind("触发 Marlo 登录失败：HTTP send", 0), 0u) << hung.error;
  });
  EXPECT_TRUE(rec_.events().empty());
}

}  // namespace
}  // namespace zelk
