#include "http/http_client.h"

#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/ports.h"

namespace zelk {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A key and a self-signed certificate for the given subject alternative
// names ("IP:127.0.0.1,DNS:localhost"), both as PEM.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

TestCert make_cert(const std::string& alt_names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("zelk test"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt_names.c_str());
  X509_add_ext(x, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(x, key, EVP_sha256());

  TestCert out;
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, x);
  out.cert_pem = bio_text(cert_bio);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(key_bio);
  BIO_free(key_bio);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string server_name;  // SNI, over TLS
};

struct Reply {
  unsigned status = 200;
  std::string location{};
  std::string body{};
};

// A one-request-per-connection server on 127.0.0.1, plain or TLS, whose
// handler may answer with a Location.
class TestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  TestServer(asio::io_context& io, Handler handler, const TestCert* cert = nullptr)
      : state_(std::make_shared<State>(io, std::move(handler))) {
    if (cert != nullptr) {
      state_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      state_->tls->use_certificate_chain(asio::buffer(cert->cert_pem));
      state_->tls->use_private_key(asio::buffer(cert->key_pem), asio::ssl::context::pem);
    }
    asio::co_spawn(io, accept_loop(state_), asio::detached);
  }
  ~TestServer() { state_->acceptor.close(); }

  std::string origin(const char* scheme = "http", const char* host = "127.0.0.1") const {
    return fmt::format("{}://{}:{}", scheme, host, state_->acceptor.local_endpoint().port());
  }
  std::vector<SeenRequest> requests() const {
    std::lock_guard hold(state_->mu);
    return state_->seen;
  }

 private:
  struct State {
    State(asio::io_context& io, Handler h)
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), handler(std::move(h)) {}
    tcp::acceptor acceptor;
    Handler handler;
    std::unique_ptr<asio::ssl::context> tls;
    mutable std::mutex mu;
    std::vector<SeenRequest> seen;  // guarded by mu
  };

  template <class Stream>
  static asio::awaitable<void> serve(std::shared_ptr<State> state, Stream& stream, std::string server_name) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(stream, buf, req, kTuple);
    if (ec) co_return;
    SeenRequest seen{std::string(req.method_string()), std::string(req.target()), {}, req.body(), server_name};
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    {
      std::lock_guard hold(state->mu);
      state->seen.push_back(seen);
    }
    const Reply reply = state->handler(seen);
    http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
    if (!reply.location.empty()) res.set(http::field::location, reply.location);
    res.body() = reply.body;
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, kTuple);
  }

  static asio::awaitable<void> session(std::shared_ptr<State> state, tcp::socket sock) {
    if (!state->tls) {
      co_await serve(state, sock, "");
      co_return;
    }
    beast::ssl_stream<tcp::socket> stream(std::move(sock), *state->tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    if (ec) co_return;
    const char* sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    co_await serve(state, stream, sni == nullptr ? "" : sni);
    auto [sec] = co_await stream.async_shutdown(kTuple);
    (void)sec;  // the client may already have gone
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    while (true) {
      auto [ec, sock] = co_await state->acceptor.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(state->acceptor.get_executor(), session(state, std::move(sock)), asio::detached);
    }
  }

  std::shared_ptr<State> state_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  Result<HttpResponse> get(const HttpClient& client, std::string url, HttpHeaders headers = {}) {
    Result<HttpResponse> out = Error("not run");
    testing::run_async(io, [&]() -> asio::awaitable<void> { out = co_await client.get(url, headers); });
    return out;
  }
  static HttpClient tls_client(std::optional<std::string> ca, std::size_t redirects = 0) {
    auto made = HttpClient::with_tls(HttpOptions{.timeout = 5s, .max_redirects = redirects},
                                     TlsOptions{.extra_ca_pem = std::move(ca)});
    EXPECT_TRUE(made) << made.error().full();
    return *made;
  }

  asio::io_context io;
};

