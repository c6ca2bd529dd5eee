/*
 * Tests WxApiClient against a fake HTTP server that runs on the fixture's io_context. Each test
 * sets `reply` to choose how the server answers, drives one client call to its end through `run`,
 * and then checks the returned Result together with the requests the server recorded. What happens
 * on the wire, such as paths, bodies, percent-encoding and reshaped JSON, is checked alongside the
 * error texts, error kinds and delivery fates that callers branch on. The free helpers that trim
 * targets and clean up names are tested on their own at the end.
 */
#include "wxapi/wx_api_client.h"

#include <fstream>
#include <functional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/ports.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using namespace std::chrono_literals;

// Members are built in declaration order, so `server` exists only after `io` and `reply`. Its
// handler calls `reply` through `this`, so a test can reassign `reply` between calls without
// rebuilding the server. SetUp points only `wx` at the server; any other client a test makes has
// no address until it is given one.
class WxApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override { wx.set_base_url(server.base_url()); }

  // `out` starts as an error so that a coroutine which never assigns it still produces a failed
  // Result rather than an empty json. run_async returns only after the coroutine has finished,
  // which keeps the by-reference captures valid.
  Result<json> run(std::function<awaitable<Result<json>>()> call) {
    Result<json> out = Error("not run");
    testing::run_async(io, [&]() -> awaitable<void> { out = co_await call(); });
    return out;
  }

  static FakeReply answer(unsigned status, std::string body) { return FakeReply{.status = status, .body = body}; }

  boost::asio::io_context io;
  // The default answer is 200 with an empty object, for tests that only look at what was sent.
  std::function<FakeReply(const FakeRequest&)> reply = [](const FakeRequest&) { return answer(200, "{}"); };
  FakeHttpServer server{io.get_executor(), [this](const FakeRequest& r) { return reply(r); }};
  WxApiClient wx;
};

// A client that was never given a base URL fails every kind of call, whether a raw GET, a send or
// a state query, with the same message, and the server records no request at all.
TEST_F(WxApiClientTest, BeforeTheFirstConnectEveryRequestFailsWithoutSending) {
  WxApiClient fresh;
  EXPECT_FALSE(fresh.is_connected());
  for (auto& call : std::vector<std::function<awaitable<Result<json>>()>>{
           [&] { return fresh.get("/api/groups"); },
           [&] { return fresh.send_text("R:g1", "hi"); },
           [&] { return fresh.state(); },
       }) {
    auto r = run(call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "Marlo 服务地址未配置");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(WxApiClientTest, SendsCarryExactlyTheirBodiesToTheTrimmedBase) {
  testing::TempDir dir;
  const auto image = dir / "chart.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a", 7);

  // Surrounding spaces and trailing slashes are stripped, so the stored base reads back exactly as
  // the server's own URL.
  wx.set_base_url("  " + server.base_url() + "//  ");
  EXPECT_EQ(wx.base_url(), server.base_url());
  // The target is trimmed and then split at "R:" to give scope group and target g1. The text " hi
  // " is sent untouched, as the first expected body shows.
  ASSERT_TRUE(run([&] { return wx.send_text(" R: g1 ", " hi "); }));
  ASSERT_TRUE(run([&] { return wx.send_at_text("wxid_a", " u1 ", "t"); }));
  // A uid made only of an ASCII space and U+3000 trims to nothing and gives an empty atUids array
  // rather than [""].
  ASSERT_TRUE(run([&] { return wx.send_at_text("S:u2", " \u3000", "t"); }));
  ASSERT_TRUE(run([&] { return wx.send_image("R:g1", image); }));

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The keys in each body are in alphabetical order, which is how nlohmann::json dumps its default
  // std::map-backed objects. The image body carries the base64 of the seven bytes written above,
  // and the filename is the path's last part.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/api/send", R"({"scope":"group","target":"g1","text":" hi "})"},
      {"/api/send", R"({"atUids":["u1"],"scope":"friend","target":"wxid_a","text":"t"})"},
      {"/api/send", R"({"atUids":[],"scope":"friend","target":"u2","text":"t"})"},
      {"/api/send-image", R"({"base64":"iVBORw0KGg==","filename":"chart.png","scope":"group","target":"g1"})"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].target, expected[i].first);
    EXPECT_EQ(reqs[i].body, expected[i].second);
    EXPECT_EQ(reqs[i].headers.at("content-type"), "application/json");
  }
}

