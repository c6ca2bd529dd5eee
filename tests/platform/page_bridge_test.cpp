/*
 * Drives PageBridge with no socket: each test builds a BridgeRequest and inspects the BridgeAction
 * from route, which is a ready BridgeResponse, an IpcRoute for a command call or an
 * EventStreamRoute. Command dispatch is tested through deliver and the fixture's handler, and
 * answers and event frames through the static helpers. Checks cover Host and Origin rules, the
 * bearer secret, payload parsing, static page files with their encoding and policy headers, the
 * absence of CORS headers and the secret generator.
 */
#include "platform/page_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page_fixture.h"

namespace zelk {
namespace {

// Must match the Host in request(), since the bridge compares the Host against this port.
constexpr std::uint16_t kPort = 8780;
const std::string kSecret = "c0ffee";

class PageBridgeTest : public ::testing::Test {
 protected:
  // Carries only a Host header naming the loopback address and kPort; tests add or replace headers
  // from there.
  BridgeRequest request(std::string method, std::string target, std::string body = "") {
    BridgeRequest r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.headers = {{"host", "127.0.0.1:8780"}};
    r.body = std::move(body);
    return r;
  }
  // A well-formed command call: POST to /ipc/<command> with the bearer secret and a JSON content
  // type.
  BridgeRequest ipc(std::string command, std::string body = "{}") {
    BridgeRequest r = request("POST", "/ipc/" + command, std::move(body));
    r.headers.emplace_back("authorization", "Bearer " + kSecret);
    r.headers.emplace_back("content-type", "application/json");
    return r;
  }
  // Fails the test when route gives no ready response, but still returns a default BridgeResponse
  // so later checks run.
  BridgeResponse response(const BridgeRequest& r) {
    BridgeAction a = bridge_.route(r);
    EXPECT_TRUE(std::holds_alternative<BridgeResponse>(a)) << r.target;
    return std::holds_alternative<BridgeResponse>(a) ? std::get<BridgeResponse>(a) : BridgeResponse{};
  }
  // Removes every header of that name before adding one, so a replaced header is never present
  // twice; names match by exact case.
  static void set_header(BridgeRequest& r, const std::string& name, const std::string& value) {
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
    r.headers.emplace_back(name, value);
  }

  testing::FakePage page_{testing::sample_page()};
  std::vector<std::string> handled_;
  // Only "known" is handled: its payload is recorded and the reply resolved with true. Returning
  // false for any other name lets the bridge answer not found.
  PageBridge bridge_{kPort, kSecret, page_.files(), [this](IpcCall& call) {
                       if (call.name != "known") return false;
                       handled_.push_back(call.payload.json.dump());
                       call.reply.resolve("true");
                       return true;
                     }};
};

TEST_F(PageBridgeTest, OnlyTheLoopbackAddressAndPortMayBeTheHost) {
  // The Host must be exactly the loopback with port 8780: a wrong or missing port, the IPv6
  // loopback, names that only begin like the loopback, and an empty value are all 403.
  for (const char* host : {"evil.example", "127.0.0.1:8781", "localhost:8781", "localhost", "127.0.0.1", "[::1]:8780",
                           "localhost.evil.example:8780", "127.0.0.1.evil.example:8780", ""}) {
    BridgeRequest r = ipc("known");
    set_header(r, "host", host);
    EXPECT_EQ(response(r).status, 403u) << host;
  }
  // localhost names the loopback as surely as its address does; a page opened
  // under that name calls with its own origin.
  for (const char* host : {"127.0.0.1:8780", "localhost:8780", "LocalHost:8780"}) {
    BridgeRequest r = ipc("known");
    set_header(r, "host", host);
    // The Origin follows the host name; for LocalHost:8780 it is the lowercase localhost:8780.
    set_header(r, "origin", std::string("http://") + (std::string(host) == "127.0.0.1:8780" ? host : "localhost:8780"));
    EXPECT_TRUE(std::holds_alternative<IpcRoute>(bridge_.route(r))) << host;
    BridgeRequest page = request("GET", "/");
    set_header(page, "host", host);
    EXPECT_EQ(response(page).status, 200u) << host;
  }
  BridgeRequest none = request("GET", "/");
  none.headers.clear();
  // A request with no Host at all is refused.
  EXPECT_EQ(response(none).status, 403u);
  BridgeRequest twice = request("GET", "/");
  twice.headers.emplace_back("host", "evil.example");
  // A second Host header is refused even though the first one is valid.
  EXPECT_EQ(response(twice).status, 403u);
}

TEST_F(PageBridgeTest, AForeignOriginIsRefused) {
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:8781", "https://127.0.0.1:8780",
                             "http://localhost:8781", "https://localhost:8780", "http://localhost"}) {
    BridgeRequest r = ipc("known");
    set_header(r, "origin", origin);
    EXPECT_EQ(response(r).status, 403u) << origin;
    BridgeRequest page = request("GET", "/");
    set_header(page, "origin", origin);
    EXPECT_EQ(response(page).status, 403u) << origin;
  }
  BridgeRequest own = ipc("known");
  set_header(own, "origin", "http://127.0.0.1:8780");
  EXPECT_TRUE(std::holds_alternative<IpcRoute>(bridge_.route(own)));
}

