#include "platform/page_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include <optional>
#include <sstream>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lottery/draw_history.h"
#include "lottery/lottery_client.h"
#include "platform/page_bridge.h"
#include "platform/page_fixture.h"
#include "runtime/notifier.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"

namespace zelk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using namespace std::chrono_literals;

const std::string kSecret = "s3cr3t";

class PageServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start_server(std::nullopt); }

  void start_server(std::optional<ConnectionLimits> limits) {
    PageServerConfig config;
    config.port = 0;
    config.limits = limits;
    config.secret = kSecret;
    config.files = page_.files();
    config.handler = [this](IpcCall& call) {
      if (call.name == "get_state") {
        call.reply.resolve(R"({"state":"logged_in"})");
        return true;
      }
      if (call.name == "echo") {
        call.reply.resolve(call.payload.json.dump());
        return true;
      }
      if (call.name == "later") {
        held_.emplace(std::move(call));  // answered by the test, after the call returned
        call_held_.notify();
        return true;
      }
      return false;
    };
    auto started = PageServer::start(io_.get_executor(), app_, std::move(config));
    ASSERT_TRUE(started) << started.error().full();
    server_ = std::move(*started);
  }

  // Ends every connection, so no coroutine outlives the test.
  void TearDown() override {
    if (!server_) return;
    server_->stop();
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
  }

  http::request<http::string_body> post(const std::string& command, const std::string& body,
                                        std::optional<std::string> secret = kSecret) {
    http::request<http::string_body> req{http::verb::post, "/ipc/" + command, 11};
    req.set(http::field::host, host());
    if (secret) req.set(http::field::authorization, "Bearer " + *secret);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    return req;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // One request on a connection of its own; the whole answer.
  asio::awaitable<http::response<http::string_body>> exchange(http::request<http::string_body> req) {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), server_->port());
    co_await stream.async_connect(at, asio::use_awaitable);
    co_await http::async_write(stream, req, asio::use_awaitable);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
    co_return res;
  }

  asio::io_context io_;
  App app_ = App::create(io_.get_executor(), AppPaths{});
  testing::FakePage page_{testing::sample_page()};
  std::optional<IpcCall> held_;
  Notifier call_held_;
  std::unique_ptr<PageServer> server_;
};

TEST_F(PageServerTest, ListensOnLoopbackAndPrintsItsAddressWithTheSecret) {
  EXPECT_NE(server_->port(), 0);
  EXPECT_EQ(server_->page_url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/#token=" + kSecret);
}

TEST_F(PageServerTest, ACallAnswersItsJsonAndARefusalNeedsNoHandler) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    auto ok = co_await exchange(post("echo", R"({"a":[1,2]})"));
    EXPECT_EQ(ok.result_int(), 200);
    EXPECT_EQ(ok.body(), R"({"a":[1,2]})");

    auto missing = co_await exchange(post("nope", "{}"));
    EXPECT_EQ(missing.result_int(), 400);
    EXPECT_EQ(missing.body(), R"({"error":"Command nope not found"})");

    auto no_secret = co_await exchange(post("echo", "{}", std::nullopt));
    EXPECT_EQ(no_secret.result_int(), 401);

    auto foreign = post("echo", "{}");
    foreign.set(http::field::origin, "http://evil.example");
    auto refused = co_await exchange(foreign);
    EXPECT_EQ(refused.result_int(), 403);
    for (const auto& field : refused) EXPECT_EQ(field.name_string().find("Access-Control"), std::string::npos);

    auto wrong_host = post("echo", "{}");
    wrong_host.set(http::field::host, "attacker.example:" + std::to_string(server_->port()));
    EXPECT_EQ((co_await exchange(wrong_host)).result_int(), 403);
  });
}

