#include "platform/page_server.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/page_bridge.h"
#include "runtime/channel.h"
#include "runtime/stop_signal.h"

namespace zelk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A keep-alive connection may sit idle this long between two requests.
constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::chrono::seconds kWriteTimeout{30};
// An event stream with nothing to say writes a comment this often, so a page
// that went away is noticed by the failing write.
constexpr std::chrono::seconds kHeartbeat{15};
// After a failed accept (out of descriptors) before trying again.
constexpr std::chrono::milliseconds kAcceptRetry{200};

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The largest argument object the page sends is the settings record.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// Events queued for a page that does not read them; beyond this the stream
// is dropped rather than letting the queue grow without end.
constexpr std::size_t kMaxPendingEvents = 4096;

BridgeRequest to_bridge(http::request<http::string_body>& req) {
  BridgeRequest out;
  out.method = std::string(req.method_string());
  out.target = std::string(req.target());
  for (const auto& field : req) {
    std::string name(field.name_string());
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  out.body = std::move(req.body());
  return out;
}

http::response<http::string_body> to_beast(BridgeResponse r, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.keep_alive(keep_alive);
  res.body() = std::move(r.body);
  res.prepare_payload();
  return res;
}

}  // namespace

struct PageServer::Impl {
  // Never change after start().
  asio::any_io_executor executor;
  App app;
  std::unique_ptr<PageBridge> bridge;
  StopToken stop;

  // Used on `executor` only: by the accept loop, and by stop() through a post.
  tcp::acceptor acceptor;
  std::mutex stop_mu;
  std::optional<StopSource> stop_source;  // guarded by stop_mu; fired by stop()

  Impl(asio::any_io_executor ex, App a, std::pair<StopSource, StopToken> signal)
      : executor(std::move(ex)),
        app(std::move(a)),
        stop(std::move(signal.second)),
        acceptor(executor),
        stop_source(std::move(signal.first)) {}

  void log_escape(std::string_view what, std::exception_ptr e) const {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      emit_log(app, "error", fmt::format("页面服务 {} 异常: {}", what, ex.what()));
    } catch (...) {
      emit_log(app, "error", fmt::format("页面服务 {} 异常", what));
    }
  }
};

namespace {

using ImplPtr = std::shared_ptr<PageServer::Impl>;

// Answers one command call: hands it to the bridge and waits, without a
// deadline, for the command's one answer, which may come from another thread.
asio::awaitable<BridgeResponse> call_command(ImplPtr impl, IpcRoute route) {
  auto channel = make_channel<IpcAnswer>();
  Sender<IpcAnswer> tx = std::move(channel.first);
  Receiver<IpcAnswer> rx = std::move(channel.second);
  // The reply holds the only sending end, and a reply never goes away
  // unanswered, so the wait below always ends.
  IpcReply reply([tx = std::move(tx)](IpcAnswer answer) {
    (void)tx.send(std::move(answer));  // fails only when this connection is gone
  });
  IpcCall call{std::move(route.command), std::move(route.payload), std::move(reply)};
  impl->bridge->deliver(std::move(call));
  std::optional<IpcAnswer> answer = co_await rx.recv();
  if (!answer) answer = IpcAnswer::failure(IpcReply::kNoAnswerText);
  co_return PageBridge::answer_response(*answer);
}

// Writes the event stream's head, then every page event until the page goes
// away or the server stops. The connection ends with the stream.
asio::awaitable<void> stream_events(ImplPtr impl, beast::tcp_stream stream) {
  struct Feed {
    std::atomic<std::size_t> pending{0};
    std::atomic<bool> overflow{false};
  };
  auto feed = std::make_shared<Feed>();
  auto channel = make_channel<std::string>();
  Sender<std::string> tx = std::move(channel.first);
  Receiver<std::string> rx = std::move(channel.second);
  const std::uint64_t subscription =
      impl->app.subscribe([tx = std::move(tx), feed](std::string_view name, std::string_view payload) {
        if (feed->pending.fetch_add(1) >= kMaxPendingEvents) {
          feed->overflow = true;
          return;
        }
        (void)tx.send(PageBridge::event_frame(name, payload));  // fails only once the stream has ended
      });
  struct Unsubscribe {
    App app;
    std::uint64_t id;
    ~Unsubscribe() { app.unsubscribe(id); }
  } unsubscribe{impl->app, subscription};

  std::string head = "HTTP/1.1 200 OK\r\n";
  for (const auto& [name, value] : PageBridge::event_stream_head().headers) head += name + ": " + value + "\r\n";
  head += "Connection: close\r\n\r\n: connected\n\n";
  stream.expires_after(kWriteTimeout);
  auto [head_ec, head_n] = co_await asio::async_write(stream, asio::buffer(head), kTuple);
  if (head_ec) co_return;

  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    asio::steady_timer heartbeat(executor, kHeartbeat);
    auto next = co_await (rx.recv() || heartbeat.async_wait(kTuple) || impl->stop.wait());
    if (next.index() == 2 || feed->overflow) co_return;
    std::string out;
    if (next.index() == 0) {
      auto frame = std::get<0>(std::move(next));
      if (!frame) co_return;
      feed->pending.fetch_sub(1);
      out = std::move(*frame);
    } else {
      out = ": keep-alive\n\n";
    }
    stream.expires_after(kWriteTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), kTuple);
    if (ec) co_return;  // the page went away
  }
}