TEST_F(PageBridgeTest, CommandsAndEventsNeedTheSecret) {
  BridgeRequest none = request("POST", "/ipc/known", "{}");
  EXPECT_EQ(response(none).status, 401u);
  // Only the exact Bearer token passes: a shorter or longer token, a missing scheme or a Basic
  // scheme are all 401.
  for (const char* auth : {"Bearer wrong", "Bearer c0ffe", "c0ffee", "Basic c0ffee", "Bearer c0ffee0"}) {
    BridgeRequest r = ipc("known");
    set_header(r, "authorization", auth);
    EXPECT_EQ(response(r).status, 401u) << auth;
  }
  EXPECT_EQ(response(request("GET", "/ipc/events")).status, 401u);
  EXPECT_EQ(response(request("GET", "/ipc/events?token=nope")).status, 401u);
  // The event stream takes the secret as a token query parameter rather than an Authorization
  // header.
  EXPECT_TRUE(std::holds_alternative<EventStreamRoute>(bridge_.route(request("GET", "/ipc/events?token=c0ffee"))));
  // The secret never travels back.
  EXPECT_EQ(response(none).body.find(kSecret), std::string::npos);
}

TEST_F(PageBridgeTest, ACommandCallCarriesItsNameAndArguments) {
  auto route = bridge_.route(ipc("get%5Fstats%20", R"({"limit":5})"));
  ASSERT_TRUE(std::holds_alternative<IpcRoute>(route));
  const auto& call = std::get<IpcRoute>(route);
  // The command is percent-decoded, %5F to underscore and %20 to a space, and the trailing space
  // is kept.
  EXPECT_EQ(call.command, "get_stats ");
  EXPECT_EQ(call.payload.json, nlohmann::json({{"limit", 5}}));

  auto empty = bridge_.route(ipc("db_path", ""));
  ASSERT_TRUE(std::holds_alternative<IpcRoute>(empty));
  // An empty body is read as an empty JSON object.
  EXPECT_EQ(std::get<IpcRoute>(empty).payload.json, nlohmann::json::object());

  BridgeRequest raw = ipc("upload", "\x01\x02");
  set_header(raw, "content-type", "application/octet-stream");
  auto bytes = bridge_.route(raw);
  ASSERT_TRUE(std::holds_alternative<IpcRoute>(bytes));
  EXPECT_EQ(std::get<IpcRoute>(bytes).payload.kind, IpcPayload::Kind::kBytes);
  // With an octet-stream type the body is kept as raw bytes and not parsed.
  EXPECT_EQ(std::get<IpcRoute>(bytes).payload.bytes, "\x01\x02");

  EXPECT_EQ(response(ipc("known", "{oops")).status, 400u);
  const BridgeResponse deep = response(ipc("known", std::string(60000, '[') + std::string(60000, ']')));
  EXPECT_EQ(deep.status, 400u);
  // 60000 nested arrays pass the depth limit, so the answer is 400 naming the limit of 32.
  EXPECT_EQ(deep.body, R"({"error":"JSON 嵌套超过 32 层"})");
  BridgeRequest get = ipc("known");
  get.method = "GET";
  // The same command path with GET is 405.
  EXPECT_EQ(response(get).status, 405u);
}

TEST_F(PageBridgeTest, AnUnknownCommandIsNotFoundByTheNameAsSent) {
  std::vector<IpcAnswer> answers;
  // "Known " differs from "known" in case and a trailing space, so the handler refuses it and the
  // error quotes the name as sent, hence two spaces before not found.
  bridge_.deliver(IpcCall{"Known ", IpcPayload{}, IpcReply([&](IpcAnswer a) { answers.push_back(a); })});
  bridge_.deliver(IpcCall{"known", IpcPayload{}, IpcReply([&](IpcAnswer a) { answers.push_back(a); })});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].body, "Command Known  not found");
  EXPECT_TRUE(answers[1].ok);
}

