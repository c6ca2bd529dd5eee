/*
 * Exercises fetch_draw_history, which reads a lottery site's draw list through a LotteryClient
 * whose URL ends in a category and a lottery code. Category 2 is sent to queryHistoryList with the
 * date, 5 to get28HistoryList without it, and 28 to the token form GetHistoryList. DrawHistoryTest
 * targets a simulator that fault() can make fail, hang or answer with a chosen body, and runs each
 * fetch to completion inside one call. The free tests stand up a FakeHttpServer on their own
 * io_context. Each test checks the returned draws, or the full error text an operator would read.
 */
#include "lottery/draw_history.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lottery/json_fields.h"
#include "lottery/sim_fixture.h"
#include "support/net/fake_http_server.h"
#include "support/net/ports.h"

namespace zelk {
namespace {

using nlohmann::json;
using testing::kNoonIssue;
using testing::kSimToken;
using testing::kToday;
using testing::kYesterday;
using namespace std::chrono_literals;

// An item one level deeper than outside JSON may nest.
json nested_too_deep() {
  // Each pass wraps the previous item in a one-element array, so after 32 passes the 1 sits inside
  // 32 arrays. Placed inside an answer, that goes past the 32-level limit the expected error
  // names.
  json item = 1;
  for (int i = 0; i < 32; ++i) item = json::array({item});
  return item;
}

class DrawHistoryTest : public testing::SimTest {
 protected:
  // out starts as an error, so a coroutine that never assigned it still reads as a failure. It is
  // returned only after run() has driven the coroutine.
  Result<std::vector<FetchedDraw>> fetch(std::shared_ptr<LotteryClient> client, std::string date = kToday) {
    Result<std::vector<FetchedDraw>> out = Error("not run");
    run([&]() -> boost::asio::awaitable<void> { out = co_await fetch_draw_history(client, date); });
    return out;
  }
  Result<std::vector<FetchedDraw>> fetch(std::uint32_t category, std::uint32_t code, std::string date = kToday) {
    auto client = client_for(url(category, code));
    client->set_token(std::string("Bearer ") + kSimToken);
    return fetch(client, date);
  }
  // Gives the full chain of contexts and causes, or an empty string when the fetch unexpectedly
  // succeeded, which the EXPECT has already recorded.
  std::string failure(std::uint32_t category, std::uint32_t code) {
    auto r = fetch(category, code);
    EXPECT_FALSE(r);
    return r ? "" : r.error().full();
  }
};

// Issues must fall by exactly one per entry, and each derived field must agree with its code:
// '7,2,9' has two commas for three numbers, first 7, sum 18, and 7 is odd.
void expect_consistent(const std::vector<FetchedDraw>& draws, std::size_t numbers) {
  for (std::size_t i = 0; i < draws.size(); ++i) {
    const FetchedDraw& d = draws[i];
    if (i > 0) {
      EXPECT_EQ(d.issue, draws[i - 1].issue - 1);
    }
    EXPECT_EQ(std::count(d.code.begin(), d.code.end(), ','), static_cast<long>(numbers - 1)) << d.code;
    EXPECT_EQ(d.first_num, first_number(d.code));
    EXPECT_EQ(d.sum_num, sum_numbers(d.code));
    EXPECT_EQ(d.direction, d.first_num % 2 == 1 ? "单" : "双");
  }
}

TEST_F(DrawHistoryTest, EachFormParsesIntoDrawsNewestFirst) {
  struct Case {
    std::uint32_t category, code;
    std::size_t numbers, count;
  };
  // queryHistoryList: the day's draws up to noon (00:00 to 12:00, every 3
  // minutes); get28HistoryList: its fixed 100; GetHistoryList: count=150.
  for (const Case c : {Case{2, 1060, 5, 241}, Case{5, 1058, 3, 100}, Case{28, 1058, 3, 150}}) {
    // 241 is twelve hours of three-minute draws, 12 × 20 = 240 intervals, plus the draw at 00:00.
    SCOPED_TRACE(c.category);
    auto draws = fetch(c.category, c.code);
    ASSERT_TRUE(draws) << draws.error().full();
    ASSERT_EQ(draws->size(), c.count);
    EXPECT_EQ(draws->front().issue, kNoonIssue);
    EXPECT_EQ(draws->front().draw_time, "2024-03-10 12:00:00");
    expect_consistent(*draws, c.numbers);
  }
  auto yesterday = fetch(2, 1060, kYesterday);
  ASSERT_TRUE(yesterday);
  ASSERT_EQ(yesterday->size(), 480u);
  EXPECT_EQ(yesterday->front().draw_time, "2024-03-09 23:57:00");
}

TEST_F(DrawHistoryTest, AGivenDrawIsReadAsTheNewest) {
  // The new draw takes the issue after noon's, and every form must then list it first with its
  // derived first number 7 and sum 18.
  const json drawn = control("/_sim/draw", {{"code", 1058}, {"numbers", "7,2,9"}});
  EXPECT_EQ(drawn["issue"], kNoonIssue + 1);
  for (std::uint32_t category : {2u, 5u, 28u}) {
    auto draws = fetch(category, 1058);
    ASSERT_TRUE(draws) << draws.error().full();
    const FetchedDraw want{"7,2,9", "单", "2024-03-10 12:00:00", kNoonIssue + 1, 7, 18};
    EXPECT_EQ(draws->front(), want) << category;
  }
}

TEST_F(DrawHistoryTest, TokenFormFailures) {
  // No token (or blanks): fails before sending, so the armed fault stays.
  fault({{"path", "/zh-cn/Period/Other/GetHistoryList"}, {"status", 500}});
  // Empty tokens, ASCII-blank tokens and a full-width space plus tab are all treated as no token.
  for (const char* token : {"", "  ", "\u3000\t"}) {
    auto client = client_for(url(28, 1058));
    client->set_token(token);
    auto r = fetch(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "该开奖源需要 Token，请先在上方粘贴并保存");
  }
  // The address without its query; the token travels in a header only.
  EXPECT_EQ(failure(28, 1058), "GetHistoryList status: GET " + url_origin(url(28, 1058)) +
                                   "/zh-cn/Period/Other/GetHistoryList: 对方应答 HTTP 500（Internal Server Error）");

  // A token the simulator does not accept gets HTTP 401, which is reported as an authorisation
  // failure rather than as a status error like the 500 above.
  auto wrong = client_for(url(28, 1058));
  wrong->set_token("secret-but-wrong");
  auto r = fetch(wrong);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "鉴权失败（HTTP 401），Token 可能已过期");