TEST_F(PageServerTest, ACallStaysOpenUntilItsCommandAnswers) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()),
                                  asio::use_awaitable);
    co_await http::async_write(stream, post("later", "{}"), asio::use_awaitable);
    // Answer the call once the handler holds it.
    while (!held_) co_await call_held_.wait();
    held_->reply.reject("封盘失败");
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    co_await http::async_read(stream, buffer, res, asio::use_awaitable);
    EXPECT_EQ(res.result_int(), 400);
    EXPECT_EQ(nlohmann::json::parse(res.body())["error"], "封盘失败");

    // The connection stays usable for the next call.
    co_await http::async_write(stream, post("echo", "[]"), asio::use_awaitable);
    http::response<http::string_body> next;
    co_await http::async_read(stream, buffer, next, asio::use_awaitable);
    EXPECT_EQ(next.body(), "[]");
  });
}

TEST_F(PageServerTest, TheEventStreamCarriesPageEvents) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    beast::tcp_stream stream(co_await asio::this_coro::executor);
    co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server_->port()),
                                  asio::use_awaitable);
    const std::string req = "GET /ipc/events?token=" + kSecret + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(req), asio::use_awaitable);
    std::string got;
    auto dyn = asio::dynamic_buffer(got);
    std::size_t n = co_await asio::async_read_until(stream, dyn, ": connected\n\n", asio::use_awaitable);
    const std::string head = got.substr(0, n);
    dyn.consume(n);
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    EXPECT_EQ(head.find("Access-Control"), std::string::npos) << head;

    app_.emit("data:changed", nlohmann::json::object());
    emit_log(app_, "ok", "已连接");
    n = co_await asio::async_read_until(stream, dyn, "已连接\"}\n\n", asio::use_awaitable);
    EXPECT_EQ(got.substr(0, n),
              "event: data:changed\ndata: {}\n\nevent: bot:log\ndata: {\"level\":\"ok\",\"msg\":\"已连接\"}\n\n");
  });
}

// Opens the event stream and reads its head.
asio::awaitable<beast::tcp_stream> open_events(std::uint16_t port, const std::string& host, std::string& got) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), asio::use_awaitable);
  const std::string req = "GET /ipc/events?token=" + kSecret + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(req), asio::use_awaitable);
  auto dyn = asio::dynamic_buffer(got);
  const std::size_t n = co_await asio::async_read_until(stream, dyn, ": connected\n\n", asio::use_awaitable);
  dyn.consume(n);
  co_return stream;
}

TEST_F(PageServerTest, APageThatReadsKeepsItsStreamThroughABurstAndSeesEveryLine) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 2500;  // 10,000 in all, each with its own change
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    std::string got;
    beast::tcp_stream stream = co_await open_events(server_->port(), host(), got);
    std::vector<std::thread> emitters;
    for (int t = 0; t < kThreads; ++t) {
      emitters.emplace_back([this, t] {
        for (int i = 0; i < kLinesEach; ++i) {
          emit_log(app_, "ok", fmt::format("下注 {}-{}", t, i));
          app_.emit("data:changed", nlohmann::json::object());
        }
      });
    }
    // The page reads while the burst goes on; the stream must not end.
    auto dyn = asio::dynamic_buffer(got);
    std::size_t lines = 0;
    bool joined = false;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(stream, dyn, "\n\n", kTuple);
      EXPECT_FALSE(ec) << "the stream ended after " << lines << " lines: " << ec.message();
      if (ec) break;
      const std::string frame = got.substr(0, n);
      dyn.consume(n);
      if (frame.find("结束") != std::string::npos) break;
      if (frame.starts_with("event: bot:log\n")) ++lines;
      if (!joined && lines == kThreads * kLinesEach) {
        for (auto& e : emitters) e.join();
        joined = true;
        emit_log(app_, "ok", "结束");
      }
    }
    if (!joined) {
      for (auto& e : emitters) e.join();
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLinesEach));
  });
}

