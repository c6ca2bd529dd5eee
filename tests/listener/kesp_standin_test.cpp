// The listener and the client against the real stand-in process.
#include <boost/asio/co_spawn.hpp>
#include <gtest/gtest.h>

#include "http/http_client.h"
#include "listener/relay_fixture.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

// Each test gets its own kesp process. SetUp hands that process's base URL to wx.
class KespStandinTest : public testing::RelayFixture {
 protected:
  const nlohmann::json login = {{"uid", "bot1"}, {"nick", "Bot"}};

  void SetUp() override { wx->set_base_url(kesp.base_url()); }

  // Sends a control request to the kesp process: a POST with the JSON body when one is given, else
  // a GET. A failed request or a status other than 200 is recorded as a test failure naming the
  // path, and the answer body is parsed as JSON.
  awaitable<json> sim(std::string path, std::optional<json> body) {
    const std::string url = kesp.base_url() + path;
    Result<HttpResponse> res = Error("not sent");
    if (body) {
      res = co_await http.post(url, body->dump());
    } else {
      res = co_await http.get(url);
    }
    EXPECT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200u) << path << " " << res->body;
    co_return json::parse(res->body);
  }

  testing::KespProcess kesp;
  HttpClient http{HttpOptions{.timeout = testing::kStandInPatience}};
};

// at_list keeps only string ids: "bot1" stays and 5 is dropped. msgId fills both server_id and
// local_id. A group message becomes "R:g1" and a friend message "S:u2". The second receive must be
// the private message, so the group message reached the intake once, and queued() must be empty
// afterwards.
TEST_F(KespStandinTest, ADeliveredMessageBecomesExactlyOneIntakeEvent) {
  // Built outside the coroutine: GCC 12 mishandles braced lists inside co_await.
  const json group_message = {{"scope", "group"},   {"groupId", "g1"},          {"sendUid", "u1"},
                               {"sendNick", "Ann"},  {"text", "单100"},          {"atUids", {"bot1", 5}},
                               {"msgId", "m1"},      {"sendTime", 1700000000000}};
  const json private_message = {{"scope", "friend"}, {"sendUid", "u2"}, {"text", "查"}};
  start_listener(kesp.base_url());
  std::vector<ChatMessage> events;
  testing::run_async(io, [&]() -> awaitable<void> {
    // Logging in only after the not-logged-in warning means the listener is already watching the
    // process when the login happens.
    co_await rec.until([&] { return rec.has_log("warn", "Marlo 未登录，请在软件内扫码登录"); });
    co_await sim("/_sim/login", login);
    co_await rec.until([&] { return state->snapshot().connected; });  // through the "ready" event
    EXPECT_EQ(state->snapshot().logged_in_wxid, "bot1");

    const json first = co_await sim("/_sim/message", group_message);
    // "delivered" of 1 means exactly one open stream got the message.
    EXPECT_EQ(first["delivered"], 1);
    co_await sim("/_sim/message", private_message);
    events.push_back(*co_await intake.receiver.recv());
    events.push_back(*co_await intake.receiver.recv());
    stop.fire();
    co_await ended.wait();
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].raw_json,
            R"({"at_list":["bot1"],"content":"单100","conversation_id":"R:g1","local_id":"m1",)"
            R"("send_time":1700000000000,"sender":"u1","sender_name":"Ann","server_id":"m1"})");
  EXPECT_EQ(events[1].conversation_id, "S:u2") << "the first message came once";
  EXPECT_TRUE(queued().empty());
  // The last kesp:login event sent to the page carries phase "ready".
  const auto logins = rec.events("kesp:login");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back().payload, (json{{"phase", "ready"}}));
}

