#include "http/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "util/text.h"

namespace zelk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kPieceSize = 64 * 1024;
// Addresses in error texts are cut to this many characters.
constexpr std::size_t kShownAddressChars = 160;

struct Url {
  bool tls = false;  // "https://"
  std::string host;  // without brackets
  std::string port;
  unsigned short port_number = 0;
  std::string target;
  std::string host_header;
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// An address as given, for the error that refuses it: without the query
// and fragment (a key, a token) and without a user and password before the
// host; a control character, which would break the log line, shows as '?'.
std::string shown_given_address(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string text;
  const auto scheme_end = url.find("://");
  const std::size_t authority_at = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::string_view authority = url.substr(authority_at, url.find('/', authority_at) - authority_at);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    text = fmt::format("{}***{}", url.substr(0, authority_at), url.substr(authority_at + at));
  } else {
    text = std::string(url);
  }
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  if (char_count(text) > kShownAddressChars) text = cut_chars(text, kShownAddressChars) + "...";
  return text;
}

Result<Url> parse_url(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  const auto bad_address = [url] {
    return Error(fmt::format("bad address {}", shown_given_address(url)), ErrorKind::kBadInput);
  };
  Url out;
  std::string_view rest;
  if (starts_with_nocase(url, kHttp)) {
    rest = url.substr(kHttp.size());
  } else if (starts_with_nocase(url, kHttps)) {
    out.tls = true;
    rest = url.substr(kHttps.size());
  } else {
    return Error(fmt::format("unsupported address {}", shown_given_address(url)));
  }
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!path.empty() && path.front() == '#') path = {};
  if (const auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return Error(fmt::format("unsupported address {}", shown_given_address(url)));
  // A blank or control character would end the request line early.
  if (std::any_of(rest.begin(), rest.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; })) {
    return bad_address();
  }

  out.host_header = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad_address();
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad_address();
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return bad_address();
  if (port.empty()) port = out.tls ? "443" : "80";
  unsigned number = 0;
  const auto [end_ptr, parse_ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (parse_ec != std::errc() || end_ptr != port.data() + port.size() || number == 0 || number > 65535) {
    return bad_address();
  }
  out.port = std::string(port);
  out.port_number = static_cast<unsigned short>(number);
  out.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  return out;
}

// Scheme, host (case-insensitive) and port: what decides whether a
// redirect still goes to the same site.
bool same_origin(const Url& a, const Url& b) {
  return a.tls == b.tls && a.port_number == b.port_number && a.host.size() == b.host.size() &&
         starts_with_nocase(a.host, b.host);
}

// The address a redirect's Location names, read against the address that
// answered it.
std::string resolve_location(const Url& base, std::string_view location) {
  const std::string scheme = base.tls ? "https:" : "http:";
  const std::string origin = scheme + "//" + base.host_header;
  const auto colon = location.find(':');
  const auto first_delim = location.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && (first_delim == std::string_view::npos || colon < first_delim)) {
    return std::string(location);  // absolute, scheme and all
  }
  if (location.starts_with("//")) return scheme + std::string(location);
  if (location.starts_with("/")) return origin + std::string(location);
  const std::string_view path = std::string_view(base.target).substr(0, base.target.find('?'));
  if (location.empty() || location.front() == '#') return origin + base.target;
  if (location.front() == '?') return origin + std::string(path) + std::string(location);
  return origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Refuses what would let a header value or name end the header early.
Result<void> check_header(const std::pair<std::string, std::string>& h) {
  if (h.first.empty() || !std::all_of(h.first.begin(), h.first.end(), is_token_char)) {
    return Error("bad header name");
  }
  if (h.second.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error(fmt::format("bad value of header {}", h.first));  // the value may be a secret: never shown
  }
  return {};
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Every time-out reason ends in its words: kTimedOutWord, the limit and the
// mark of how much had come (kNoAnswerMark: nothing; kUnfinishedMark: part
// of the answer).
constexpr std::string_view kTimedOutWord = "超时（";
constexpr std::string_view kNoAnswerMark = "无应答）";
constexpr std::string_view kUnfinishedMark = "内未收完应答）";
// Keep-alive probes of an event stream: the first after this much idle
// time, then one every interval; the connection counts as dead after this
// many unanswered probes.
constexpr int kKeepAliveIdleSecs = 60;
constexpr int kKeepAliveIntervalSecs = 10;
constexpr int kKeepAliveProbes = 3;

// The moment the whole request runs out, and its length for the texts.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  std::chrono::milliseconds limit;
};

