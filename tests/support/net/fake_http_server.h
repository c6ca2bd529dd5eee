#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/channel.h"

namespace boost::asio {
class any_io_executor;
}

namespace zelk::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The body of a streamed answer: the test pushes pieces, each written as it
// comes; end() closes the connection, which ends the body.
class FakeStream {
 public:
  FakeStream() : FakeStream(make_channel<std::optional<std::string>>()) {}
  void push(std::string piece) { (void)tx_.send(std::move(piece)); }  // the reader outlives the test body
  void end() { (void)tx_.send(std::nullopt); }  // going away ends it too
  // The server's end: pieces, then nothing for the end.
  const std::shared_ptr<Receiver<std::optional<std::string>>>& receiver() const { return rx_; }

 private:
  using Channel = std::pair<Sender<std::optional<std::string>>, Receiver<std::optional<std::string>>>;
  explicit FakeStream(Channel ch)
      : tx_(std::move(ch.first)), rx_(std::make_shared<Receiver<std::optional<std::string>>>(std::move(ch.second))) {}
  Sender<std::optional<std::string>> tx_;
  std::shared_ptr<Receiver<std::optional<std::string>>> rx_;
};

struct FakeReply {
  unsigned status = 200;
  std::string body{};
  std::string content_type = "application/json";
  bool hang = false;                      // read the request, never answer
  std::optional<std::string> start_then_hang{};  // send these first bytes of an answer, never the rest
  std::optional<std::size_t> cut_body_at{};  // declare the whole body, send only this much, close
  std::shared_ptr<FakeStream> stream{};   // answer the head, then stream (body ends on close)
  // Further header fields of a plain answer (e.g. a site's Date).
  std::vector<std::pair<std::string, std::string>> headers{};
};

// An HTTP/1.1 server on 127.0.0.1 (a free port) for client tests, served on
// the given executor. One request per connection.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  // `port` 0 takes a free one.
  FakeHttpServer(const boost::asio::any_io_executor& executor, Handler handler, unsigned short port = 0);
  ~FakeHttpServer();

  unsigned short port() const;
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  std::vector<FakeRequest> requests() const;
  std::size_t count(const std::string& target) const;

  // Returns once `pred` holds; checked now and after every request.
  boost::asio::awaitable<void> until(std::function<bool()> pred);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk::testing