// A stream's body comes in pieces as large as the socket has bytes for, not
// in the few hundred bytes its head was read with: every piece costs its
// reader a turn of its loop.
TEST_F(HttpClientTest, AStreamedBodyIsReadInLargePieces) {
  constexpr std::size_t kBody = 4 * 1024 * 1024;
  auto body = std::make_shared<testing::FakeStream>();
  testing::FakeHttpServer server(io.get_executor(),
                                 [&](const testing::FakeRequest&) { return testing::FakeReply{.stream = body}; });
  body->push(std::string(kBody, 'x'));
  body->end();
  const HttpClient client(HttpOptions{.timeout = 5s});
  std::size_t got = 0;
  std::size_t pieces = 0;
  testing::run_async(io, [&]() -> asio::awaitable<void> {
    auto stream = co_await client.open_stream(server.base_url() + "/events");
    EXPECT_TRUE(stream) << stream.error().full();
    if (!stream) co_return;
    for (;;) {
      auto piece = co_await stream->next();
      EXPECT_TRUE(piece) << piece.error().full();
      if (!piece || !*piece) break;
      got += (*piece)->size();
      ++pieces;
    }
  });
  EXPECT_EQ(got, kBody);
  EXPECT_LT(pieces, kBody / (4 * 1024)) << "more than one piece per 4 KiB on average";
}

TEST_F(HttpClientTest, HttpsChecksTheChainAndTheHostNameAndSendsSni) {
  const TestCert cert = make_cert("IP:127.0.0.1,DNS:localhost");
  TestServer server(io, [](const SeenRequest&) { return Reply{.body = "secure"}; }, &cert);

  auto ok = get(tls_client(cert.cert_pem), server.origin("https", "localhost") + "/x");
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->body, "secure");
  auto by_address = get(tls_client(cert.cert_pem), server.origin("https") + "/y");
  ASSERT_TRUE(by_address) << by_address.error().full();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].server_name, "localhost");
  EXPECT_EQ(seen[1].server_name, "");  // no SNI for an address

  // Not in the system store: refused.
  auto untrusted = get(tls_client(std::nullopt), server.origin("https") + "/z");
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().to_string(), "HTTP send");

  // A trusted certificate for another name: refused.
  const TestCert other = make_cert("DNS:other.example");
  TestServer wrong_name(io, [](const SeenRequest&) { return Reply{}; }, &other);
  auto mismatch = get(tls_client(other.cert_pem), wrong_name.origin("https") + "/");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "HTTP send");
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(wrong_name.requests().empty());

  // A plain client takes no https address at all.
  auto plain = get(HttpClient(HttpOptions{.timeout = 5s}), server.origin("https") + "/");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().full().starts_with("HTTP send: unsupported address")) << plain.error().full();
}

TEST_F(HttpClientTest, RedirectsKeepTheAuthorizationAtHomeOnly) {
  TestServer away(io, [](const SeenRequest&) { return Reply{.body = "arrived"}; });
  TestServer home(io, [&](const SeenRequest& r) {
    if (r.target == "/start") return Reply{.status = 302, .location = "next?q=1"};
    if (r.target == "/next?q=1") return Reply{.status = 307, .location = away.origin() + "/far"};
    return Reply{.status = 404};
  });
  const HttpClient client(HttpOptions{.timeout = 5s, .max_redirects = 10});
  HttpHeaders headers{{"authorization", "Bearer s3cret"}, {"x-kind", "history"}};
  auto r = get(client, home.origin() + "/start", headers);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(r->body, "arrived");

  const auto at_home = home.requests();
  ASSERT_EQ(at_home.size(), 2u);
  EXPECT_EQ(at_home[1].headers.at("authorization"), "Bearer s3cret");
  const auto far = away.requests();
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].target, "/far");
  EXPECT_EQ(far[0].headers.count("authorization"), 0u);
  EXPECT_EQ(far[0].headers.at("x-kind"), "history");

  // Without redirects allowed the first answer comes back as it is.
  auto first = get(HttpClient(HttpOptions{.timeout = 5s}), home.origin() + "/start");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 302u);
}

TEST_F(HttpClientTest, MoreThanTheAllowedRedirectsFail) {
  TestServer loop(io, [](const SeenRequest&) { return Reply{.status = 301, .location = "/again"}; });
  auto r = get(HttpClient(HttpOptions{.timeout = 5s, .max_redirects = 10}), loop.origin() + "/again");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "HTTP send: more than 10 redirects");
  EXPECT_EQ(loop.requests().size(), 11u);
}