Deadline deadline_of(const HttpOptions& options) {
  const std::chrono::milliseconds limit = options.timeout.limit();
  return {std::chrono::steady_clock::now() + limit, limit};
}

// Sets the deadline of the next operation: the request's overall deadline.
void arm(beast::tcp_stream& stream, const Deadline& deadline) { stream.expires_at(deadline.at); }

std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} 秒", limit.count() / 1000);
  return fmt::format("{} 毫秒", limit.count());
}

// How much of the answer had come when the time ran out: a peer that never
// answered and one that answers too slowly (a site that drips its bytes) are
// told apart.
enum class Received : std::uint8_t { kNothing, kPart };

// What a time-out of the client knows of itself, attached to its reason
// (Error::detail) so that http_timeout words it without reading the reason.
struct TimeOut {
  std::chrono::milliseconds limit;
  Received received = Received::kNothing;
};

std::string timeout_words(const TimeOut& timeout) {
  return fmt::format("{}{}{}", kTimedOutWord, limit_text(timeout.limit),
                     timeout.received == Received::kNothing ? kNoAnswerMark : kUnfinishedMark);
}

// The first cause of every failure of the client: its stage in the words
// the failures show, the stage itself as the detail.
Error stage_failure(HttpStage stage, Error cause) {
  return Error(stage == HttpStage::kSend ? "HTTP send" : "HTTP read", std::move(cause)).with_detail(stage);
}

bool timed_out(const error_code& ec, const Deadline& deadline) {
  if (ec == beast::error::timeout) return true;
  return ec == asio::error::operation_aborted && std::chrono::steady_clock::now() >= deadline.at;
}

// The system's reason in the operator's words where they are known, its own
// text beside them.
std::string system_reason(const error_code& ec) {
  const char* words = nullptr;
  // Exhaustion first: with no descriptor left, even a check that touches a
  // library's error category for the first time may fail under a sanitizer.
  if (ec == asio::error::no_descriptors) {
    words = "打开的文件过多";
  } else if (ec == boost::system::errc::too_many_files_open_in_system) {
    words = "系统打开的文件过多";
  } else if (ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
    words = "系统资源不足";
  } else if (ec == asio::error::connection_refused) {
    words = "对方拒绝连接";
  } else if (ec == asio::error::connection_reset || ec == asio::error::connection_aborted) {
    words = "连接被对方重置";
  } else if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
             ec == asio::ssl::error::stream_truncated) {
    words = "对方中途关闭了连接";
  } else if (ec == asio::error::network_unreachable) {
    words = "网络不可达";
  } else if (ec == asio::error::host_unreachable) {
    words = "主机不可达";
  } else if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) {
    words = "找不到该主机";
  }
  if (words == nullptr) return ec.message();
  return fmt::format("{}（{}）", words, ec.message());
}

// A failure in `stage` of the request shown as `request` ("GET http://..."),
// for `reason`, of `kind`.
Error failure(HttpStage stage, const std::string& request, std::string reason, ErrorKind kind = ErrorKind::kOther) {
  return stage_failure(stage, Error(request, Error(std::move(reason), kind)));
}

// The same for `step` having run out of time: of kind kTimedOut.
Error timed_out_failure(HttpStage stage, const std::string& request, std::string_view step,
                        const Deadline& deadline, Received received = Received::kNothing) {
  const TimeOut timeout{deadline.limit, received};
  Error reason = Error(fmt::format("{}{}", step, timeout_words(timeout)), ErrorKind::kTimedOut).with_detail(timeout);
  return stage_failure(stage, Error(request, std::move(reason)));
}