TEST_F(PageServerTest, APageThatDoesNotReadIsCutOffWithinItsBound) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    std::string got;
    beast::tcp_stream stream = co_await open_events(server_->port(), host(), got);
    // Far more than a stream may hold back, emitted while nothing is read.
    const std::string text(4000, 'x');
    std::size_t emitted = 0;
    for (int i = 0; i < 10000; ++i) {
      emit_log(app_, "ok", text);
      emitted += text.size();
    }
    std::size_t received = got.size();
    for (;;) {
      std::array<char, 64 * 1024> chunk{};
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), kTuple);
      received += n;
      if (ec) {
        EXPECT_EQ(ec, asio::error::eof) << ec.message();
        break;
      }
    }
    EXPECT_LT(received, emitted / 2) << "the stream was cut off";
  });
}

TEST_F(PageServerTest, ABodyOverTheLimitIsRefused) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    auto res = co_await exchange(post("echo", std::string(2 * 1024 * 1024, ' ')));
    EXPECT_EQ(res.result_int(), 413);
  });
}

TEST_F(PageServerTest, ServesThePageCompressedToABrowserThatTakesBrotli) {
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    http::request<http::string_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, host());
    req.set(http::field::accept_encoding, "gzip, br");
    auto res = co_await exchange(req);
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::field::content_encoding], "br");
    EXPECT_EQ(res.body(), page_.compressed(0));
    EXPECT_NE(res["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
  });
}