  fault({{"path", "/zh-cn/Period/Other/GetHistoryList"}, {"status", 403}});
  EXPECT_EQ(failure(28, 1058), "鉴权失败（HTTP 403），Token 可能已过期");

  fault({{"path", "/zh-cn/Period/Other/GetHistoryList"}, {"garbage", true}});
  auto bad = fetch(28, 1058);
  ASSERT_FALSE(bad);
  // to_string gives only the outermost context; the JSON parser's own error is kept as the cause.
  EXPECT_EQ(bad.error().to_string(), "parse GetHistoryList json");
  EXPECT_NE(bad.error().cause(), nullptr);

  // A numeric Code other than 10000 is a business failure, followed by the Message or by nothing
  // (hence the trailing space). With Code 10000, or with a body that is an array and has no Code,
  // Result must still be an array.
  const std::pair<json, const char*> bodies[] = {
      {{{"Code", 10001}}, "业务失败 Code=10001 "},
      {{{"Code", 10001}, {"Message", "令牌过期"}}, "业务失败 Code=10001 令牌过期"},
      {{{"Code", 10000}, {"Result", {{"list", json::array()}}}}, "GetHistoryList 缺少 Result 数组"},
      {json::array(), "GetHistoryList 缺少 Result 数组"},
  };
  for (const auto& [body, text] : bodies) {
    fault({{"path", "/zh-cn/Period/Other/GetHistoryList"}, {"body", body}});
    EXPECT_EQ(failure(28, 1058), text) << body;
  }
}

TEST_F(DrawHistoryTest, OpenFormFailuresNameTheFormThatWasUsed) {
  struct Form {
    std::uint32_t category;
    const char* path;
    const char* name;
  };
  for (const auto& [category, path, name] : {Form{2u, "/api/ssc/queryHistoryList", "queryHistoryList"},
                                             Form{5u, "/api/hash/get28HistoryList", "get28HistoryList"}}) {
    SCOPED_TRACE(path);
    const std::string form = name;
    // The hash form (5) puts only the lottery code in the path, while the other open form adds the
    // date as a further segment. Each error must repeat this address.
    const std::string asked =
        "GET " + url_origin(url(category, 1058)) + path + (category == 5 ? "/1058" : "/1058/" + std::string(kToday));
    fault({{"path", path}, {"status", 404}});
    EXPECT_EQ(failure(category, 1058), form + " status: " + asked + ": 对方应答 HTTP 404（Not Found）");
    fault({{"path", path}, {"status", 500}});
    EXPECT_EQ(failure(category, 1058), form + " status: " + asked + ": 对方应答 HTTP 500（Internal Server Error）");

    fault({{"path", path}, {"garbage", true}});
    auto bad = fetch(category, 1058);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "parse " + form + " json");
    EXPECT_NE(bad.error().cause(), nullptr);

    // success false fails even with no code or message, and the text then shows those as 200 and a
    // dash. Code 0 with a message fails even beside success true. Result must be an array or hold
    // a list array, and nesting that is too deep fails the parse itself.
    const std::pair<json, std::string> bodies[] = {
        {{{"success", false}, {"result", json::array()}}, form + " 业务失败: success=false code=200 message=—"},
        {{{"success", true}, {"code", 0}, {"message", "维护中"}}, form + " 业务失败: success=true code=0 message=维护中"},
        {{{"success", true}}, form + " 缺少 result.list 数组"},
        {{{"result", {{"list", json::object()}}}}, form + " 缺少 result.list 数组"},
        {{{"result", json::array({nested_too_deep()})}}, "parse " + form + " json: " + asked + ": JSON 嵌套超过 32 层"},
    };
    for (const auto& [body, text] : bodies) {
      fault({{"path", path}, {"body", body}});
      EXPECT_EQ(failure(category, 1058), text) << body;
    }

    // Types other than those named do not count: a "code" string passes.
    fault({{"path", path}, {"body", {{"success", "no"}, {"code", "500"}, {"result", json::array()}}}});
    // 'no' and '500' are strings, so neither is read, and the empty result array is a successful,
    // empty history.
    auto passes = fetch(category, 1058);
    ASSERT_TRUE(passes) << passes.error().full();
    EXPECT_TRUE(passes->empty());

    // The simulator's empty answer is not a failure either: it gives no draws.
    fault({{"path", path}, {"empty", true}});
    auto empty = fetch(category, 1058);
    ASSERT_TRUE(empty) << empty.error().full();
    EXPECT_TRUE(empty->empty());
  }
}