// A failed I/O step: a time-out as a time-out with its limit, anything else
// with the system's reason.
Error io_failure(HttpStage stage, const std::string& request, std::string_view step, const error_code& ec,
                 const Deadline& deadline, Received received = Received::kNothing) {
  if (timed_out(ec, deadline)) return timed_out_failure(stage, request, step, deadline, received);
  return failure(stage, request, fmt::format("{}失败：{}", step, system_reason(ec)));
}

// A failed read of the answer's head: once some of it has come, the peer
// did answer, only not whole within the time.
template <class Parser>
Error head_failure(const std::string& request, const error_code& ec, const Deadline& deadline,
                   const beast::flat_buffer& buffer, const Parser& parser) {
  if (buffer.size() > 0 || parser.got_some()) {
    return io_failure(HttpStage::kSend, request, "接收应答", ec, deadline, Received::kPart);
  }
  return io_failure(HttpStage::kSend, request, "等待应答", ec, deadline);
}

Error over_limit(const std::string& request, std::size_t body_limit) {
  return failure(HttpStage::kRead, request,
                 fmt::format("应答内容超过 {} 字节（{}）", body_limit, error_code(http::error::body_limit).message()),
                 ErrorKind::kBadInput);
}

// Without the query: what it carries (a key, a token) may be a secret, and
// the path already says what was asked.
std::string shown_address(const Url& url) {
  const std::string_view path = std::string_view(url.target).substr(0, url.target.find('?'));
  std::string text = fmt::format("{}://{}{}", url.tls ? "https" : "http", url.host_header, path);
  if (char_count(text) > kShownAddressChars) text = cut_chars(text, kShownAddressChars) + "...";
  return text;
}

// Resolves and connects. Everything that fails here is "HTTP send".
asio::awaitable<Result<std::unique_ptr<beast::tcp_stream>>> connect_tcp(Url url, std::string request,
                                                                       Deadline deadline) {
  auto ex = co_await asio::this_coro::executor;
  auto stream = std::make_unique<beast::tcp_stream>(ex);

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const auto address = asio::ip::make_address(url.host, ec);
  if (!ec) {
    endpoints.emplace_back(address, url.port_number);
  } else {
    const std::string step = fmt::format("解析主机名 {} ", url.host);
    tcp::resolver resolver(ex);
    asio::steady_timer timer(ex);
    timer.expires_at(deadline.at);
    auto raced = co_await (resolver.async_resolve(url.host, url.port, kTuple) || timer.async_wait(kTuple));
    if (raced.index() == 1) co_return timed_out_failure(HttpStage::kSend, request, step, deadline);
    auto [rec, results] = std::get<0>(std::move(raced));
    if (rec) co_return io_failure(HttpStage::kSend, request, step, rec, deadline);
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  const std::string step = fmt::format("连接 {} ", url.host_header);
  error_code last = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    // Opened here, not by the connect: a connect that cannot open its socket
    // (no descriptor left) reports only that it was cancelled.
    error_code oec;
    stream->socket().open(endpoint.protocol(), oec);
    if (oec) {
      last = oec;
      continue;
    }
    arm(*stream, deadline);
    auto [cec] = co_await stream->async_connect(endpoint, kTuple);
    if (!cec) co_return stream;
    last = cec;
    if (timed_out(cec, deadline)) break;
    error_code ignored;  // the next address gets a socket of its own
    stream->socket().close(ignored);
  }
  co_return io_failure(HttpStage::kSend, request, step, last, deadline);
}

using Request = http::request<http::string_body>;

Request make_request(http::verb verb, const Url& url, const HttpHeaders& headers,
                     std::optional<std::string> json_body) {
  Request req{verb, url.target, 11};
  req.set(http::field::host, url.host_header);
  for (const auto& [name, value] : headers) req.insert(name, value);
  if (json_body) {
    req.set(http::field::content_type, "application/json");
    req.body() = std::move(*json_body);
  }
  if (verb == http::verb::post) req.prepare_payload();
  return req;
}

struct Sent {
  std::unique_ptr<beast::tcp_stream> stream;
  std::string request;  // as error texts show it
};