TEST_F(HttpClientTest, ASeeOtherAfterAPostContinuesAsABodilessGet) {
  TestServer server(io, [](const SeenRequest& r) {
    return r.method == "POST" ? Reply{.status = 303, .location = "/result"} : Reply{.body = "done"};
  });
  const HttpClient client(HttpOptions{.timeout = 5s, .max_redirects = 3});
  Result<HttpResponse> out = Error("not run");
  testing::run_async(io, [&]() -> asio::awaitable<void> {
    std::optional<std::string> body = R"({"a":1})";
    out = co_await client.post(server.origin() + "/submit", body);
  });
  ASSERT_TRUE(out) << out.error().full();
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/result");
  EXPECT_EQ(seen[1].body, "");
}

TEST_F(HttpClientTest, RefusedHeadersAndAddressesAreNeverSent) {
  TestServer server(io, [](const SeenRequest&) { return Reply{}; });
  const HttpClient client(HttpOptions{.timeout = 5s});
  HttpHeaders injected{{"authorization", "Bearer abc\r\nx-evil: 1"}};
  auto r = get(client, server.origin() + "/", injected);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "HTTP send: bad value of header authorization");

  auto spaced = get(client, server.origin() + "/a b");
  ASSERT_FALSE(spaced);
  EXPECT_TRUE(spaced.error().full().starts_with("HTTP send: bad address")) << spaced.error().full();

  // The refusal shows the address without what may be a secret (a password
  // before the host, a key in the query) and on one line.
  auto with_user = get(client, "http://op:hunter2@127.0.0.1:1/x?key=s3cret");
  ASSERT_FALSE(with_user);
  EXPECT_EQ(with_user.error().full(), "HTTP send: unsupported address http://***@127.0.0.1:1/x");
  auto broken = get(client, server.origin() + "/a\nforged line");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().full().find('\n'), std::string::npos) << broken.error().full();
  EXPECT_TRUE(server.requests().empty());
}

// Accepts every connection and never answers; each is held until the client
// lets go of it. Served by a thread of its own.
class SilentServer {
 public:
  SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", acceptor_.local_endpoint().port()); }

 private:
  static asio::awaitable<void> hold(tcp::socket sock) {
    std::array<char, 4096> sink{};
    while (true) {
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(sink), kTuple);
      if (ec) co_return;
    }
  }
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      asio::co_spawn(io_, hold(std::move(sock)), asio::detached);
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// A client cannot be built without naming how long it waits, so a peer that
// never answers is always cut off.
static_assert(!std::is_default_constructible_v<HttpOptions>);
static_assert(!std::is_default_constructible_v<HttpClient>);

// Waves of requests that all time out, on an io_context run by several
// threads: the time-out's close, the completions and the end of each
// stream meet on those threads.
TEST(HttpClientTimeouts, WavesOfConcurrentTimeOutsOnSeveralThreadsEachEndAsATimeOut) {
  constexpr int kWaves = 20;
  constexpr int kPerWave = 200;
  constexpr int kThreads = 4;
  SilentServer server;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&] { io.run(); });

  const HttpClient client(HttpOptions{.timeout = 50ms});
  std::mutex mu;
  std::map<std::string, int> outcomes;  // guarded by mu: the full text of each failure, counted
  for (int wave = 0; wave < kWaves; ++wave) {
    std::latch finished(kPerWave);
    for (int i = 0; i < kPerWave; ++i) {
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            auto r = co_await client.get(server.url());
            const std::string outcome = r ? "answered" : r.error().to_string() + " " + http_timeout(r.error()).value_or("-");
            {
              std::lock_guard hold(mu);
              ++outcomes[outcome];
            }
            finished.count_down();
          },
          asio::detached);
    }
    finished.wait();
  }
  work.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"HTTP send 超时（50 毫秒无应答）", kWaves * kPerWave}}));
}

TEST(HttpStatusFailure, NamesTheAddressWithoutItsQueryAndTheStatusInTheOperatorsWords) {
  struct Case {
    std::string url;
    unsigned status;
    std::string full;
  };
  const std::string long_path(200, 'p');
  const Case cases[] = {
      {"http://127.0.0.1:9800/api/hash/get28HistoryList/1060", 500,
       "GET http://127.0.0.1:9800/api/hash/get28HistoryList/1060: 对方应答 HTTP 500（Internal Server Error）"},
      {"https://site.example/x?lid=1&token=s3cret", 404, "GET https://site.example/x: 对方应答 HTTP 404（Not Found）"},
      {"http://127.0.0.1:9800/x", 590, "GET http://127.0.0.1:9800/x: 对方应答 HTTP 590"},
      {"http://h/" + long_path, 502,
       "GET " + ("http://h/" + long_path).substr(0, 160) + "...: 对方应答 HTTP 502（Bad Gateway）"},
      {"ftp://h/x?token=s3cret", 500, "GET ftp://h/x: 对方应答 HTTP 500（Internal Server Error）"},
  };
  for (const Case& c : cases) {
    const Error e = http_status_failure("GET", c.url, c.status);
    EXPECT_EQ(e.full(), c.full);
    EXPECT_EQ(e.kind(), ErrorKind::kRefused) << c.url;
  }
}

