#include "wxapi/http_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

namespace zelk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPieceSize = 16 * 1024;

struct Url {
  std::string host;  // without brackets
  std::string port;
  unsigned short port_number = 0;
  std::string target;
  std::string host_header;
};

Result<Url> parse_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    return Error(fmt::format("unsupported address {}", url));
  }
  std::string_view rest = url.substr(kScheme.size());
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!path.empty() && path.front() == '#') path = {};
  if (const auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return Error(fmt::format("unsupported address {}", url));

  Url out;
  out.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return Error(fmt::format("bad address {}", url));
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error(fmt::format("bad address {}", url));
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Error(fmt::format("bad address {}", url));
  if (port.empty()) port = "80";
  unsigned number = 0;
  const auto [end_ptr, parse_ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (parse_ec != std::errc() || end_ptr != port.data() + port.size() || number == 0 || number > 65535) {
    return Error(fmt::format("bad address {}", url));
  }
  out.port = std::string(port);
  out.port_number = static_cast<unsigned short>(number);
  out.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  return out;
}

Error io_error(std::string_view what, std::string_view step, const error_code& ec) {
  return Error(std::string(what), Error(fmt::format("{}: {}", step, ec.message())));
}

// Sets the deadline of the next operation: the request's overall deadline,
// or none.
void arm(beast::tcp_stream& stream, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (deadline) {
    stream.expires_at(*deadline);
  } else {
    stream.expires_never();
  }
}

struct Connected {
  beast::tcp_stream stream;
  Url url;
};

// Connects and sends the request. Everything that fails here is "HTTP send".
asio::awaitable<Result<std::unique_ptr<Connected>>> connect_and_send(
    std::string_view url_text, http::verb verb, const std::optional<std::string>& json_body,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto url = parse_url(url_text);
  if (!url) co_return Error("HTTP send", url.error());
  auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_unique<Connected>(Connected{beast::tcp_stream(ex), std::move(*url)});

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto address = asio::ip::make_address(conn->url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, conn->url.port_number);
  } else {
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex);
    if (deadline) {
      timer.expires_at(*deadline);
    } else {
      timer.expires_at(asio::steady_timer::time_point::max());
    }
    auto raced = co_await (resolver.async_resolve(conn->url.host, conn->url.port, kTuple) ||
                           timer.async_wait(kTuple));
    if (raced.index() == 1) co_return Error("HTTP send", Error(fmt::format("resolve {}: timed out", conn->url.host)));
    auto [rec, results] = std::get<0>(std::move(raced));
    if (rec) co_return io_error("HTTP send", fmt::format("resolve {}", conn->url.host), rec);
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  arm(conn->stream, deadline);
  auto [cec, connected_to] = co_await conn->stream.async_connect(endpoints, kTuple);
  if (cec) co_return io_error("HTTP send", fmt::format("connect {}", conn->url.host_header), cec);

  http::request<http::string_body> req{verb, conn->url.target, 11};
  req.set(http::field::host, conn->url.host_header);
  if (json_body) {
    req.set(http::field::content_type, "application/json");
    req.body() = *json_body;
  }
  if (verb == http::verb::post) req.prepare_payload();
  arm(conn->stream, deadline);
  auto [wec, written] = co_await http::async_write(conn->stream, req, kTuple);
  if (wec) co_return io_error("HTTP send", "write request", wec);
  co_return conn;
}

std::optional<std::chrono::steady_clock::time_point> deadline_of(const HttpOptions& options) {
  if (!options.timeout) return std::nullopt;
  return std::chrono::steady_clock::now() + *options.timeout;
}

asio::awaitable<Result<HttpResponse>> whole_request(const HttpOptions& options, std::string url, http::verb verb,
                                                    std::optional<std::string> json_body) {
  const auto deadline = deadline_of(options);
  auto conn = co_await connect_and_send(url, verb, json_body, deadline);
  if (!conn) co_return conn.error();
  auto& stream = (*conn)->stream;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.body_limit);
  arm(stream, deadline);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (hec) co_return io_error("HTTP send", "read answer head", hec);
  if (!parser.is_done()) {
    arm(stream, deadline);
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (bec) co_return io_error("HTTP read", "read answer body", bec);
  }
  error_code ignored;  // the answer is complete; how the connection closes does not matter
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);

  auto res = parser.release();
  co_return HttpResponse{res.result_int(), std::move(res.body())};
}

}  // namespace

struct HttpBodyStream::Impl {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  bool done = false;
  std::array<char, kPieceSize> piece{};

  explicit Impl(beast::tcp_stream s) : stream(std::move(s)) {}
};

HttpBodyStream::HttpBodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBodyStream::HttpBodyStream(HttpBodyStream&&) noexcept = default;
HttpBodyStream& HttpBodyStream::operator=(HttpBodyStream&&) noexcept = default;
HttpBodyStream::~HttpBodyStream() = default;

unsigned HttpBodyStream::status() const { return impl_->parser.get().result_int(); }

asio::awaitable<Result<std::optional<std::string>>> HttpBodyStream::next() {
  Impl& s = *impl_;
  while (!s.done) {
    auto& body = s.parser.get().body();
    body.data = s.piece.data();
    body.size = s.piece.size();
    s.stream.expires_never();  // an idle event stream stays open
    auto [ec, n] = co_await http::async_read_some(s.stream, s.buffer, s.parser, kTuple);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return io_error("HTTP read", "read event stream", ec);
    const std::size_t got = s.piece.size() - body.size;
    s.done = s.parser.is_done();
    if (got > 0) co_return std::optional<std::string>(std::string(s.piece.data(), got));
  }
  co_return std::optional<std::string>();
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url) const {
  co_return co_await whole_request(options_, std::move(url), http::verb::get, std::nullopt);
}

asio::awaitable<Result<HttpResponse>> HttpClient::post(std::string url, std::optional<std::string> json_body) const {
  co_return co_await whole_request(options_, std::move(url), http::verb::post, std::move(json_body));
}

asio::awaitable<Result<unsigned>> HttpClient::head_status(std::string url) const {
  const auto deadline = deadline_of(options_);
  auto conn = co_await connect_and_send(url, http::verb::get, std::nullopt, deadline);
  if (!conn) co_return conn.error();
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  arm((*conn)->stream, deadline);
  auto [ec, n] = co_await http::async_read_header((*conn)->stream, buffer, parser, kTuple);
  if (ec) co_return io_error("HTTP send", "read answer head", ec);
  co_return parser.get().result_int();
}

asio::awaitable<Result<HttpBodyStream>> HttpClient::open_stream(std::string url) const {
  const auto deadline = deadline_of(options_);
  auto conn = co_await connect_and_send(url, http::verb::get, std::nullopt, deadline);
  if (!conn) co_return conn.error();
  auto impl = std::make_unique<HttpBodyStream::Impl>(std::move((*conn)->stream));
  impl->parser.body_limit(boost::none);  // pieces are handed on as they come; nothing accumulates here
  arm(impl->stream, deadline);
  auto [ec, n] = co_await http::async_read_header(impl->stream, impl->buffer, impl->parser, kTuple);
  if (ec) co_return io_error("HTTP send", "read answer head", ec);
  impl->done = impl->parser.is_done();
  co_return HttpBodyStream(std::move(impl));
}

}  // namespace zelk