TEST_F(DrawHistoryTest, TheHashFormNamesItsOwnRequestWhenNoAnswerComes) {
  testing::ClosedPort closed;
  // A port that refuses connections fails before any answer comes, and the outermost context still
  // names the hash form.
  auto refused = client_for(closed.base_url() + "/lottery/5/1058");
  auto r = fetch(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "GET get28HistoryList");
}

TEST_F(DrawHistoryTest, WithNoDescriptorLeftTheFailureSaysSo) {
  testing::ClosedPort closed;
  auto starved = client_for(closed.base_url() + "/lottery/5/1058");
  // The same request first with descriptors to spare: a sanitizer build
  // checks each type the first time it meets one, and needs a descriptor
  // for that.
  ASSERT_FALSE(fetch(starved));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  // dup(0) returns the lowest free descriptor. Closing it and setting the soft limit to that
  // number leaves none free: with 0 to 9 open, dup gives 10, and a limit of 10 allows only 0 to 9.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  none.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  auto r = fetch(starved);
  // The limit is restored before any assertion, since a failed ASSERT returns at once and would
  // leave the process without descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "GET get28HistoryList: HTTP send: GET " + closed.base_url() +
                                  "/api/hash/get28HistoryList/1058: 连接 " + closed.base_url().substr(7) +
                                  " 失败：打开的文件过多（Too many open files）");
}

TEST_F(DrawHistoryTest, NoAnswerIsAGetFailure) {
  // A hanging site runs into the client's time-out (here a short one).
  fault({{"path", "/api/ssc/queryHistoryList"}, {"hang", true}});
  auto quick = client_for(url(2, 1060), LotteryClientOptions{.timeout = 300ms});
  auto hung = fetch(quick);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().to_string(), "GET queryHistoryList");
  EXPECT_TRUE(hung.error().full().starts_with("GET queryHistoryList: HTTP send: GET " + url_origin(url(2, 1060)) +
                                              "/api/ssc/queryHistoryList/1060/"))
      << hung.error().full();
  EXPECT_TRUE(hung.error().full().ends_with(": 等待应答超时（300 毫秒无应答）")) << hung.error().full();

  testing::ClosedPort closed;
  auto refused = client_for(closed.base_url() + "/lottery/28/1");
  refused->set_token("t0ken-value");
  auto r = fetch(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "GET GetHistoryList");
  // The token must not appear anywhere in the error text, even when the request never reached a
  // server.
  EXPECT_EQ(r.error().full().find("t0ken-value"), std::string::npos);
}

