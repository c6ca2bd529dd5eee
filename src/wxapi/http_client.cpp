/*
 * Fetches HTTP/1.1 answers with Boost.Beast coroutines. whole_request checks the headers and
 * parses the address, then loops: make_request builds the request, one_hop connects through
 * connect_tcp, adds a TLS handshake for https, and exchange writes the request and reads the whole
 * answer; redirects are followed up to options.max_redirects. head_status and open_stream work
 * over plain HTTP only: connect_and_send sends a bodiless GET, then they read just the head, and
 * open_stream hands the body on piece by piece through HttpBodyStream::next. Each public call
 * computes one absolute deadline, and arm applies it to every network step.
 */
#include "wxapi/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

namespace zelk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

// Awaited operations return (error_code, result…) tuples instead of throwing, so each failure
// becomes a Result error.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Size of the buffer HttpBodyStream reads into; no piece that next returns is larger.
constexpr std::size_t kPieceSize = 16 * 1024;

// port is the text given to the resolver, and port_number is used to connect and to compare
// origins. target is the path and query, always starting with "/". host_header is the authority as
// written, brackets and port included.
struct Url {
  bool tls = false;  // "https://"
  std::string host;  // without brackets
  std::string port;
  unsigned short port_number = 0;
  std::string target;
  std::string host_header;
};

// Compares only prefix.size() bytes, lowering each byte with std::tolower; same_origin checks
// equal lengths first, which makes it a whole-string comparison.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

Result<Url> parse_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  Url out;
  std::string_view rest;
  if (starts_with_nocase(url, kHttp)) {
    rest = url.substr(kHttp.size());
  } else if (starts_with_nocase(url, kHttps)) {
    out.tls = true;
    rest = url.substr(kHttps.size());
  } else {
    return Error(fmt::format("unsupported address {}", url));
  }
  // The authority runs up to the first "/", "?" or "#", or to the end when none is present.
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // A fragment right after the authority leaves no path, so the target becomes "/".
  if (!path.empty() && path.front() == '#') path = {};
  // The fragment is never sent.
  if (const auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  // User info such as "user:pw@host" is refused outright.
  if (authority.find('@') != std::string_view::npos) return Error(fmt::format("unsupported address {}", url));
  // A blank or control character would end the request line early.
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return Error(fmt::format("bad address {}", url));
  }

  // Kept verbatim for the Host field and for rebuilding addresses in resolve_location.
  out.host_header = std::string(authority);
  std::string_view port;
  // An IPv6 literal: the host is stored without brackets, so make_address can parse it later.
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
    // Only the first colon splits, so "a:b:c" yields port "b:c", which from_chars rejects below.
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return Error(fmt::format("bad address {}", url));
  // "host:" with an empty port also gets the scheme's default.
  if (port.empty()) port = out.tls ? "443" : "80";
  unsigned number = 0;
  const auto [end_ptr, parse_ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars must consume the whole port; "+80", "8x", 0 and 70000 are all refused.
  if (parse_ec != std::errc() || end_ptr != port.data() + port.size() || number == 0 || number > 65535) {
    return Error(fmt::format("bad address {}", url));
  }
  out.port = std::string(port);
  out.port_number = static_cast<unsigned short>(number);
  // A query-only path such as "?x" becomes "/?x".
  out.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  return out;
}

// Scheme, host (case-insensitive) and port: what decides whether a
// redirect still goes to the same site.
bool same_origin(const Url& a, const Url& b) {
  // Ports are compared as numbers, so "example.org" and "example.org:80" over http are the same
  // origin.
  return a.tls == b.tls && a.port_number == b.port_number && a.host.size() == b.host.size() &&
         starts_with_nocase(a.host, b.host);
}