// The lowest descriptor number that is free now: a limit of it leaves none.
rlim_t lowest_free_descriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return static_cast<rlim_t>(fd);
}

TEST_F(HttpClientTest, EachFailureSaysWhatWhereAndWhyInTheOperatorsWords) {
  auto stalled = std::make_shared<testing::FakeStream>();
  testing::FakeHttpServer server(io.get_executor(), [&](const testing::FakeRequest& r) {
    if (r.target == "/hang") return testing::FakeReply{.hang = true};
    if (r.target.starts_with("/drip")) return testing::FakeReply{.start_then_hang = "HTTP/1.1 200 OK\r\nContent-"};
    if (r.target == "/stall") return testing::FakeReply{.stream = stalled};
    return testing::FakeReply{.body = "0123456789"};
  });
  testing::ClosedPort closed;
  const std::string at = server.base_url();
  const std::string nobody = closed.base_url();
  const std::string nobody_host = nobody.substr(7);
  struct Case {
    std::string url;
    HttpOptions options;
    bool without_descriptors;
    std::string full;
    std::optional<std::string> timeout;
    ErrorKind kind;
    HttpStage stage;  // what tells "HTTP send" from "HTTP read" to callers
  };
  // The refusal comes before the case without descriptors: a sanitizer
  // build checks each type the first time it meets one, and needs a
  // descriptor for that.
  const std::vector<Case> cases = {
      {nobody + "/x", {.timeout = 5s}, false,
       "HTTP send: GET " + nobody + "/x: 连接 " + nobody_host + " 失败：对方拒绝连接（Connection refused）", std::nullopt,
       ErrorKind::kOther, HttpStage::kSend},
      {nobody + "/x", {.timeout = 5s}, true,
       "HTTP send: GET " + nobody + "/x: 连接 " + nobody_host + " 失败：打开的文件过多（Too many open files）",
       std::nullopt, ErrorKind::kOther, HttpStage::kSend},
      {at + "/hang", {.timeout = 50ms}, false, "HTTP send: GET " + at + "/hang: 等待应答超时（50 毫秒无应答）",
       "超时（50 毫秒无应答）", ErrorKind::kTimedOut, HttpStage::kSend},
      // Bytes came, the whole answer did not: not told as no answer at all.
      {at + "/drip?key=s3cret", {.timeout = 50ms}, false,
       "HTTP send: GET " + at + "/drip: 接收应答超时（50 毫秒内未收完应答）", "超时（50 毫秒内未收完应答）",
       ErrorKind::kTimedOut, HttpStage::kSend},
      {at + "/stall", {.timeout = 1000ms}, false,
       "HTTP read: GET " + at + "/stall: 读取应答内容超时（1 秒内未收完应答）", "超时（1 秒内未收完应答）",
       ErrorKind::kTimedOut, HttpStage::kRead},
      {at + "/big", {.timeout = 5s, .body_limit = 4}, false, "HTTP read: GET " + at + "/big: 应答内容超过 4 字节（body limit exceeded）",
       std::nullopt, ErrorKind::kBadInput, HttpStage::kRead},
  };
  for (const auto& c : cases) {
    const HttpClient client(c.options);
    Result<HttpResponse> r = Error("not run");
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (c.without_descriptors) {
      rlimit none = saved;
      none.rlim_cur = lowest_free_descriptor();
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    testing::run_async(io, [&]() -> asio::awaitable<void> { r = co_await client.get(c.url); });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().full(), c.full);
    EXPECT_EQ(http_timeout(r.error()), c.timeout) << c.full;
    EXPECT_EQ(r.error().kind(), c.kind) << c.full;
    EXPECT_TRUE(r.error().detail_is(c.stage)) << c.full;
  }
}

}  // namespace
}  // namespace zelk