// A connection of the test's own that sends nothing: a plain blocking socket,
// connected through the system's queue whether or not the server accepts.
class IdleConnection {
 public:
  explicit IdleConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  IdleConnection(IdleConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_) {}
  IdleConnection(const IdleConnection&) = delete;
  ~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Waits, on the runtime, until the server has closed `conn` (its end reads
// as finished or reset).
asio::awaitable<void> until_closed_by_server(const IdleConnection& conn) {
  tcp::socket socket(co_await asio::this_coro::executor);
  socket.assign(tcp::v4(), ::dup(conn.fd()));
  char byte = 0;
  auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kTuple);
  EXPECT_TRUE(ec) << "the server sent " << n << " bytes to a connection that asked nothing";
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
  return n;
}

class PageServerLimitsTest : public PageServerTest {
 protected:
  void SetUp() override {}
};

TEST_F(PageServerLimitsTest, AConnectionWithoutAWholeRequestHasAShortFirstDeadline) {
  start_server(ConnectionLimits{.max_connections = 16, .max_waiting = 8, .first_request_timeout = 50ms});
  IdleConnection silent(server_->port());
  IdleConnection half(server_->port());
  ASSERT_TRUE(silent.connected() && half.connected());
  const std::string part = "POST /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\n";
  ASSERT_EQ(::send(half.fd(), part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    co_await until_closed_by_server(silent);
    co_await until_closed_by_server(half);
    // A whole request within the deadline is answered as ever.
    auto ok = co_await exchange(post("echo", "[1]"));
    EXPECT_EQ(ok.body(), "[1]");
  });
}

// The bytes of `req` as they go on the wire.
std::string wire(const http::request<http::string_body>& req) {
  std::ostringstream out;
  out << req;
  return std::move(out).str();
}

void send_all(const IdleConnection& conn, const std::string& bytes) {
  ASSERT_EQ(::send(conn.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The test's own socket on the runtime, for reading what the server says.
asio::awaitable<beast::tcp_stream> on_runtime(const IdleConnection& conn) {
  tcp::socket socket(co_await asio::this_coro::executor);
  socket.assign(tcp::v4(), ::dup(conn.fd()));
  co_return beast::tcp_stream(std::move(socket));
}

// The server's next answer on `stream`; with `then_closed`, the server must
// end the connection after it.
asio::awaitable<http::response<http::string_body>> next_answer(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                               bool then_closed = false) {
  http::response<http::string_body> res;
  auto [ec, n] = co_await http::async_read(stream, buffer, res, kTuple);
  EXPECT_FALSE(ec) << ec.message();
  if (then_closed) {
    http::response<http::string_body> more;
    auto [end, m] = co_await http::async_read(stream, buffer, more, kTuple);
    EXPECT_EQ(end, http::error::end_of_stream) << end.message();
  }
  co_return res;
}

void expect_busy(const http::response<http::string_body>& res) {
  EXPECT_EQ(res.result_int(), 503);
  EXPECT_EQ(res.body(), R"({"error":"server busy"})");
}

TEST_F(PageServerLimitsTest, TheOldestWaitingCallGivesWayToANewOneAndIsToldTheServerIsBusy) {
  start_server(ConnectionLimits{.max_connections = 16, .max_waiting = 2, .first_request_timeout = 1h});
  // Two calls whose heads are still on the way, then a third connection.
  const std::string call = wire(post("echo", "[2]"));
  const std::size_t head_part = call.find("\r\n") + 2;
  std::vector<IdleConnection> calls;
  for (int i = 0; i < 2; ++i) {
    calls.emplace_back(server_->port());
    send_all(calls.back(), call.substr(0, head_part));
  }
  IdleConnection newest(server_->port());
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    beast::tcp_stream oldest = co_await on_runtime(calls[0]);
    beast::flat_buffer buffer;
    expect_busy(co_await next_answer(oldest, buffer, /*then_closed=*/true));

    // The second goes on and is answered.
    send_all(calls[1], call.substr(head_part));
    beast::tcp_stream second = co_await on_runtime(calls[1]);
    beast::flat_buffer second_buffer;
    EXPECT_EQ((co_await next_answer(second, second_buffer)).body(), "[2]");
  });
}

// Sends a call on `conn` and reads its answer: the connection is then idle.
asio::awaitable<std::string> call_on(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     http::request<http::string_body> req) {
  co_await http::async_write(stream, req, asio::use_awaitable);
  co_return (co_await next_answer(stream, buffer)).body();
}

TEST_F(PageServerLimitsTest, AtTheCapTheConnectionIdleTheShortestGivesWayToANewOne) {
  start_server(ConnectionLimits{.max_connections = 2, .max_waiting = 2, .first_request_timeout = 1h,
                                .idle_timeout = 1h});
  IdleConnection first(server_->port());
  IdleConnection second(server_->port());
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    beast::tcp_stream a = co_await on_runtime(first);
    beast::tcp_stream b = co_await on_runtime(second);
    beast::flat_buffer a_buffer;
    beast::flat_buffer b_buffer;
    EXPECT_EQ(co_await call_on(a, a_buffer, post("echo", "[1]")), "[1]");
    EXPECT_EQ(co_await call_on(b, b_buffer, post("echo", "[2]")), "[2]");

    // Both are idle and every permit is taken: a new call gets through, and
    // the one idle the shortest made room for it.
    auto state = co_await exchange(post("get_state", "{}"));
    EXPECT_EQ(state.body(), R"({"state":"logged_in"})");
    expect_busy(co_await next_answer(b, b_buffer, /*then_closed=*/true));

    // The one idle the longest is still served.
    EXPECT_EQ(co_await call_on(a, a_buffer, post("echo", "[3]")), "[3]");
  });
}

TEST_F(PageServerLimitsTest, AtTheCapWithNoneIdleTheNextToBecomeIdleGivesWay) {
  start_server(ConnectionLimits{.max_connections = 2, .max_waiting = 2, .first_request_timeout = 1h,
                                .idle_timeout = 1h});
  // One call held by its command, one still being sent, and a third that
  // finds no permit free and no connection idle: it waits in the system's
  // queue until the held call is answered, and that connection then makes
  // room instead of idling.
  IdleConnection calling(server_->port());
  send_all(calling, wire(post("later", "{}")));
  IdleConnection asking(server_->port());
  const std::string call = wire(post("echo", "[2]"));
  send_all(asking, call.substr(0, call.size() / 2));
  IdleConnection newcomer(server_->port());
  send_all(newcomer, wire(post("get_state", "{}")));
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    while (!held_) co_await call_held_.wait();
    held_->reply.resolve("true");
    beast::tcp_stream held = co_await on_runtime(calling);
    beast::flat_buffer buffer;
    EXPECT_EQ((co_await next_answer(held, buffer)).body(), "true");
    expect_busy(co_await next_answer(held, buffer, /*then_closed=*/true));

    beast::tcp_stream late = co_await on_runtime(newcomer);
    beast::flat_buffer late_buffer;
    EXPECT_EQ((co_await next_answer(late, late_buffer)).body(), R"({"state":"logged_in"})");
  });
}