TEST_F(DrawHistoryTest, OpenFormItemsAreReadTolerantly) {
  const json items = json::array({
      {{"preDrawCode", "9,1,1"}, {"firstNum", 7}, {"preDrawIssue", 10}, {"sumNum", 11}, {"preDrawTime", "t10"}},
      {{"preDrawCode", " 0,5,5"}, {"firstNum", 0}, {"preDrawIssue", "12"}, {"sumNum", "3"}, {"preDrawTime", 5}},
      {{"preDrawCode", "5,1,1"}, {"preDrawIssue", 11}},
      {{"preDrawCode", "4,1,1"}, {"firstNum", -3}, {"preDrawIssue", 11}},
      {{"preDrawCode", 123}, {"preDrawIssue", 1.5}},
  });
  // Items come back ordered by issue, highest first. Given fields are kept even where the code
  // disagrees: 9,1,1 keeps firstNum 7, and ' 0,5,5' keeps sumNum 3. Numeric strings are read as
  // numbers, and a number given as a time or code becomes text. A missing or negative firstNum
  // comes from the code, a missing sumNum stays 0, and an issue of 1.5 reads as 0.
  fault({{"path", "/api/ssc/queryHistoryList"}, {"body", {{"result", {{"list", items}}}}}});
  auto draws = fetch(2, 1060);
  ASSERT_TRUE(draws) << draws.error().full();
  const std::vector<FetchedDraw> want{
      {" 0,5,5", "双", "5", 12, 0, 3},
      {"5,1,1", "单", "", 11, 5, 0},
      {"4,1,1", "双", "", 11, 4, 0},  // equal issues keep the answer's order
      {"9,1,1", "单", "t10", 10, 7, 11},
      {"123", "单", "", 0, 123, 0},
  };
  EXPECT_EQ(*draws, want);
}

TEST_F(DrawHistoryTest, TokenFormItemsSkipCancelledAndEmpty) {
  const json items = json::array({
      {{"IsCancel", true}, {"Balls", "1,2,3"}, {"QiShu", 20}},
      {{"IsCancel", "true"}, {"Balls", "1,2,3,4,5"}, {"QiShu", 21}, {"TimeDraw", "t21"}},
      {{"Balls", "  "}, {"QiShu", 22}},
      {{"Balls", "2,x,3"}, {"QiShu", "19"}},
  });
  // Code is the string '10001', not a number, so it is not a business failure. A boolean IsCancel
  // true drops an item, but the string 'true' does not. Blank Balls drop an item too. Sums skip
  // non-numbers, so '2,x,3' sums to 5.
  fault({{"path", "/zh-cn/Period/Other/GetHistoryList"}, {"body", {{"Code", "10001"}, {"Result", items}}}});
  auto draws = fetch(28, 1058);
  ASSERT_TRUE(draws) << draws.error().full();
  const std::vector<FetchedDraw> want{
      {"1,2,3,4,5", "单", "t21", 21, 1, 15},
      {"2,x,3", "双", "", 19, 2, 5},
  };
  EXPECT_EQ(*draws, want);
}

TEST(DrawHistoryRequest, TokenFormSendsItsHeaders) {
  boost::asio::io_context io;
  testing::FakeHttpServer site(io.get_executor(), [](const testing::FakeRequest&) {
    return testing::FakeReply{.body = R"({"Result":[]})"};
  });
  auto made = LotteryClient::create();
  ASSERT_TRUE(made);
  auto client = *made;
  client->set_url(site.base_url() + "/lottery/28/1058");
  // Surrounding blanks are trimmed, and the value is sent as given, without a second Bearer
  // prefix.
  client->set_token("  Bearer abc  ");
  Result<std::vector<FetchedDraw>> out = Error("not run");
  testing::run_async(io, [&]() -> boost::asio::awaitable<void> { out = co_await fetch_draw_history(client, kToday); });
  ASSERT_TRUE(out) << out.error().full();
  ASSERT_EQ(site.requests().size(), 1u);
  const testing::FakeRequest req = site.requests().front();
  EXPECT_EQ(req.target, "/zh-cn/Period/Other/GetHistoryList?lid=1058&count=150");
  const std::map<std::string, std::string> want{
      {"accept", "application/json, text/plain, */*"},
      {"accept-language", "zh-CN,zh;q=0.9"},
      {"user-agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/150.0.0.0 "
       "Safari/537.36"},
      {"origin", site.base_url()},
      {"referer", site.base_url() + "/"},
      {"authorization", "Bearer abc"},
      {"host", site.base_url().substr(7)},
  };
  EXPECT_EQ(req.headers, want);
}