// Connects and sends a bodiless GET over plain HTTP, for the two calls that
// read the answer themselves.
asio::awaitable<Result<Sent>> connect_and_send(std::string url_text, Deadline deadline) {
  auto url = parse_url(url_text);
  if (!url) co_return stage_failure(HttpStage::kSend, url.error());
  if (url->tls) co_return stage_failure(HttpStage::kSend, Error(fmt::format("unsupported address {}", shown_given_address(url_text))));
  std::string request = fmt::format("GET {}", shown_address(*url));
  auto stream = co_await connect_tcp(*url, request, deadline);
  if (!stream) co_return stream.error();
  const Request req = make_request(http::verb::get, *url, {}, std::nullopt);
  arm(**stream, deadline);
  auto [wec, written] = co_await http::async_write(**stream, req, kTuple);
  if (wec) co_return io_failure(HttpStage::kSend, request, "发送请求", wec, deadline);
  co_return Sent{std::move(*stream), std::move(request)};
}

struct Answer {
  HttpResponse response;
  std::string location;  // of a redirect; "" when none
};

// One request and its whole answer over a connected stream (plain or TLS).
template <class Stream>
asio::awaitable<Result<Answer>> exchange(Stream& stream, Request req, std::size_t body_limit, std::string request,
                                         Deadline deadline) {
  auto& lowest = beast::get_lowest_layer(stream);
  arm(lowest, deadline);
  auto [wec, written] = co_await http::async_write(stream, req, kTuple);
  if (wec) co_return io_failure(HttpStage::kSend, request, "发送请求", wec, deadline);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(body_limit);
  arm(lowest, deadline);
  auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
  // A declared length over the limit is refused with the head already read.
  if (hec == http::error::body_limit) co_return over_limit(request, body_limit);
  if (hec) co_return head_failure(request, hec, deadline, buffer, parser);
  if (!parser.is_done()) {
    arm(lowest, deadline);
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (bec == asio::ssl::error::stream_truncated) {
      // A TLS peer that closes without close_notify: complete only when the
      // body was delimited by the close itself.
      bec = {};
      parser.put_eof(bec);
    }
    if (bec == http::error::body_limit) co_return over_limit(request, body_limit);
    // The head came: whatever runs out now is an answer not whole in time.
    if (bec) co_return io_failure(HttpStage::kRead, request, "读取应答内容", bec, deadline, Received::kPart);
  }
  error_code ignored;  // the answer is complete; how the connection closes does not matter
  lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);

  auto res = parser.release();
  Answer answer;
  answer.location = std::string(res[http::field::location]);
  answer.response.status = res.result_int();
  answer.response.date = std::string(res[http::field::date]);
  answer.response.body = std::move(res.body());
  co_return answer;
}

// One exchange with one address: connects, shakes hands when it is HTTPS,
// sends and reads.
using TlsContext = std::shared_ptr<asio::ssl::context>;

asio::awaitable<Result<Answer>> one_hop(HttpOptions options, TlsContext tls, Url url, Request req,
                                        Deadline deadline) {
  if (url.tls && tls == nullptr) {
    co_return stage_failure(HttpStage::kSend, Error(fmt::format("unsupported address https://{}", url.host_header)));
  }
  const std::string request = fmt::format("{} {}", std::string_view(req.method_string()), shown_address(url));
  auto tcp_stream = co_await connect_tcp(url, request, deadline);
  if (!tcp_stream) co_return tcp_stream.error();
  if (!url.tls) co_return co_await exchange(**tcp_stream, std::move(req), options.body_limit, request, deadline);

  beast::ssl_stream<beast::tcp_stream> stream(std::move(**tcp_stream), *tls);
  error_code ec;
  (void)asio::ip::make_address(url.host, ec);
  const bool is_ip_literal = !ec;
  // SNI carries names only, never an address.
  if (!is_ip_literal && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return failure(HttpStage::kSend, request, fmt::format("设置 TLS 服务器名 {} 失败", url.host));
  }
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host), ec);
  if (ec) co_return io_failure(HttpStage::kSend, request, "设置主机名校验", ec, deadline);
  arm(beast::get_lowest_layer(stream), deadline);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) co_return io_failure(HttpStage::kSend, request, fmt::format("与 {} 的 TLS 握手", url.host_header), hec, deadline);
  co_return co_await exchange(stream, std::move(req), options.body_limit, request, deadline);
}