// The address a redirect's Location names, read against the address that
// answered it.
std::string resolve_location(const Url& base, std::string_view location) {
  // Example: with base target "/a/b?x", "c" gives origin + "/a/c", "?y" gives origin + "/a/b?y",
  // and "//h/p" keeps only the scheme.
  const std::string scheme = base.tls ? "https:" : "http:";
  const std::string origin = scheme + "//" + base.host_header;
  const auto colon = location.find(':');
  const auto first_delim = location.find_first_of("/?#");
  // A colon before any "/", "?" or "#", and not at the start, marks a scheme, so the location is
  // taken as written.
  if (colon != std::string_view::npos && colon > 0 && (first_delim == std::string_view::npos || colon < first_delim)) {
    return std::string(location);  // absolute, scheme and all
  }
  if (location.starts_with("//")) return scheme + std::string(location);
  if (location.starts_with("/")) return origin + std::string(location);
  // The base path without its query, used for query-only and relative locations.
  const std::string_view path = std::string_view(base.target).substr(0, base.target.find('?'));
  // An empty or fragment-only location names the same address again.
  if (location.empty() || location.front() == '#') return origin + base.target;
  if (location.front() == '?') return origin + std::string(path) + std::string(location);
  // base.target always starts with "/", so rfind finds at least position 0 and the relative name
  // is joined to the base's directory.
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

// The token characters HTTP allows in a header name.
bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses what would let a header value or name end the header early.
Result<void> check_header(const std::pair<std::string, std::string>& h) {
  if (h.first.empty() || !std::all_of(h.first.begin(), h.first.end(), is_token_char)) {
    return Error("bad header name");
  }
  // The three-byte view makes the NUL one of the searched characters; a plain literal would stop
  // before it.
  if (h.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error(fmt::format("bad value of header {}", h.first));  // the value may be a secret: never shown
  }
  return {};
}

// Only these statuses are followed; 300 and 304 are returned to the caller.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Nests the failing step and the system message under `what`, e.g. "HTTP send" with "connect host:
// …".
Error io_error(std::string_view what, std::string_view step, const error_code& ec) {
  return Error(std::string(what), Error(fmt::format("{}: {}", step, ec.message())));
}

// Sets the deadline of the next operation: the request's overall deadline,
// or none.
void arm(beast::tcp_stream& stream, const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  // The deadline is absolute, so re-arming it before each step bounds the whole call, not each
  // step.
  if (deadline) {
    stream.expires_at(*deadline);
  } else {
    stream.expires_never();
  }
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Resolves and connects. Everything that fails here is "HTTP send".
asio::awaitable<Result<std::unique_ptr<beast::tcp_stream>>> connect_tcp(Url url, Deadline deadline) {
  // An IP literal skips DNS and becomes the only endpoint.
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<beast::tcp_stream>(ex);

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto address = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, url.port_number);
  } else {
    tcp::resolver resolver(ex);
    // Resolving does not use the tcp_stream's expiry, so a timer races it instead; with no
    // deadline the timer waits until time_point::max().
    asio::steady_timer timer(ex);
    if (deadline) {
      timer.expires_at(*deadline);
    } else {
      timer.expires_at(asio::steady_timer::time_point::max());
    }
    // The || operator finishes with whichever completes first and cancels the other; variant index
    // 1 means the timer won.
    auto raced = co_await (resolver.async_resolve(url.host, url.port, kTuple) || timer.async_wait(kTuple));
    if (raced.index() == 1) co_return Error("HTTP send", Error(fmt::format("resolve {}: timed out", url.host)));
    auto [rec, results] = std::get<0>(std::move(raced));
    if (rec) co_return io_error("HTTP send", fmt::format("resolve {}", url.host), rec);
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  arm(*stream, deadline);
  // Tries the endpoints in order until one connects, under the same deadline.
  auto [cec, connected_to] = co_await stream->async_connect(endpoints, kTuple);
  if (cec) co_return io_error("HTTP send", fmt::format("connect {}", url.host_header), cec);
  co_return stream;
}

using Request = http::request<http::string_body>;

Request make_request(http::verb verb, const Url& url, const HttpHeaders& headers,
                     const std::optional<std::string>& json_body) {
  // 11 is HTTP/1.1.
  Request req{verb, url.target, 11};
  req.set(http::field::host, url.host_header);
  for (const auto& [name, value] : headers) req.insert(name, value);
  if (json_body) {
    req.set(http::field::content_type, "application/json");
    req.body() = *json_body;
  }
  // Only POST gets Content-Length (0 without a body); a GET carries no length field.
  if (verb == http::verb::post) req.prepare_payload();
  return req;
}

// Connects and sends a bodiless request over plain HTTP, for the two calls
// that read the answer themselves.
asio::awaitable<Result<std::unique_ptr<beast::tcp_stream>>> connect_and_send(std::string_view url_text,
                                                                            Deadline deadline) {
  // Plain HTTP, no caller headers and no redirects: the caller reads the answer on the returned
  // stream.
  auto url = parse_url(url_text);
  if (!url) co_return Error("HTTP send", url.error());
  if (url->tls) co_return Error("HTTP send", Error(fmt::format("unsupported address {}", url_text)));
  auto stream = co_await connect_tcp(*url, deadline);
  if (!stream) co_return stream.error();
  const Request req = make_request(http::verb::get, *url, {}, std::nullopt);
  arm(**stream, deadline);
  auto [wec, written] = co_await http::async_write(**stream, req, kTuple);
  if (wec) co_return io_error("HTTP send", "write request", wec);
  co_return std::move(*stream);
}

// Taken once per public call, so redirects share the same time budget.
Deadline deadline_of(const HttpOptions& options) {
  if (!options.timeout) return std::nullopt;
  return std::chrono::steady_clock::now() + *options.timeout;
}

struct Answer {
  HttpResponse response;
  std::string location;  // of a redirect; "" when none
};

// One request and its whole answer over a connected stream (plain or TLS).
template <class Stream>
asio::awaitable<Result<Answer>> exchange(Stream& stream, Request req, std::size_t body_limit,
                                         Deadline deadline) {
  // Timeouts live on the tcp_stream beneath any TLS layer.
  auto& lowest = beast::get_lowest_layer(stream);
  arm(lowest, deadline);
  auto [wec, written] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return io_error("HTTP send", "write request", wec);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body larger than options.body_limit makes the body read fail.
  parser.body_limit(body_limit);
  arm(lowest, deadline);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  if (hec) co_return io_error("HTTP send", "read answer head", hec);
  // Reading the head may already finish the answer, for example when there is no body.
  if (!parser.is_done()) {
    arm(lowest, deadline);
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (bec == asio::ssl::error::stream_truncated) {
      // A TLS peer that closes without close_notify: complete only when the
      // body was delimited by the close itself.
      bec = {};
      // put_eof sets bec again when the body still expected more bytes, so a truncated message
      // fails below.
      parser.put_eof(bec);
    }
    if (bec) co_return io_error("HTTP read", "read answer body", bec);
  }
  error_code ignored;  // the answer is complete; how the connection closes does not matter
  // The socket is closed without TLS close_notify; every hop opens a new connection.
  lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);

  auto res = parser.release();
  Answer answer;
  // Absent fields read as "".
  answer.location = std::string(res[http::field::location]);
  answer.response.status = res.result_int();
  answer.response.date = std::string(res[http::field::date]);
  answer.response.body = std::move(res.body());
  co_return answer;
}