// A missing file fails before any request is made, and the error joins the path with the system's
// message.
TEST_F(WxApiClientTest, AnImageThatCannotBeReadIsNotSent) {
  auto r = run([&] { return wx.send_image("R:g1", "/nonexistent/a.png"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "读图片 /nonexistent/a.png: No such file or directory");
  EXPECT_TRUE(server.requests().empty());
}

// Bytes in hand go in the very request the file of those bytes would make,
// and their file is not read: it need not exist.
TEST_F(WxApiClientTest, ImageBytesGoInTheSameRequestAsTheirFileWithoutReadingIt) {
  testing::TempDir dir;
  const auto image = dir / "bill_1.png";
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff rows", 15);
  std::ofstream(image, std::ios::binary) << bytes;

  // For each target form, three image sends are made: from the file, from bytes with that same
  // path, and from bytes with a path under a folder that does not exist. All three bodies must
  // equal the first one, so the bytes are never read from disk and the filename comes only from
  // the path's last part.
  for (const std::string target : {"R:g1", " S: u2 ", "wxid_a"}) {
    const std::size_t before = server.requests().size();
    ASSERT_TRUE(run([&] { return wx.send_image(target, image); }));
    ASSERT_TRUE(run([&] { return wx.send_image_bytes(target, image, bytes); }));
    ASSERT_TRUE(run([&] { return wx.send_image_bytes(target, dir / "gone" / "bill_1.png", bytes); }));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size() - before, 3u) << target;
    for (std::size_t i = before; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].target, "/api/send-image") << target;
      EXPECT_EQ(reqs[i].body, reqs[before].body) << target;
    }
  }
}

TEST_F(WxApiClientTest, AnswersBecomeValuesOrTheErrorTextsOfTheInterface) {
  struct Case {
    bool post;
    FakeReply reply;
    std::optional<json> value;
    std::string error;  // the message alone
  };
  // A 200 body that is not JSON comes back as {"raw": body}, with an invalid byte replaced by
  // U+FFFD. A 201 also counts as success. The GET failure names only the method and status. The
  // POST failures add the body's "error" when it is a string and 请求失败 otherwise. A body cut short
  // fails even with status 200.
  const std::vector<Case> cases = {
      {false, answer(200, "not json"), json{{"raw", "not json"}}, ""},
      {false, answer(200, "\xff ok"), json{{"raw", "\xEF\xBF\xBD ok"}}, ""},
      {true, answer(201, R"({"ok":true})"), json{{"ok", true}}, ""},
      {false, answer(404, R"({"error":"gone"})"), std::nullopt, "Marlo GET /api/x 失败: 404"},
      {true, answer(500, R"({"error":"boom"})"), std::nullopt, "Marlo /api/x 失败: 500 boom"},
      {true, answer(500, "oops"), std::nullopt, "Marlo /api/x 失败: 500 请求失败"},
      {true, answer(502, R"({"error":5})"), std::nullopt, "Marlo /api/x 失败: 502 请求失败"},
      // The body is read before the status is looked at.
      {true, FakeReply{.status = 500, .body = R"({"error":"boom"})", .cut_body_at = 3}, std::nullopt,
       "Marlo 请求 /api/x 失败：读取应答内容失败：对方中途关闭了连接（partial message）"},
      {false, FakeReply{.status = 200, .body = "{}", .cut_body_at = 1}, std::nullopt,
       "Marlo 请求 /api/x 失败：读取应答内容失败：对方中途关闭了连接（partial message）"},
  };
  for (const auto& c : cases) {
    // `c` is captured by reference. This holds because the server calls `reply` only inside this
    // iteration's `run`.
    reply = [&](const FakeRequest&) { return c.reply; };
    auto r = run([&] { return c.post ? wx.post("/api/x", json::object()) : wx.get("/api/x"); });
    if (c.value) {
      ASSERT_TRUE(r) << r.error().full();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.error;
      // to_string is compared here rather than full, because each case's text is the message
      // alone.
      EXPECT_EQ(r.error().to_string(), c.error);
      // Only an answer outside 200-299 is the client's refusal; a broken
      // answer says nothing of what the client would have done.
      const bool answered = c.reply.status >= 300 && !c.reply.cut_body_at;
      EXPECT_EQ(r.error().kind(), answered ? ErrorKind::kRefused : ErrorKind::kOther) << c.error;
    }
  }
}