asio::awaitable<void> write_refusal(beast::tcp_stream& stream, http::status status, unsigned version) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain");
  res.keep_alive(false);
  res.body() = std::string(http::obsolete_reason(status));
  res.prepare_payload();
  stream.expires_after(kWriteTimeout);
  auto [ec, n] = co_await http::async_write(stream, res, kTuple);
  (void)ec;  // the connection ends either way
  (void)n;
}

asio::awaitable<void> serve_connection(ImplPtr impl, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(kReadTimeout);
    auto read = co_await (http::async_read(stream, buffer, parser, kTuple) || impl->stop.wait());
    if (read.index() == 1) break;
    auto [ec, n] = std::get<0>(read);
    if (ec == http::error::end_of_stream) break;
    if (ec == http::error::body_limit) {
      co_await write_refusal(stream, http::status::payload_too_large, 11);
      break;
    }
    if (ec == http::error::header_limit) {
      co_await write_refusal(stream, http::status::request_header_fields_too_large, 11);
      break;
    }
    if (ec) break;  // a timeout, a reset or garbage: the peer is not our page

    http::request<http::string_body> req = parser.release();
    const unsigned version = req.version();
    const bool keep_alive = req.keep_alive();
    BridgeRequest request = to_bridge(req);
    BridgeAction action = impl->bridge->route(request);

    if (std::holds_alternative<EventStreamRoute>(action)) {
      co_await stream_events(impl, std::move(stream));
      co_return;
    }
    BridgeResponse response;
    if (auto* ipc = std::get_if<IpcRoute>(&action)) {
      IpcRoute route = std::move(*ipc);
      response = co_await call_command(impl, std::move(route));
    } else {
      response = std::move(std::get<BridgeResponse>(action));
    }
    auto res = to_beast(std::move(response), version, keep_alive);
    stream.expires_after(kWriteTimeout);
    auto [wec, wn] = co_await http::async_write(stream, res, kTuple);
    if (wec || !keep_alive || impl->stop.fired()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(ImplPtr impl) {
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::make_strand(impl->executor), kTuple);
    if (impl->stop.fired() || !impl->acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      asio::steady_timer pause(impl->executor, kAcceptRetry);
      auto [pause_ec] = co_await pause.async_wait(kTuple);
      (void)pause_ec;
      continue;
    }
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(impl, std::move(socket)),
                   [impl](std::exception_ptr e) { impl->log_escape("连接", e); });
  }
}

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(const asio::any_io_executor& executor, App app,
                                                      PageServerConfig config) {
  auto impl = std::make_shared<Impl>(executor, std::move(app), make_stop_signal());
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), config.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(fmt::format("页面服务无法监听 127.0.0.1:{}", config.port), Error(ec.message()));
  const auto port = impl->acceptor.local_endpoint().port();
  impl->bridge = std::make_unique<PageBridge>(port, std::move(config.secret), config.files, std::move(config.handler));

  asio::co_spawn(executor, accept_loop(impl), [impl](std::exception_ptr e) { impl->log_escape("监听", e); });
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::~PageServer() { stop(); }

std::uint16_t PageServer::port() const { return impl_->bridge->port(); }

std::string PageServer::page_url() const { return impl_->bridge->page_url(); }

void PageServer::stop() {
  // Firing is thread-safe and wakes every connection and the accept loop;
  // the acceptor itself belongs to the executor.
  {
    std::lock_guard hold(impl_->stop_mu);
    if (impl_->stop_source) impl_->stop_source->fire();
  }
  asio::post(impl_->executor, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace zelk