// One exchange with one address: connects, shakes hands when it is HTTPS,
// sends and reads.
using TlsContext = std::shared_ptr<asio::ssl::context>;

// A client made without with_tls refuses https, including https reached through a redirect.
asio::awaitable<Result<Answer>> one_hop(HttpOptions options, TlsContext tls, Url url, Request req,
                                        Deadline deadline) {
  if (url.tls && tls == nullptr) {
    co_return Error("HTTP send", Error(fmt::format("unsupported address https://{}", url.host_header)));
  }
  auto tcp_stream = co_await connect_tcp(url, deadline);
  if (!tcp_stream) co_return tcp_stream.error();
  if (!url.tls) co_return co_await exchange(**tcp_stream, req, options.body_limit, deadline);

  // Moves the connection into the TLS stream; the unique_ptr keeps only a moved-from stream.
  beast::ssl_stream<beast::tcp_stream> stream(std::move(**tcp_stream), *tls);
  error_code ec;
  (void)asio::ip::make_address(url.host, ec);
  // An IP literal gets no SNI but is still checked by host_name_verification.
  const bool is_ip_literal = !ec;
  // SNI carries names only, never an address.
  if (!is_ip_literal && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return Error("HTTP send", Error(fmt::format("set server name {}", url.host)));
  }
  // The peer certificate must match url.host, on top of the context's chain verification.
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host), ec);
  if (ec) co_return io_error("HTTP send", "set host name check", ec);
  arm(beast::get_lowest_layer(stream), deadline);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) co_return io_error("HTTP send", fmt::format("TLS handshake with {}", url.host_header), hec);
  co_return co_await exchange(stream, req, options.body_limit, deadline);
}