TEST_F(PageBridgeTest, AnswersBecomeStatusAndJson) {
  BridgeResponse ok = PageBridge::answer_response(IpcAnswer::success(R"({"a":1})"));
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"a":1})");
  EXPECT_EQ(ok.header("content-type"), "application/json");
  BridgeResponse failed = PageBridge::answer_response(IpcAnswer::failure("数据库打不开: \"x\""));
  EXPECT_EQ(failed.status, 400u);
  // A failure becomes 400 with an error field, its quotes escaped so the JSON still parses back to
  // the same text.
  EXPECT_EQ(nlohmann::json::parse(failed.body), nlohmann::json({{"error", "数据库打不开: \"x\""}}));
  // One server-sent event: an event line, a data line, then a blank line ending the frame.
  EXPECT_EQ(PageBridge::event_frame("data:changed", "{}"), "event: data:changed\ndata: {}\n\n");
}

TEST_F(PageBridgeTest, PageFilesCarryAPolicyOfTheirOwnOrigin) {
  // The query string is ignored for lookup; because br is accepted, the stored Brotli bytes go out
  // unchanged with content-encoding br.
  BridgeRequest r = request("GET", "/?x=1");
  set_header(r, "accept-encoding", "gzip, deflate, br");
  BridgeResponse index = response(r);
  EXPECT_EQ(index.status, 200u);
  EXPECT_EQ(index.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.header("content-encoding"), "br");
  EXPECT_EQ(index.body, page_.compressed(0));
  const std::string csp(index.header("content-security-policy"));
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' data:"), std::string::npos) << csp;

  // No header, gzip alone, or br weighted q=0 all mean br is not accepted, so the body is
  // decompressed before sending.
  for (const char* encoding : {"", "gzip", "br;q=0", "gzip, br; q=0.0"}) {
    BridgeRequest plain = request("GET", "/assets/index-abc.js");
    if (*encoding != '\0') set_header(plain, "accept-encoding", encoding);
    BridgeResponse js = response(plain);
    EXPECT_EQ(js.header("content-encoding"), "") << encoding;
    EXPECT_EQ(js.body, "console.log(1)") << encoding;
    EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
  }
  // A page route with no file of its own falls back to the document, whose body holds the root
  // element.
  EXPECT_EQ(response(request("GET", "/players/7")).header("content-encoding"), "");
  EXPECT_NE(response(request("GET", "/players/7")).body.find("root"), std::string::npos);
  EXPECT_EQ(response(request("POST", "/")).status, 405u);
}

TEST_F(PageBridgeTest, NoAnswerCarriesCorsHeaders) {
  // Gathers every kind of answer, including a preflight OPTIONS and a refused origin.
  std::vector<BridgeResponse> all = {
      response(request("GET", "/")),
      response(request("POST", "/ipc/known")),
      response(request("OPTIONS", "/ipc/known")),
      PageBridge::answer_response(IpcAnswer::success("1")),
      PageBridge::answer_response(IpcAnswer::failure("x")),
      PageBridge::event_stream_head(),
  };
  BridgeRequest foreign = ipc("known");
  set_header(foreign, "origin", "http://evil.example");
  all.push_back(response(foreign));
  for (const auto& r : all) {
    for (const auto& [name, value] : r.headers) {
      std::string lower = name;
      // Header names are case-insensitive, so they are lowercased before the prefix check.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // rfind with position 0 returns 0 only when the name starts with the prefix.
      EXPECT_NE(lower.rfind("access-control-", 0), 0u) << name;
    }
  }
}

TEST(PageSecret, IsFreshAndLongAtEveryStart) {
  const std::string a = make_page_secret();
  EXPECT_EQ(a.size(), 64u);
  // 64 lowercase hex characters, and a second call is expected to give a different value.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, make_page_secret());
  // Empty files and a null handler are enough to read page_url, which carries the secret after
  // #token=.
  PageBridge bridge(1234, a, {}, nullptr);
  EXPECT_EQ(bridge.page_url(), "http://127.0.0.1:1234/#token=" + a);
}

}  // namespace
}  // namespace zelk