// Lifts the soft descriptor limit to `needed` for the test's own sockets
// besides the server's share, and puts it back at the end.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t needed) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &before_) == 0 && before_.rlim_max >= needed;
    if (!ok_) return;
    rlimit tight = before_;
    tight.rlim_cur = needed;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &before_);
  }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

// 3,000 local connections that never send anything, in a process whose
// descriptors would not hold them all: a command call still answers and a
// lottery fetch still gets its descriptor. Without the caps the server takes
// every free descriptor for the idle ones and both fail.
TEST_F(PageServerLimitsTest, AFloodOfIdleConnectionsKeepsNeitherThePageNorTheLotteryOut) {
  constexpr std::size_t kIdle = 3000;
  constexpr std::uint64_t kServerShare = 512;  // descriptors left beside the test's own
  // The first-request deadline is long here: the caps alone must hold.
  start_server(ConnectionLimits{.max_connections = ConnectionLimits::for_descriptors(kServerShare).max_connections,
                                .max_waiting = ConnectionLimits::for_descriptors(kServerShare).max_waiting,
                                .first_request_timeout = 1h});
  testing::FakeHttpServer site(io_.get_executor(), [](const testing::FakeRequest&) {
    return testing::FakeReply{.body = R"({"result":[{"preDrawIssue":7,"preDrawCode":"1,2,3"}]})"};
  });
  auto lottery = LotteryClient::create();
  ASSERT_TRUE(lottery) << lottery.error().full();
  (*lottery)->set_url(site.base_url() + "/lottery/2/1060");

  const DescriptorLimit limit(open_descriptors() + kIdle + kServerShare);
  ASSERT_TRUE(limit.ok()) << "the hard limit leaves no room for the flood";

  std::vector<IdleConnection> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  testing::run_async(
      io_,
      [&]() -> asio::awaitable<void> {
        auto state = co_await exchange(post("get_state", "{}"));
        EXPECT_EQ(state.result_int(), 200);
        EXPECT_EQ(state.body(), R"({"state":"logged_in"})");
        std::string date = "2024-03-10";
        auto request = fetch_draw_history(*lottery, std::move(date));
        auto draws = co_await std::move(request);
        EXPECT_TRUE(draws) << draws.error().full();
        if (!draws) co_return;
        EXPECT_EQ(draws->size(), 1u);
        if (!draws->empty()) {
          EXPECT_EQ(draws->front().issue, 7);
        }
      });
}

// What has come on `conn` so far, without waiting.
std::string received_so_far(const IdleConnection& conn) {
  std::string got;
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t n = ::recv(conn.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return got;
}

// 1,000 connections that send nothing, all queued before the server takes
// any, then a call: it answers, and of the idle ones only the newest that fit
// the waiting room were given a handler. The others were told the server is
// busy and closed at the door; starting a handler for each of them, only for
// it to give way to the next, cost about a millisecond a connection on the
// checking build and held the call back by seconds.
TEST_F(PageServerLimitsTest, AQueuedFloodIsClosedAtTheDoorAndACallBehindItAnswers) {
  constexpr std::size_t kIdle = 1000;
  constexpr std::size_t kWaiting = 8;
  start_server(ConnectionLimits{.max_connections = 64, .max_waiting = kWaiting, .first_request_timeout = 1h});
  std::vector<IdleConnection> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().connected()) << i;
  }
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    auto state = co_await exchange(post("get_state", "{}"));
    EXPECT_EQ(state.body(), R"({"state":"logged_in"})");
  });
  // The flood is taken in one pass, the call in that pass or the next.
  EXPECT_LE(server_->connections_started(), 2 * kWaiting + 1);
  const std::string oldest = received_so_far(idle.front());
  EXPECT_NE(oldest.find(R"({"error":"server busy"})"), std::string::npos) << oldest;
  EXPECT_EQ(received_so_far(idle.back()), "");
}