// Headers are checked once, before any connection is made.
asio::awaitable<Result<HttpResponse>> whole_request(HttpOptions options, TlsContext tls,
                                                    std::string url_text, http::verb verb, HttpHeaders headers,
                                                    std::optional<std::string> json_body) {
  const auto deadline = deadline_of(options);
  for (const auto& header : headers) {
    if (auto checked = check_header(header); !checked) co_return Error("HTTP send", checked.error());
  }
  auto first = parse_url(url_text);
  if (!first) co_return Error("HTTP send", first.error());
  Url url = *first;
  // redirects counts the hops already followed.
  for (std::size_t redirects = 0;; ++redirects) {
    // Credentials are meant for the site that was asked, not for wherever it
    // sends us.
    HttpHeaders sent;
    for (const auto& header : headers) {
      // Compared with the first address, so a redirect back to the original origin sends
      // Authorization again.
      if (same_origin(url, *first) || !boost::beast::iequals(header.first, "authorization")) sent.push_back(header);
    }
    const Request req = make_request(verb, url, sent, json_body);
    auto answer = co_await one_hop(options, tls, url, req, deadline);
    if (!answer) co_return answer.error();
    const unsigned status = answer->response.status;
    // With max_redirects 0, or a redirect without Location, the redirect answer itself is
    // returned.
    if (options.max_redirects == 0 || !is_redirect(status) || answer->location.empty()) {
      co_return std::move(answer->response);
    }
    // Example: with max_redirects 2, a third redirect answer becomes an error instead of a third
    // hop.
    if (redirects == options.max_redirects) {
      co_return Error("HTTP send", Error(fmt::format("more than {} redirects", options.max_redirects)));
    }
    const std::string next_text = resolve_location(url, answer->location);
    auto next = parse_url(next_text);
    if (!next) co_return Error("HTTP send", next.error().context("redirect"));
    // 307 and 308 keep the method and body; 303, and 301 or 302 answering a POST, go on as a
    // bodiless GET, which also drops the JSON Content-Type.
    if (status == 303 || ((status == 301 || status == 302) && verb == http::verb::post)) {
      verb = http::verb::get;
      json_body.reset();
    }
    url = std::move(*next);
  }
}

}  // namespace

// Holds the shared SSL context; tls_context hands out pointers into it.
struct HttpClient::Tls {
  asio::ssl::context context{asio::ssl::context::tls_client};
};

// The buffer_body parser writes body bytes straight into piece; done records that the message is
// complete.
struct HttpBodyStream::Impl {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  bool done = false;
  // Reused by every next call; what next returns is a copy.
  std::array<char, kPieceSize> piece{};

  explicit Impl(beast::tcp_stream s) : stream(std::move(s)) {}
};

HttpBodyStream::HttpBodyStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpBodyStream::HttpBodyStream(HttpBodyStream&&) noexcept = default;
HttpBodyStream& HttpBodyStream::operator=(HttpBodyStream&&) noexcept = default;
HttpBodyStream::~HttpBodyStream() = default;

// Valid once open_stream has read the head.
unsigned HttpBodyStream::status() const { return impl_->parser.get().result_int(); }

