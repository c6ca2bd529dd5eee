/*
 * Serves one request per loopback connection: the accept loop spawns a detached session for each
 * socket, and the session parses the request with Beast, records it under the mutex, wakes waiters
 * through the notifier and writes whatever the handler's FakeReply asks for. Impl is shared by
 * pointer among the server object, the accept loop and every session, so it stays alive while
 * coroutines still hold it after the server object is gone. Destruction closes the acceptor, which
 * ends the loop, and fires the stop signal, which releases sessions parked on a hanging reply.
 * until() lets a coroutine wait on the recorded requests.
 */
#include "support/net/fake_http_server.h"

#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "runtime/notifier.h"
#include "runtime/stop_signal.h"

namespace zelk::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

// Held by shared_ptr so that a session still suspended after the server object is destroyed keeps
// a live mutex, handler and stop token.
struct FakeHttpServer::Impl {
  tcp::acceptor acceptor;
  Handler handler;
  std::mutex mu;
  std::vector<FakeRequest> requests;  // guarded by mu
  // Notified after each recorded request; until() re-checks its predicate on each wakeup.
  Notifier changed;
  StopSource stop;
  StopToken stop_token;

  Impl(const asio::any_io_executor& ex, Handler h, unsigned short port, std::pair<StopSource, StopToken> signal)
      : acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
        handler(std::move(h)),
        stop(std::move(signal.first)),
        stop_token(std::move(signal.second)) {}
};

namespace {

asio::awaitable<void> write_all(tcp::socket& sock, std::string_view bytes) {
  co_await asio::async_write(sock, asio::buffer(bytes.data(), bytes.size()), kTuple);
}

// Takes its own copy of the shared Impl; each branch below answers once (or never) and then lets
// the session end.
asio::awaitable<void> session(std::shared_ptr<FakeHttpServer::Impl> impl, tcp::socket sock) {
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  // A read error, such as the client closing or sending a malformed request, ends the session
  // without recording anything.
  auto [ec, n] = co_await http::async_read(sock, buf, req, kTuple);
  if (ec) co_return;
  FakeRequest fr;
  fr.method = std::string(req.method_string());
  fr.target = std::string(req.target());
  for (const auto& field : req) {
    std::string name(field.name_string());
    // Lower-casing lets a test look a header up by one spelling whatever case the client sent; a
    // repeated name keeps its last value.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fr.headers[name] = std::string(field.value());
  }
  fr.body = req.body();
  {
    // Recorded and notified before the handler runs, so a waiting test sees the request even when
    // the reply then hangs.
    std::lock_guard hold(impl->mu);
    impl->requests.push_back(fr);
  }
  impl->changed.notify();
  FakeReply reply = impl->handler(fr);

  boost::system::error_code ignored;  // the connection ends here either way
  if (reply.hang) {
    // Parks until the server's destructor fires the stop signal; nothing is ever written.
    co_await impl->stop_token.wait();
    co_return;
  }
  if (reply.start_then_hang) {
    co_await write_all(sock, *reply.start_then_hang);
    co_await impl->stop_token.wait();
    co_return;
  }
  if (reply.stream) {
    // The head is written by hand with "Connection: close" and no length, so the body runs until
    // the socket is shut down.
    co_await write_all(sock, fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nConnection: close\r\n\r\n",
                                         reply.status, reply.content_type));
    // Only the test keeps the stream: once it lets go, the body ends, and a
    // session left waiting cannot keep itself alive.
    auto rx = reply.stream->receiver();
    reply.stream.reset();
    while (true) {
      auto piece = co_await rx->recv();
      // Stops on recv yielding nothing or on the nullopt that end() pushed.
      if (!piece || !*piece) break;
      co_await write_all(sock, **piece);
    }
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  if (reply.cut_body_at) {
    // Content-Length announces the whole body while only its first cut_body_at bytes follow; for
    // example, a 100-byte body cut at 10 sends 10 bytes and closes.
    co_await write_all(sock, fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}",
                                         reply.status, reply.content_type, reply.body.size(),
                                         reply.body.substr(0, *reply.cut_body_at)));
    sock.shutdown(tcp::socket::shutdown_both, ignored);
    co_return;
  }
  // 11 is HTTP/1.1 in Beast's version numbering; the handler's extra headers are set after the
  // content type and can replace it.
  http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::content_type, reply.content_type);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.body() = reply.body;
  res.keep_alive(false);
  // Sets Content-Length from the body.
  res.prepare_payload();
  co_await http::async_write(sock, res, kTuple);
  sock.shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_loop(std::shared_ptr<FakeHttpServer::Impl> impl) {
  while (true) {
    // Fails once the destructor closes the acceptor, which ends the loop.
    auto [ec, sock] = co_await impl->acceptor.async_accept(kTuple);
    if (ec) co_return;
    // Detached, so a later connection is served while an earlier session still hangs.
    asio::co_spawn(impl->acceptor.get_executor(), session(impl, std::move(sock)), asio::detached);
  }
}

}  // namespace

FakeHttpServer::FakeHttpServer(const asio::any_io_executor& executor, Handler handler, unsigned short port)
    : impl_(std::make_shared<Impl>(executor, std::move(handler), port, make_stop_signal())) {
  // The loop holds its own copy of impl_.
  asio::co_spawn(executor, accept_loop(impl_), asio::detached);
}

FakeHttpServer::~FakeHttpServer() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->stop.fire();
}

// With port 0 the kernel's choice is read back from the bound acceptor.
unsigned short FakeHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", port()); }

// Returns a copy taken under the lock, which the caller can walk while sessions keep appending.
std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard hold(impl_->mu);
  return impl_->requests;
}

// Matches the target exactly, query string included.
std::size_t FakeHttpServer::count(const std::string& target) const {
  std::size_t n = 0;
  for (const auto& r : requests()) n += r.target == target ? 1 : 0;
  return n;
}

// The predicate is checked first, so one that already holds returns without waiting.
asio::awaitable<void> FakeHttpServer::until(std::function<bool()> pred) {
  while (!pred()) co_await impl_->changed.wait();
}

}  // namespace zelk::testing