// A connection refused by a closed port means no client received the request, so its kind is
// kOther, not kRefused.
TEST_F(WxApiClientTest, NoAnswerSaysWhatWhereAndWhyAndEveryStepHasADeadline) {
  testing::ClosedPort closed;
  WxApiClient refused;
  refused.set_base_url(closed.base_url());
  auto r = run([&] { return refused.get("/api/state"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "Marlo 请求 /api/state 失败：连接 " + closed.base_url().substr(7) +
                                  " 失败：对方拒绝连接（Connection refused）: GET " + closed.base_url() + "/api/state");
  EXPECT_EQ(r.error().kind(), ErrorKind::kOther) << "no client took the request, so none refused it";

  // Each refused address is named as it was set, a user before the host
  // masked.
  const std::pair<const char*, std::string> bases[] = {{"https://127.0.0.1:8777", ""},
                                                       {"http://127.0.0.1:99999", ""},
                                                       {"http://user@127.0.0.1:1", "http://***@127.0.0.1:1"},
                                                       {"http://", ""}};
  for (const auto& [base, masked] : bases) {
    refused.set_base_url(base);
    const std::string shown = masked.empty() ? refused.base_url() : masked;
    r = run([&] { return refused.get("/api/state"); });
    ASSERT_FALSE(r) << base;
    EXPECT_TRUE(r.error().full().starts_with("Marlo 请求 /api/state 失败：")) << r.error().full();
    EXPECT_NE(r.error().full().find(shown), std::string::npos) << r.error().full();
  }

  // A 100 ms timeout keeps the hanging cases short. The message quotes that number as 100 毫秒.
  WxApiClient quick(HttpOptions{.timeout = 100ms});
  quick.set_base_url(server.base_url());
  reply = [](const FakeRequest&) { return FakeReply{.hang = true}; };
  r = run([&] { return quick.get("/api/state"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "Marlo 请求 /api/state 超时（100 毫秒无应答）: GET " + server.base_url() + "/api/state");
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimedOut);

  // The head comes, the body never ends: an answer, not whole in time.
  auto stream = std::make_shared<testing::FakeStream>();
  // Here the head arrives but the stream never ends. That gives a separate "not fully received in
  // time" message, still of kind kTimedOut.
  reply = [&](const FakeRequest&) { return FakeReply{.stream = stream}; };
  r = run([&] { return quick.get("/api/state"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Marlo 请求 /api/state 超时（100 毫秒内未收完应答）");
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimedOut);
}

// A hung request is reported with the name of the operation in progress: 发送 for both kinds of text
// send, 发图, the login-state query, the group list or the group members. The members path uses the
// id without its R: prefix.
TEST_F(WxApiClientTest, AHungClientIsToldAsATimeOutOfWhatWasBeingDone) {
  testing::TempDir dir;
  const auto image = dir / "bill.png";
  std::ofstream(image, std::ios::binary) << std::string("\x89PNG\r\n\x1a", 7);
  WxApiClient quick(HttpOptions{.timeout = 100ms});
  quick.set_base_url(server.base_url());
  reply = [](const FakeRequest&) { return FakeReply{.hang = true}; };
  struct Case {
    std::function<awaitable<Result<json>>()> call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[&] { return quick.send_text("R:g1", "hi"); },
       "Marlo 发送超时（100 毫秒无应答）: POST " + server.base_url() + "/api/send"},
      {[&] { return quick.send_at_text("R:g1", "u1", "hi"); },
       "Marlo 发送超时（100 毫秒无应答）: POST " + server.base_url() + "/api/send"},
      {[&] { return quick.send_image("R:g1", image); },
       "Marlo 发图超时（100 毫秒无应答）: POST " + server.base_url() + "/api/send-image"},
      {[&] { return quick.state(); },
       "Marlo 查询登录状态超时（100 毫秒无应答）: GET " + server.base_url() + "/api/state"},
      {[&] { return quick.groups(); },
       "Marlo 读取群列表超时（100 毫秒无应答）: GET " + server.base_url() + "/api/groups"},
      {[&] { return quick.group_members("R:g1"); },
       "Marlo 读取群成员超时（100 毫秒无应答）: GET " + server.base_url() + "/api/groups/g1/members"},
  };
  for (const auto& c : cases) {
    auto r = run(c.call);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().full(), c.error);
    EXPECT_EQ(r.error().kind(), ErrorKind::kTimedOut) << c.error;
  }
}

// How far a send got decides what a caller may do next: a refused one did
// not go out, an unanswered one may have.
TEST_F(WxApiClientTest, ASendTellsHowFarItGotAndAskingWhetherTheClientAnswersChangesNothing) {
  // There are three clients: `quick` talks to the fake server, `refused` points at a closed port,
  // and `fresh` has no address. Only `fresh` gives kNotSent. A connect refusal counts as
  // kUnanswered because the caller cannot assume the message stayed unsent.
  WxApiClient quick(HttpOptions{.timeout = 100ms});
  quick.set_base_url(server.base_url());
  testing::ClosedPort closed;
  WxApiClient refused;
  refused.set_base_url(closed.base_url());
  WxApiClient fresh;
  struct Case {
    std::string name;
    WxApiClient& client;
    FakeReply reply;
    RequestFate fate;
    bool answers;
  };
  const std::vector<Case> cases = {
      {"answered", quick, answer(200, R"({"ok":true})"), RequestFate::kAnswered, true},
      {"refused", quick, answer(500, R"({"error":"busy"})"), RequestFate::kRefused, true},
      {"hung", quick, FakeReply{.hang = true}, RequestFate::kUnanswered, false},
      {"broken answer", quick, FakeReply{.status = 200, .body = R"({"ok":true})", .cut_body_at = 3},
       RequestFate::kUnanswered, false},
      {"nobody listens", refused, answer(200, "{}"), RequestFate::kUnanswered, false},
      {"no address", fresh, answer(200, "{}"), RequestFate::kNotSent, false},
  };
  for (const Case& c : cases) {
    reply = [&](const FakeRequest&) { return c.reply; };
    Delivery text;
    Delivery image;
    // `answers` starts as the opposite of the expected value, so a pass proves that answers()
    // actually set it.
    bool answers = !c.answers;
    // The flag is forced on before every case and checked again afterwards. So neither a delivery
    // of any fate nor answers() clears it.
    c.client.set_connected(true);
    testing::run_async(io, [&]() -> awaitable<void> {
      text = co_await c.client.deliver_text("R:g1", "hi");
      // The image awaitable is made first and awaited later by move. Both deliveries must agree on
      // the fate.
      auto sending = c.client.deliver_image_bytes("R:g1", "bill.png", "png");
      image = co_await std::move(sending);
      answers = co_await c.client.answers();
    });
    EXPECT_EQ(text.fate, c.fate) << c.name;
    EXPECT_EQ(image.fate, c.fate) << c.name;
    // The answer is filled in only for kAnswered. A refused send carries no answer value.
    EXPECT_EQ(static_cast<bool>(text.answer), c.fate == RequestFate::kAnswered) << c.name;
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_TRUE(c.client.is_connected()) << c.name;
  }
}

TEST_F(WxApiClientTest, LoginStateSetsTheConnectedFlagAsTheAnswerSays) {
  struct Case {
    std::string body;
    std::optional<json> value;
    std::string error;
    bool connected_after;
  };
  // Only a JSON true for "connected" sets the flag. Without "loggedIn" the user fields come back
  // empty. A non-boolean "connected" with loggedIn true reads as an expired session. A non-boolean
  // loggedIn with connected false reads as not logged in.
  const std::vector<Case> cases = {
      {R"({"loggedIn":true,"connected":true,"uid":"u1","nick":" Bot "})", json{{"user_id", "u1"}, {"nickname", " Bot "}},
       "", true},
      {R"({"connected":true})", json{{"user_id", ""}, {"nickname", ""}}, "", true},
      {R"({"loggedIn":true,"connected":"true"})", std::nullopt, "Marlo 会话已过期或未就绪，请重新扫码登录", false},
      {R"({"loggedIn":"yes","connected":false})", std::nullopt, "Marlo 尚未登录，请扫码登录", false},
  };
  for (const auto& c : cases) {
    // The flag is set to the opposite of the expected result, so each case shows that state()
    // itself wrote it.
    wx.set_connected(!c.connected_after);
    reply = [&](const FakeRequest&) { return answer(200, c.body); };
    auto r = run([&] { return wx.state(); });
    EXPECT_EQ(wx.is_connected(), c.connected_after) << c.body;
    if (c.value) {
      ASSERT_TRUE(r) << c.body;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full(), c.error);
    }
  }
  EXPECT_EQ(server.requests().back().target, "/api/state");

  // A failed request leaves the flag as it was.
  for (bool before : {true, false}) {
    // A 500 answer fails before the body is interpreted, so the flag keeps whichever value it had.
    wx.set_connected(before);
    reply = [](const FakeRequest&) { return answer(500, "{}"); };
    auto r = run([&] { return wx.state(); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "Marlo GET /api/state 失败: 500");
    EXPECT_EQ(wx.is_connected(), before);
  }
}

TEST_F(WxApiClientTest, GroupsAndMembersAreReshaped) {
  reply = [](const FakeRequest& req) {
    // A non-string groupId (7) becomes the bare prefix "R:", and missing name and pic become empty
    // strings.
    if (req.target == "/api/groups") return answer(200, R"({"groups":[{"groupId":"g1","name":"G","pic":"p"},{"groupId":7}]})");
    return answer(200, R"({"members":[{"uid":"m1","groupNick":"","nick":"Ann","icon":"i","inviterUid":"a1","inviterNick":"Al"}]})");
  };
  auto groups = run([&] { return wx.groups(); });
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, json::parse(R"({"code":200,"data":{"group_list":[
      {"conversation_id":"R:g1","room_name":"G","avatar":"p"},
      {"conversation_id":"R:","room_name":"","avatar":""}]}})"));

  // The id is trimmed after the prefix is removed. Its inner space is sent as %20 and its slash as
  // %2F, so "g 1/x" stays one path segment.
  auto members = run([&] { return wx.group_members(" R: g 1/x "); });
  ASSERT_TRUE(members);
  EXPECT_EQ(server.requests().back().target, "/api/groups/g%201%2Fx/members");
  EXPECT_EQ(*members, json::parse(R"({"code":200,"data":{"member_list":[
      {"user_id":"m1","nickname":"Ann","avatar":"i","agent_id":"a1","agent_name":"Al"}]}})"));

  // A top-level array, with no "groups" key, gives an empty group_list rather than an error.
  reply = [](const FakeRequest&) { return answer(200, "[]"); };
  groups = run([&] { return wx.groups(); });
  ASSERT_TRUE(groups);
  EXPECT_EQ((*groups)["data"]["group_list"], json::array());
}