asio::awaitable<Result<HttpResponse>> whole_request(HttpOptions options, TlsContext tls,
                                                    std::string url_text, http::verb verb, HttpHeaders headers,
                                                    std::optional<std::string> json_body) {
  const auto deadline = deadline_of(options);
  for (const auto& header : headers) {
    if (auto checked = check_header(header); !checked) co_return stage_failure(HttpStage::kSend, checked.error());
  }
  auto first = parse_url(url_text);
  if (!first) co_return stage_failure(HttpStage::kSend, first.error());
  Url url = *first;
  for (std::size_t redirects = 0;; ++redirects) {
    // Credentials are meant for the site that was asked, not for wherever it
    // sends us.
    HttpHeaders sent;
    for (const auto& header : headers) {
      if (same_origin(url, *first) || !boost::beast::iequals(header.first, "authorization")) sent.push_back(header);
    }
    // The body is kept for a next hop only when a redirect may be followed:
    // an image's request is megabytes, and is held once.
    Request req = make_request(verb, url, sent, options.max_redirects == 0 ? std::move(json_body) : json_body);
    auto answer = co_await one_hop(options, tls, url, std::move(req), deadline);
    if (!answer) co_return answer.error();
    const unsigned status = answer->response.status;
    if (options.max_redirects == 0 || !is_redirect(status) || answer->location.empty()) {
      co_return std::move(answer->response);
    }
    if (redirects == options.max_redirects) {
      co_return stage_failure(HttpStage::kSend, Error(fmt::format("more than {} redirects", options.max_redirects)));
    }
    const std::string next_text = resolve_location(url, answer->location);
    auto next = parse_url(next_text);
    if (!next) co_return stage_failure(HttpStage::kSend, next.error().context("redirect"));
    if (status == 303 || ((status == 301 || status == 302) && verb == http::verb::post)) {
      verb = http::verb::get;
      json_body.reset();
    }
    url = std::move(*next);
  }
}

// Runs `work` on a strand of its own. A time-out closes the socket from the
// timer's handler; on the strand that handler, every completion of the
// exchange and the destruction of its stream never run on two threads at
// once, however many threads run the io_context.
template <class T>
asio::awaitable<T> on_own_strand(asio::awaitable<T> work) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

// A peer that is gone without a close (a dead link, a machine switched off)
// is noticed by the kernel's probes.
void enable_keep_alive(tcp::socket& socket) {
  // A socket without probes still works: each option is worth having, none
  // is worth failing the stream for.
  error_code ignored;
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int fd = socket.native_handle();
  const int idle = kKeepAliveIdleSecs;
  const int interval = kKeepAliveIntervalSecs;
  const int probes = kKeepAliveProbes;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

const Error& innermost(const Error& error) {
  const Error* e = &error;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

}  // namespace

std::optional<std::string> http_timeout(const Error& error) {
  const TimeOut* timeout = error.detail<TimeOut>();
  if (timeout == nullptr) return std::nullopt;
  return timeout_words(*timeout);
}

std::string http_request_text(std::string_view method, std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return fmt::format("{} {}", method, shown_given_address(url));
  return fmt::format("{} {}", method, shown_address(*parsed));
}

Error http_status_failure(std::string_view method, std::string_view url, unsigned status) {
  const std::string_view phrase = http::obsolete_reason(http::int_to_status(status));
  std::string reason = phrase.empty() || phrase == "<unknown-status>"
                           ? fmt::format("对方应答 HTTP {}", status)
                           : fmt::format("对方应答 HTTP {}（{}）", status, phrase);
  return Error(http_request_text(method, url), Error(std::move(reason), ErrorKind::kRefused));
}

const std::string& http_failure_reason(const Error& error) { return innermost(error).to_string(); }

struct HttpClient::Tls {
  asio::ssl::context context{asio::ssl::context::tls_client};
};

struct HttpBodyStream::Impl {
  beast::tcp_stream stream;
  std::string request;  // as error texts show it
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  bool done = false;
  std::array<char, kPieceSize> piece{};

  Impl(beast::tcp_stream s, std::string r) : stream(std::move(s)), request(std::move(r)) {}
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
    // No deadline (open_stream left the stream without one, so no timer can
    // race this read): an idle event stream stays open, and the reader
    // watches for silence itself.
    auto [ec, n] = co_await http::async_read_some(s.stream, s.buffer, s.parser, kTuple);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return failure(HttpStage::kRead, s.request, fmt::format("读取消息流失败：{}", system_reason(ec)));
    const std::size_t got = s.piece.size() - body.size;
    s.done = s.parser.is_done();
    if (got > 0) co_return std::optional<std::string>(std::string(s.piece.data(), got));
  }
  co_return std::optional<std::string>();
}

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
  return std::shared_ptr<asio::ssl::context>(tls_, &tls_->context);
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url) const {
  HttpHeaders none;
  co_return co_await on_own_strand(
      whole_request(options_, tls_context(), std::move(url), http::verb::get, std::move(none), std::nullopt));
}

