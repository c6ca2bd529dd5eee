#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "util/error.h"

namespace zelk {

// A plain HTTP/1.1 client for the chat client program on this machine
// ("http://host:port/path"; no TLS). One new connection per request, so
// requests share nothing and may run concurrently from any task.
//
// Failures: "HTTP send" (with the cause) when no answer head arrives:
// a bad address, no connection, a transport error or the time-out before
// the head; "HTTP read" when the head came but the body could not be read
// whole (a broken body, the time-out, a body over the limit).

struct HttpOptions {
  // The whole request, from connecting to the last byte of the body; none:
  // no limit.
  std::optional<std::chrono::milliseconds> timeout{};
  std::size_t body_limit = 16 * 1024 * 1024;
};

struct HttpResponse {
  unsigned status = 0;
  std::string body;  // bytes as they came
};

// The body of an answer, read piece by piece as it arrives; no time-out. For
// the event stream, which stays open for as long as the program runs.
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

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {}) : options_(options) {}

  boost::asio::awaitable<Result<HttpResponse>> get(std::string url) const;
  // POST with `json_body` as its body, Content-Type "application/json"; no
  // body at all (length 0) when none is given.
  boost::asio::awaitable<Result<HttpResponse>> post(std::string url, std::optional<std::string> json_body) const;
  // GET, reading only the answer's head: its status.
  boost::asio::awaitable<Result<unsigned>> head_status(std::string url) const;
  // GET whose body is then read with HttpBodyStream::next. Fails with
  // "HTTP send"; the time-out of the options covers only the head.
  boost::asio::awaitable<Result<HttpBodyStream>> open_stream(std::string url) const;

 private:
  HttpOptions options_;
};

}  // namespace zelk