// What the operator reads of each way a site can fail an answer: where it
// was asked and why, in his words; a site that answers too slowly is not
// one that never answered.
TEST(DrawHistoryFailures, EachSaysWhichAddressAndWhy) {
  boost::asio::io_context io;
  testing::FakeReply reply;
  testing::FakeHttpServer site(io.get_executor(), [&](const testing::FakeRequest&) { return reply; });
  auto client = LotteryClient::create(LotteryClientOptions{.timeout = 200ms}).value();
  client->set_url(site.base_url() + "/lottery/2/1060");
  const std::string asked = "GET " + site.base_url() + "/api/ssc/queryHistoryList/1060/" + kToday;
  auto stalled = std::make_shared<testing::FakeStream>();
  struct Case {
    testing::FakeReply reply;
    std::string full;
  };
  // Byte positions count from 1: the HTML fails at its first byte, and the cut-off array at byte
  // 18, just past its 17 bytes. A hang before any reply, a reply cut off in its head, and a body
  // that never finishes each get their own wording.
  const Case cases[] = {
      {{.status = 500, .body = "{}"}, "queryHistoryList status: " + asked + ": 对方应答 HTTP 500（Internal Server Error）"},
      {{.status = 503, .body = "{}"}, "queryHistoryList status: " + asked + ": 对方应答 HTTP 503（Service Unavailable）"},
      {{.body = "<html>502 Bad Gateway</html>"}, "parse queryHistoryList json: " + asked + ": 应答不是有效的 JSON（第 1 字节）"},
      {{.body = R"({"result": [1, 2,)"}, "parse queryHistoryList json: " + asked + ": 应答不是有效的 JSON（第 18 字节）"},
      {{.body = ""}, "parse queryHistoryList json: " + asked + ": 应答内容为空，不是 JSON"},
      {{.hang = true}, "GET queryHistoryList: HTTP send: " + asked + ": 等待应答超时（200 毫秒无应答）"},
      {{.start_then_hang = "HTTP/1.1 200 OK\r\nContent-Ty"},
       "GET queryHistoryList: HTTP send: " + asked + ": 接收应答超时（200 毫秒内未收完应答）"},
      {{.stream = stalled}, "GET queryHistoryList: HTTP read: " + asked + ": 读取应答内容超时（200 毫秒内未收完应答）"},
  };
  for (const Case& c : cases) {
    // The server's handler captures reply by reference, so this assignment sets what the next
    // request receives. The client and io_context are shared across cases.
    reply = c.reply;
    Result<std::vector<FetchedDraw>> out = Error("not run");
    testing::run_async(io, [&]() -> boost::asio::awaitable<void> { out = co_await fetch_draw_history(client, kToday); });
    ASSERT_FALSE(out) << c.full;
    EXPECT_EQ(out.error().full(), c.full);
  }
}

// The draws read from an answer served by a site of the test's own.
Result<std::vector<FetchedDraw>> fetch_served(std::uint32_t category, std::string body) {
  boost::asio::io_context io;
  testing::FakeHttpServer site(io.get_executor(),
                               [&](const testing::FakeRequest&) { return testing::FakeReply{.body = body}; });
  auto made = LotteryClient::create();
  if (!made) return made.error();
  auto client = *made;
  client->set_url(site.base_url() + "/lottery/" + std::to_string(category) + "/1058");
  // Any token lets the token form (28) send its request, and the served body then decides the
  // outcome.
  client->set_token("abc");
  Result<std::vector<FetchedDraw>> out = Error("not run");
  testing::run_async(io, [&]() -> boost::asio::awaitable<void> { out = co_await fetch_draw_history(client, kToday); });
  return out;
}