asio::awaitable<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) const {
  co_return co_await on_own_strand(
      whole_request(options_, tls_context(), std::move(url), http::verb::get, std::move(headers), std::nullopt));
}

asio::awaitable<Result<HttpResponse>> HttpClient::post(std::string url, std::optional<std::string> json_body) const {
  HttpHeaders none;
  co_return co_await on_own_strand(whole_request(options_, tls_context(), std::move(url), http::verb::post,
                                                 std::move(none), std::move(json_body)));
}

asio::awaitable<Result<unsigned>> HttpClient::head_status(std::string url) const {
  auto read_status = [](std::string url_text, Deadline deadline) -> asio::awaitable<Result<unsigned>> {
    auto sent = co_await connect_and_send(std::move(url_text), deadline);
    if (!sent) co_return sent.error();
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    arm(*sent->stream, deadline);
    auto [ec, n] = co_await http::async_read_header(*sent->stream, buffer, parser, kTuple);
    if (ec) co_return head_failure(sent->request, ec, deadline, buffer, parser);
    co_return parser.get().result_int();
  };
  co_return co_await on_own_strand(read_status(std::move(url), deadline_of(options_)));
}

asio::awaitable<Result<HttpBodyStream>> HttpClient::open_stream(std::string url) const {
  using Opened = Result<std::unique_ptr<HttpBodyStream::Impl>>;
  auto open = [](std::string url_text, Deadline deadline) -> asio::awaitable<Opened> {
    auto sent = co_await connect_and_send(std::move(url_text), deadline);
    if (!sent) co_return sent.error();
    enable_keep_alive(sent->stream->socket());
    auto impl = std::make_unique<HttpBodyStream::Impl>(std::move(*sent->stream), std::move(sent->request));
    impl->parser.body_limit(boost::none);  // pieces are handed on as they come; nothing accumulates here
    arm(impl->stream, deadline);
    auto [ec, n] = co_await http::async_read_header(impl->stream, impl->buffer, impl->parser, kTuple);
    if (ec) co_return head_failure(impl->request, ec, deadline, impl->buffer, impl->parser);
    impl->stream.expires_never();  // before the stream leaves the strand: no timer may outlive the head
    // Each read takes what the buffer has room for beyond what it holds, and
    // no less than 512 bytes: a buffer left at the head's size would read a
    // long body 512 bytes at a time, each read a piece of its own.
    impl->buffer.reserve(kPieceSize);
    impl->done = impl->parser.is_done();
    co_return impl;
  };
  auto opened = co_await on_own_strand(open(std::move(url), deadline_of(options_)));
  if (!opened) co_return opened.error();
  co_return HttpBodyStream(std::move(*opened));
}

}  // namespace zelk
