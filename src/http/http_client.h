#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace boost::asio::ssl {
class context;
}

namespace zelk {

// An HTTP/1.1 client: plain HTTP for the chat client program on this machine
// ("http://host:port/path"), and HTTPS for whole requests (get, post) when
// built with_tls. One new connection per request, so requests share nothing
// and may run concurrently from any task. Each exchange runs on a strand of
// its own, whatever executor the caller's task runs on: its I/O, the
// time-out that closes its socket and the end of its stream never overlap,
// however many threads run the io_context.
//
// Failures: "HTTP send" when no answer head arrives: a bad address, a
// refused header, no connection, a failed TLS handshake or certificate
// check, a transport error, too many redirects or the time-out before the
// head; "HTTP read" when the head came but the body could not be read whole
// (a broken body, the time-out, a body over the limit). Below that, a failed
// exchange names the request ("GET http://127.0.0.1:8777/api/state") and, as
// the last cause, why, in the operator's words: "连接 127.0.0.1:9 失败：打开的
// 文件过多（Too many open files）", "等待应答超时（20 秒无应答）" when nothing
// came back in time, "接收应答超时（20 秒内未收完应答）" or "读取应答内容超时
// （20 秒内未收完应答）" when the answer began but was not whole in time (a
// peer that drips its bytes). Causes name addresses without their query and
// header names, never header values. Every failure of the client carries
// its HttpStage as its detail (Error::detail<HttpStage>) and is of kind
// kTimedOut when the time ran out, kBadInput for a malformed address or a
// body over the limit.

// Where a request failed: before its answer's head had come whole (the
// failure reads "HTTP send"), or while its body was being read ("HTTP read").
enum class HttpStage : std::uint8_t { kSend, kRead };

// How long a whole request may take. It has no default and no "none": an
// HttpOptions that does not name one does not compile, so a peer that never
// answers is always cut off.
class HttpTimeout {
 public:
  // Implicit, so that `.timeout = 5s` reads as it says; only durations that
  // convert to milliseconds without loss are taken.
  template <class Rep, class Period>
  constexpr HttpTimeout(std::chrono::duration<Rep, Period> limit)
      : limit_(limit) {}

  constexpr std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
};

struct HttpOptions {
  // The whole request, from connecting to the last byte of the body.
  HttpTimeout timeout;
  std::size_t body_limit = 16 * 1024 * 1024;
  // Redirects (301, 302, 303, 307, 308 with a Location) that get and post
  // follow, all within the one time-out; 0 hands back the first answer as it
  // is. One more redirect than this fails. The request's headers go along,
  // except "authorization", which is sent only to the first address's origin
  // (scheme, host and port). 303, and 301/302 after a POST, continue as GET
  // without a body.
  std::size_t max_redirects = 0;
};

// Trust for "https://" addresses. The certificate chain is always checked
// against the system's CA store and the host name against the certificate;
// the name is sent for SNI.
struct TlsOptions {
  // PEM certificates trusted beside the system store (tests with a
  // certificate of their own).
  std::optional<std::string> extra_ca_pem{};
};

// Request headers, sent in this order after Host. Names are HTTP tokens;
// values may not hold CR, LF or NUL (such a request is refused, not sent).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  unsigned status = 0;
  std::string body;  // bytes as they came
  std::string date;  // the Date header as it came; "" when none
};

// The body of an answer, read piece by piece as it arrives; no time-out. For
// the event stream, which stays open for as long as the program runs: its
// socket sends TCP keep-alive probes, so a peer that is gone without a close
// ends the stream; a peer that is there but silent is the reader's to judge.
// One task at a time may use it.
class HttpBodyStream {
 public:
  HttpBodyStream(HttpBodyStream&&) noexcept;
  HttpBodyStream& operator=(HttpBodyStream&&) noexcept;
  ~HttpBodyStream();

  unsigned status() const;

  // The next bytes of the body as soon as some have come; none once the body
  // has ended. Fails with "HTTP read". Cancellable, after which the stream
  // is of no further use.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();

 private:
  friend class HttpClient;
  struct Impl;
  explicit HttpBodyStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// For a failure that is the time-out running out, its words with the limit:
// "超时（20 秒无应答）", "超时（20 秒内未收完应答）"; none for any other
// failure.
std::optional<std::string> http_timeout(const Error& error);
// A request as the failures show it: "GET http://127.0.0.1:9800/api/x", the
// address without its query and cut to a bounded length.
std::string http_request_text(std::string_view method, std::string_view url);
// An answer whose status the caller refuses, as a failure of the request:
// "GET http://127.0.0.1:9800/api/x" over "对方应答 HTTP 500（Internal Server
// Error）" (the standard phrase where the status has one), of kind kRefused.
Error http_status_failure(std::string_view method, std::string_view url, unsigned status);
// Why an HttpClient failure happened, in the operator's words (its last
// cause): "对方拒绝连接（Connection refused）", "等待应答超时（20 秒无应答）".
const std::string& http_failure_reason(const Error& error);

class HttpClient {
 public:
  // A plain-HTTP client: "https://" addresses fail with "HTTP send".
  explicit HttpClient(HttpOptions options) : options_(options) {}
  // A client whose get and post also take "https://" addresses. Fails when
  // the TLS context cannot be built (no usable CA store, an unreadable
  // extra certificate).
  [[nodiscard]] static Result<HttpClient> with_tls(HttpOptions options, TlsOptions tls = {});

  boost::asio::awaitable<Result<HttpResponse>> get(std::string url) const;
  // GET with headers of the caller's (pass a named local: see the coroutine
  // rules of the build).
  boost::asio::awaitable<Result<HttpResponse>> get(std::string url, HttpHeaders headers) const;
  // POST with `json_body` as its body, Content-Type "application/json"; no
  // body at all (length 0) when none is given.
  boost::asio::awaitable<Result<HttpResponse>> post(std::string url, std::optional<std::string> json_body) const;
  // Plain HTTP only, and no redirects, for the two below.
  // GET, reading only the answer's head: its status.
  boost::asio::awaitable<Result<unsigned>> head_status(std::string url) const;
  // GET whose body is then read with HttpBodyStream::next. Fails with
  // "HTTP send"; the time-out of the options covers connecting and the head.
  boost::asio::awaitable<Result<HttpBodyStream>> open_stream(std::string url) const;

 private:
  struct Tls;
  std::shared_ptr<boost::asio::ssl::context> tls_context() const;
  HttpOptions options_;
  std::shared_ptr<Tls> tls_;  // the TLS context, shared by copies; null: plain HTTP only
};

}  // namespace zelk