// Loops because a read may consume only framing, such as chunk headers, and no body bytes; nullopt
// marks the end of the body.
asio::awaitable<Result<std::optional<std::string>>> HttpBodyStream::next() {
  Impl& s = *impl_;
  while (!s.done) {
    auto& body = s.parser.get().body();
    body.data = s.piece.data();
    body.size = s.piece.size();
    // Body reads have no deadline; open_stream's deadline covers only connecting, writing and the
    // head.
    s.stream.expires_never();  // an idle event stream stays open
    auto [ec, n] = co_await http::async_read_some(s.stream, s.buffer, s.parser, kTuple);
    // need_buffer only means piece is full, and got is then its whole size.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return io_error("HTTP read", "read event stream", ec);
    // The parser lowers body.size by what it wrote, so the difference is the new bytes.
    const std::size_t got = s.piece.size() - body.size;
    s.done = s.parser.is_done();
    if (got > 0) co_return std::optional<std::string>(std::string(s.piece.data(), got));
  }
  co_return std::optional<std::string>();
}

// Allows TLS 1.2 and newer and verifies peers against the system CA paths plus an optional extra
// PEM; a system_error thrown while building becomes an Error.
Result<HttpClient> HttpClient::with_tls(HttpOptions options, TlsOptions tls) {
  try {
    auto shared = std::make_shared<Tls>();
    auto& ctx = shared->context;
    ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    ctx.set_verify_mode(asio::ssl::verify_peer);
    ctx.set_default_verify_paths();
    if (tls.extra_ca_pem) ctx.add_certificate_authority(asio::buffer(*tls.extra_ca_pem));
    HttpClient client(options);
    client.tls_ = std::move(shared);
    return client;
  } catch (const boost::system::system_error& e) {
    return Error("build TLS context", Error(e.code().message()));
  }
}

std::shared_ptr<asio::ssl::context> HttpClient::tls_context() const {
  if (!tls_) return nullptr;
  // Aliasing constructor: shares ownership of the Tls holder while pointing at its context.
  return std::shared_ptr<asio::ssl::context>(tls_, &tls_->context);
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url) const {
  HttpHeaders none;
  co_return co_await whole_request(options_, tls_context(), std::move(url), http::verb::get, std::move(none),
                                   std::nullopt);
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) const {
  co_return co_await whole_request(options_, tls_context(), std::move(url), http::verb::get, std::move(headers),
                                   std::nullopt);
}

asio::awaitable<Result<HttpResponse>> HttpClient::post(std::string url, std::optional<std::string> json_body) const {
  HttpHeaders none;
  co_return co_await whole_request(options_, tls_context(), std::move(url), http::verb::post, std::move(none),
                                   std::move(json_body));
}

// Sends GET, not HEAD, reads only the status line and headers, then drops the stream with the body
// unread.
asio::awaitable<Result<unsigned>> HttpClient::head_status(std::string url) const {
  const auto deadline = deadline_of(options_);
  auto stream = co_await connect_and_send(url, deadline);
  if (!stream) co_return stream.error();
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  arm(**stream, deadline);
  auto [ec, n] = co_await http::async_read_header(**stream, buffer, parser, kTuple);
  if (ec) co_return io_error("HTTP send", "read answer head", ec);
  co_return parser.get().result_int();
}

asio::awaitable<Result<HttpBodyStream>> HttpClient::open_stream(std::string url) const {
  const auto deadline = deadline_of(options_);
  auto stream = co_await connect_and_send(url, deadline);
  if (!stream) co_return stream.error();
  auto impl = std::make_unique<HttpBodyStream::Impl>(std::move(**stream));
  // No limit, since each piece is passed on as it arrives.
  impl->parser.body_limit(boost::none);  // pieces are handed on as they come; nothing accumulates here
  arm(impl->stream, deadline);
  auto [ec, n] = co_await http::async_read_header(impl->stream, impl->buffer, impl->parser, kTuple);
  if (ec) co_return io_error("HTTP send", "read answer head", ec);
  // An answer without a body is already done, so next returns nullopt at once.
  impl->done = impl->parser.is_done();
  co_return HttpBodyStream(std::move(impl));
}

}  // namespace zelk