// 2,000 local connections that each send one whole call and then sit idle,
// against the caps of a process with 1,024 descriptors: the page's call
// still gets through. It can only have been taken after all of them (the
// system's queue is first come, first served), so by then all but the
// capped number of them have made room, each told that the server is busy.
// Without the idle ones giving way, the page waits behind them for their
// idle time.
TEST_F(PageServerLimitsTest, IdleKeepAliveConnectionsMakeRoomForThePage) {
  constexpr std::size_t kIdle = 2000;
  constexpr std::uint64_t kServerShare = 1024;
  const ConnectionLimits caps = ConnectionLimits::for_descriptors(kServerShare);
  // Long deadlines: making room alone must let the page in.
  start_server(ConnectionLimits{.max_connections = caps.max_connections,
                                .max_waiting = caps.max_waiting,
                                .first_request_timeout = 1h,
                                .idle_timeout = 1h});
  const DescriptorLimit limit(open_descriptors() + kIdle + kServerShare);
  ASSERT_TRUE(limit.ok()) << "the hard limit leaves no room for the idle connections";

  const std::string call = wire(post("echo", "[]"));
  std::vector<IdleConnection> idle;
  idle.reserve(kIdle);
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.emplace_back(server_->port());
    ASSERT_TRUE(idle.back().connected()) << i;
    send_all(idle.back(), call);
  }
  {
    // Several threads, as the program runs its runtime.
    testing::RuntimeThreads runtime(io_, 4);
    // Shared: a call that never answers completes after the test is gone.
    auto answered = std::make_shared<std::promise<http::response<http::string_body>>>();
    auto answer = answered->get_future();
    asio::co_spawn(io_, exchange(post("get_state", "{}")),
                   [answered](std::exception_ptr e, http::response<http::string_body> res) {
                     if (e) {
                       answered->set_exception(e);
                     } else {
                       answered->set_value(std::move(res));
                     }
                   });
    ASSERT_EQ(answer.wait_for(testing::kHungTestLimit), std::future_status::ready);
    const auto state = answer.get();
    EXPECT_EQ(state.result_int(), 200);
    EXPECT_EQ(state.body(), R"({"state":"logged_in"})");
  }
  std::size_t told_busy = 0;
  for (const IdleConnection& conn : idle) {
    if (received_so_far(conn).find(R"({"error":"server busy"})") != std::string::npos) ++told_busy;
  }
  EXPECT_GE(told_busy, kIdle + 1 - caps.max_connections);
}

// At the streams' cap a new stream takes the place of the oldest, which
// ends; the others go on carrying events.
TEST_F(PageServerLimitsTest, TheOldestEventStreamGivesWayToANewOne) {
  start_server(ConnectionLimits{.max_connections = 16, .max_waiting = 8, .first_request_timeout = 1h,
                                .idle_timeout = 1h, .max_streams = 2});
  testing::run_async(io_, [&]() -> asio::awaitable<void> {
    std::array<std::string, 3> got;
    beast::tcp_stream oldest = co_await open_events(server_->port(), host(), got[0]);
    beast::tcp_stream second = co_await open_events(server_->port(), host(), got[1]);
    beast::tcp_stream newest = co_await open_events(server_->port(), host(), got[2]);
    for (;;) {
      std::array<char, 256> chunk{};
      auto [ec, n] = co_await oldest.async_read_some(asio::buffer(chunk), kTuple);
      if (ec) break;
      EXPECT_EQ(std::string(chunk.data(), n).find("event:"), std::string::npos) << "the oldest stream still carries";
    }
    emit_log(app_, "ok", "仍在");
    for (auto [stream, text] : std::array{std::pair{&second, &got[1]}, std::pair{&newest, &got[2]}}) {
      auto dyn = asio::dynamic_buffer(*text);
      auto [ec, n] = co_await asio::async_read_until(*stream, dyn, "仍在\"}\n\n", kTuple);
      EXPECT_FALSE(ec) << ec.message();
    }
  });
}