TEST(DrawHistoryBounds, AHugeAnswerGivesItsNewestDrawsWhateverTheirOrder) {
  // More than twice the bound, shuffled, with the newest issue twice and
  // members of no use (containers) inside the items and beside the list.
  const std::int64_t total = static_cast<std::int64_t>(2 * kMaxFetchedDraws + 500);
  std::vector<std::int64_t> issues;
  for (std::int64_t i = 1; i <= total; ++i) issues.push_back(i);
  std::mt19937 shuffle(7);
  std::shuffle(issues.begin(), issues.end(), shuffle);
  struct Form {
    std::uint32_t category;
    std::function<json(std::int64_t, const std::string&)> item;
    std::function<json(json)> answer;
  };
  const Form forms[] = {
      {2,
       [](std::int64_t issue, const std::string& code) {
         return json{{"preDrawIssue", issue}, {"preDrawCode", code}, {"extra", {{"deep", json::array({1, 2})}}}};
       },
       [](json items) { return json{{"other", {{"x", json::array({1})}}}, {"result", {{"list", std::move(items)}}}}; }},
      {28,
       [](std::int64_t issue, const std::string& code) {
         return json{{"QiShu", issue}, {"Balls", code}, {"extra", json::array({json::object()})}};
       },
       [](json items) { return json{{"Result", std::move(items)}, {"Code", 10000}}; }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.category);
    json items = json::array();
    for (const std::int64_t issue : issues) {
      // The newest issue comes twice, 1,1,1 before 2,2,2, so a stable ordering by issue must keep
      // 1,1,1 first.
      if (issue == total) items.push_back(form.item(issue, "1,1,1"));
      items.push_back(form.item(issue, issue == total ? "2,2,2" : "3,3,3"));
    }
    auto draws = fetch_served(form.category, form.answer(std::move(items)).dump());
    ASSERT_TRUE(draws) << draws.error().full();
    ASSERT_EQ(draws->size(), kMaxFetchedDraws);
    EXPECT_EQ((*draws)[0].code, "1,1,1") << "equal issues keep the answer's order";
    EXPECT_EQ((*draws)[1].code, "2,2,2");
    // From index 1, entry i holds issue total − i + 1 (1 gives total, 2 gives total − 1). The
    // first mismatch ends the loop instead of producing thousands of failures.
    for (std::size_t i = 1; i < draws->size(); ++i) {
      EXPECT_EQ((*draws)[i].issue, total - static_cast<std::int64_t>(i) + 1) << i;
      if ((*draws)[i].issue != total - static_cast<std::int64_t>(i) + 1) break;
    }
  }
}

TEST(DrawHistoryBounds, TheLastMemberOfANameIsTheOneRead) {
  // As a whole parse reads it: a later "result" replaces an earlier one.
  auto later = fetch_served(2, R"({"result":[{"preDrawIssue":1}],"result":{"list":[{"preDrawIssue":2}]}})");
  ASSERT_TRUE(later) << later.error().full();
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ(later->front().issue, 2);
  // Here the later result is the scalar 5, so the valid list before it is lost and the list counts
  // as missing.
  auto gone = fetch_served(2, R"({"result":{"list":[{"preDrawIssue":2}]},"result":5})");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "queryHistoryList 缺少 result.list 数组");
  auto scalars = fetch_served(2, R"({"result":[7,"x",{"preDrawIssue":3}]})");
  ASSERT_TRUE(scalars) << scalars.error().full();
  EXPECT_EQ(scalars->size(), 3u) << "an item that is not an object still counts";
}

TEST(DrawHistoryParts, SumsAndDirections) {
  // Blanks around numbers are trimmed, and text that is not a number is skipped: 'x', '+', '-' and
  // an empty field add nothing. -3 counts as negative (−3 + 5 = 2), and a 20-digit number too
  // large to read is skipped, leaving 1.
  const std::pair<const char*, std::int64_t> sums[] = {
      {"1,2,3,4,5", 15}, {" 1 , 2 ,x, 3", 6}, {"", 0}, {"+,-,4", 4}, {"-3,5", 2}, {"1,,2", 3},
      {"99999999999999999999,1", 1},
  };
  for (const auto& [text, want] : sums) EXPECT_EQ(sum_numbers(text), want) << text;
  // Only odd first numbers give '单'; −3 gives '双', so a negative number is not treated as odd.
  EXPECT_EQ(draw_direction(1), "单");
  EXPECT_EQ(draw_direction(0), "双");
  EXPECT_EQ(draw_direction(-3), "双");
  EXPECT_EQ(draw_direction(8), "双");
}

}  // namespace
}  // namespace zelk