// An id over the bound is forged: its entry is left out of the list.
TEST_F(WxApiClientTest, EntriesWithAnIdOverTheBoundAreLeftOut) {
  // An id of exactly kMaxChatIdBytes is kept and one byte more is dropped. A member whose
  // inviterUid is over the bound is also dropped, even though its own uid is short.
  const std::string at_bound(kMaxChatIdBytes, 'i');
  const std::string over(kMaxChatIdBytes + 1, 'i');
  reply = [&](const FakeRequest& req) {
    if (req.target == "/api/groups") {
      return answer(200, json{{"groups", {{{"groupId", at_bound}}, {{"groupId", over}}}}}.dump());
    }
    return answer(200, json{{"members", {{{"uid", at_bound}}, {{"uid", over}}, {{"uid", "m"}, {"inviterUid", over}}}}}
                           .dump());
  };
  auto groups = run([&] { return wx.groups(); });
  ASSERT_TRUE(groups);
  ASSERT_EQ((*groups)["data"]["group_list"].size(), 1u);
  EXPECT_EQ((*groups)["data"]["group_list"][0]["conversation_id"], "R:" + at_bound);
  auto members = run([&] { return wx.group_members("R:g1"); });
  ASSERT_TRUE(members);
  ASSERT_EQ((*members)["data"]["member_list"].size(), 1u);
  EXPECT_EQ((*members)["data"]["member_list"][0]["user_id"], at_bound);
}