// Before login, a send fails and the error carries the 401 body. After login, state() answers
// user_id and nickname. Each entry in the sent list splits the "R:" or "S:" prefix into scope and
// target. The at id " u1 " is recorded trimmed as atUid, and entries keep the order in which they
// were sent.
TEST_F(KespStandinTest, SentTextsShowInTheSentListInOrder) {
  json sent;
  testing::run_async(io, [&]() -> awaitable<void> {
    auto refused = co_await wx->send_text("R:g1", "too early");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "Marlo /api/send 失败: 401 not logged in");

    co_await sim("/_sim/login", login);
    auto st = co_await wx->state();
    EXPECT_TRUE(st);
    EXPECT_EQ(*st, (json{{"user_id", "bot1"}, {"nickname", "Bot"}}));
    EXPECT_TRUE(co_await wx->send_text("R:g1", "开奖"));
    EXPECT_TRUE(co_await wx->send_at_text("S:u1", " u1 ", "@Ann 下注成功"));
    sent = (co_await sim("/_sim/sent", std::nullopt))["sent"];
  });
  EXPECT_EQ(sent, json::parse(R"([
      {"kind":"text","scope":"group","target":"g1","text":"开奖","atUid":"","imageName":"","imageSize":0},
      {"kind":"at_text","scope":"friend","target":"u1","text":"@Ann 下注成功","atUid":"u1","imageName":"","imageSize":0}])"));
}

TEST_F(KespStandinTest, AStreamThatFallsSilentWithoutClosingIsOpenedAgainByItself) {
  // The 20 ms heartbeat lets the first stream connect quickly. Muting then silences that open
  // stream without closing it. The usual heartbeat is restored so the reopened stream behaves
  // normally.
  const json quick = {{"heartbeatMs", 20}};
  const json mute = {{"mute", true}};
  const json usual = {{"heartbeatMs", 15000}};
  const json message = {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", "u1"}, {"text", "单100"}};
  std::optional<ChatMessage> event;
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await sim("/_sim/streams", quick);
    start_listener(kesp.base_url());
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    const json muted = co_await sim("/_sim/streams", mute);
    EXPECT_EQ(muted["muted"], 1);
    co_await sim("/_sim/streams", usual);
    // Nothing comes any more: the watch runs out.
    listener_time->silence();
    // A second "connected" log means the listener gave up the silent stream and opened a new one.
    co_await rec.until([&] { return rec.count_log("ok", "已连接 Marlo 消息流") >= 2; });
    const json delivered = co_await sim("/_sim/message", message);
    // Only the new stream counts here, because the muted stream has been closed.
    EXPECT_EQ(delivered["delivered"], 1) << "the silent stream is closed, the new one reads";
    event = co_await intake.receiver.recv();
    stop.fire();
    co_await ended.wait();
  });
  // The two warnings show the order of events: the silence was treated as a disconnect, and a
  // reconnect was scheduled.
  EXPECT_TRUE(rec.has_log("warn", "Marlo 消息流 90 秒无数据（心跳已停），按断开处理"));
  EXPECT_TRUE(rec.has_log("warn", "Marlo 消息流已断开，2 秒后重连"));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->raw_content, "单100");
}

// The first process logs in with an account file and is destroyed. A second process given the same
// file reports itself logged in and connected. /api/state answers with uid and nick, not the
// user_id and nickname names of state().
TEST(KespStandin, ALoginSurvivesARestartThroughTheAccountFile) {
  boost::asio::io_context io;
  testing::TempDir dir;
  const auto account = dir / "kesp-account.json";
  HttpClient http{HttpOptions{.timeout = testing::kStandInPatience}};
  {
    testing::KespProcess first(account);
    testing::run_async(io, [&]() -> awaitable<void> {
      auto r = co_await http.post(first.base_url() + "/_sim/login", R"({"uid":"bot1","nick":"Bot"})");
      EXPECT_TRUE(r && r->status == 200);
    });
  }
  testing::KespProcess second(account);
  std::string body;
  testing::run_async(io, [&]() -> awaitable<void> {
    auto r = co_await http.get(second.base_url() + "/api/state");
    EXPECT_TRUE(r);
    body = r->body;
  });
  EXPECT_EQ(json::parse(body), json::parse(R"({"loggedIn":true,"connected":true,"uid":"bot1","nick":"Bot"})"));
}

}  // namespace
}  // namespace zelk