// 900 event streams, against the caps of a process with 1,024 descriptors:
// a command call still gets its answer. Streams never end on their own, so
// without a cap of their own they would hold every place and the call would
// wait in the system's queue for as long as they stay.
TEST_F(PageServerLimitsTest, EventStreamsCannotKeepACommandCallOut) {
  constexpr std::size_t kStreams = 900;
  constexpr std::uint64_t kServerShare = 1024;
  const ConnectionLimits caps = ConnectionLimits::for_descriptors(kServerShare);
  ASSERT_LT(caps.max_connections, kStreams);
  start_server(caps);
  const DescriptorLimit limit(open_descriptors() + kStreams + kServerShare);
  ASSERT_TRUE(limit.ok()) << "the hard limit leaves no room for the streams";

  const std::string subscribe = "GET /ipc/events?token=" + kSecret + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<IdleConnection> streams;
  streams.reserve(kStreams);
  for (std::size_t i = 0; i < kStreams; ++i) {
    streams.emplace_back(server_->port());
    ASSERT_TRUE(streams.back().connected()) << i;
    send_all(streams.back(), subscribe);
  }
  testing::RuntimeThreads runtime(io_, 4);
  // Shared: a call that never answers completes after the test is gone.
  auto answered = std::make_shared<std::promise<http::response<http::string_body>>>();
  auto answer = answered->get_future();
  asio::co_spawn(io_, exchange(post("get_state", "{}")),
                 [answered](std::exception_ptr e, http::response<http::string_body> res) {
                   if (e) {
                     answered->set_exception(e);
                   } else {
                     answered->set_value(std::move(res));
                   }
                 });
  ASSERT_EQ(answer.wait_for(testing::kHungTestLimit), std::future_status::ready);
  const auto state = answer.get();
  EXPECT_EQ(state.result_int(), 200);
  EXPECT_EQ(state.body(), R"({"state":"logged_in"})");
}

TEST(ConnectionLimits, KeepAShareOfTheDescriptorsForTheRestOfTheProgram) {
  struct Case {
    std::uint64_t descriptors;
    std::size_t connections, waiting, streams;
  };
  for (const Case c : {Case{1024, 768, 384, 32}, Case{256, 192, 96, 32}, Case{100, 36, 18, 9},
                       Case{20000, 4096, 512, 32}, Case{10, 2, 1, 1}}) {
    const ConnectionLimits limits = ConnectionLimits::for_descriptors(c.descriptors);
    EXPECT_EQ(limits.max_connections, c.connections) << c.descriptors;
    EXPECT_EQ(limits.max_waiting, c.waiting) << c.descriptors;
    EXPECT_EQ(limits.max_streams, c.streams) << c.descriptors;
    EXPECT_LT(limits.max_connections, c.descriptors);
  }
}

TEST(PageServerStart, APortInUseIsAFailure) {
  asio::io_context io;
  App app = App::create(io.get_executor(), AppPaths{});
  PageServerConfig first;
  first.port = 0;
  auto a = PageServer::start(io.get_executor(), app, first);
  ASSERT_TRUE(a);
  PageServerConfig second;
  second.port = (*a)->port();
  auto b = PageServer::start(io.get_executor(), app, second);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().full().find(std::to_string(second.port)), std::string::npos);
}

}  // namespace
}  // namespace zelk