// Trimming covers U+3000 as well as ASCII spaces. Only an upper-case "R:" or "S:" counts as a
// prefix. Anything else, including "r:" and an @chatroom id, becomes a friend target with the
// whole trimmed text.
TEST(SplitTarget, PrefixesAreCaseSensitiveAndLookedForAfterTrimming) {
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
      {"  R:  g1 ", {"group", "g1"}},
      {"\u3000S: u1\u3000", {"friend", "u1"}},
      {"r:g1", {"friend", "r:g1"}},
      {" 123@chatroom ", {"friend", "123@chatroom"}},
      {"R:", {"group", ""}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_target(in), out) << in;
}

TEST(MapRelayMember, NicknameFallsBackAndMissingValuesAreEmpty) {
  // An empty groupNick falls back to nick. A missing field becomes an empty string, never null.
  EXPECT_EQ(map_relay_member(json::parse(R"({"uid":"u","groupNick":"","nick":"Ann"})"))["nickname"], "Ann");
  EXPECT_EQ(map_relay_member(json::parse(R"({"uid":"u","groupNick":"G","nick":"Ann"})"))["nickname"], "G");
  EXPECT_EQ(map_relay_member(json::object()),
            json::parse(R"({"user_id":"","nickname":"","avatar":"","agent_id":"","agent_name":""})"));
}

TEST(MapRelayMember, NamesComeInAsOneLine) {
  const json member = map_relay_member(
      json{{"uid", "u"}, {"groupNick", "假\n🎉开奖\x1b[2J\u202E双"}, {"inviterNick", "上\r\n级\u2066"}});
  // Each control character that breaks a line becomes one space, so "\r\n" becomes two spaces.
  // ESC, bidi controls and zero-width spaces are removed, so "[2J" stays only as plain text.
  EXPECT_EQ(member["nickname"], "假 🎉开奖[2J双");
  EXPECT_EQ(member["agent_name"], "上  级");
  EXPECT_EQ(map_relay_group(json{{"groupId", "g"}, {"name", "龙虎\n群\u202E\u200B"}})["room_name"], "龙虎 群");
}

}  // namespace
}  // namespace zelk
