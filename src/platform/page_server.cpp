#include "platform/page_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <poll.h>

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

#include "platform/descriptors.h"
#include "platform/page_bridge.h"
#include "runtime/channel.h"
#include "runtime/semaphore.h"
#include "runtime/stop_signal.h"

namespace zelk {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr std::chrono::seconds kWriteTimeout{30};
// An event stream with nothing to say writes a comment this often, so a page
// that went away is noticed by the failing write.
constexpr std::chrono::seconds kHeartbeat{15};
// After a failed accept (out of descriptors) before trying again.
constexpr std::chrono::milliseconds kAcceptRetry{200};
// The most connections one pass takes from the system's queue before those
// kept are started, so that a flood that never lets up cannot hold them back.
constexpr std::size_t kMaxAcceptPass = 8192;

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The largest argument object the page sends is the settings record.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// What may wait for a page that does not read its event stream; beyond
// either the stream is dropped rather than letting the queue grow without
// end. A burst of chat bets queues one log line each (a few hundred bytes)
// while the page reads; these hold several such bursts.
constexpr std::size_t kMaxPendingBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxPendingEvents = 64 * 1024;
// Frames gathered into one write, so that each write finishes well within
// its deadline.
constexpr std::size_t kWriteChunk = 256 * 1024;

// The share of the descriptors kept for the rest of the program, and the
// bounds on what the page may take of the others.
constexpr std::uint64_t kReservedShare = 4;  // one quarter
constexpr std::uint64_t kMinReserved = 64;
constexpr std::uint64_t kMaxReserved = 1024;
constexpr std::size_t kMaxConnections = 4096;
constexpr std::size_t kMaxWaiting = 512;
constexpr std::size_t kStreamShare = 4;  // one quarter of the connections
constexpr std::size_t kMaxStreams = 32;

// Connections in one state, each with the signal that turns it out, in the
// order they entered. Not thread-safe: its owner locks.
class Roster {
 public:
  struct Ticket {
    std::uint64_t id;
    StopToken turned_out;  // fires when the connection must give way
  };

  Ticket add() {
    auto [source, token] = make_stop_signal();
    const std::uint64_t id = next_id_++;
    entered_.emplace(id, std::move(source));
    return Ticket{id, std::move(token)};
  }

  // The source of `id`, taken out; none when it is no longer here.
  std::optional<StopSource> take(std::uint64_t id) {
    const auto it = entered_.find(id);
    if (it == entered_.end()) return std::nullopt;
    return take_at(it);
  }
  std::optional<StopSource> take_first() {
    if (entered_.empty()) return std::nullopt;
    return take_at(entered_.begin());
  }
  std::optional<StopSource> take_last() {
    if (entered_.empty()) return std::nullopt;
    return take_at(std::prev(entered_.end()));
  }

  std::size_t size() const { return entered_.size(); }

 private:
  using Map = std::map<std::uint64_t, StopSource>;
  std::optional<StopSource> take_at(Map::iterator it) {
    std::optional<StopSource> out(std::move(it->second));
    entered_.erase(it);
    return out;
  }

  Map entered_;  // ids grow with entry, so begin() entered first
  std::uint64_t next_id_ = 0;
};

using Ticket = Roster::Ticket;

// Connections in one state with a cap of their own, oldest first: those that
// have not yet sent a whole request, and the event streams.
// Thread-safe: the accept loop or the connection itself enters, each
// connection leaves on its own strand.
class CappedRoom {
 public:
  explicit CappedRoom(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

  std::size_t cap() const { return cap_; }
  std::size_t size() {
    std::lock_guard hold(mu_);
    return roster_.size();
  }

  // Enters a new connection; the one that waited longest is turned out when
  // the room is over its cap.
  Ticket enter() {
    std::optional<StopSource> oldest;
    std::lock_guard hold(mu_);
    Ticket ticket = roster_.add();
    if (roster_.size() > cap_) oldest = roster_.take_first();
    if (oldest) oldest->fire();
    return ticket;
  }

  // The connection's whole request came, or it ended. Its token fires too
  // (its source goes away): it is of no further use.
  void leave(std::uint64_t id) {
    std::optional<StopSource> gone;
    std::lock_guard hold(mu_);
    gone = roster_.take(id);
  }

 private:
  const std::size_t cap_;
  std::mutex mu_;
  Roster roster_;  // guarded by mu_
};

// The connections between two requests: answered, and waiting for the next
// one. When the accept loop has a connection to take and no permit, the one
// that became idle last gives way (its permit then comes back); with none
// idle, the next to become idle does. The idle ones that came first (the
// page's own, opened when it loaded) keep their place while a flood churns
// through the newest.
// Thread-safe: the accept loop asks for room, each connection enters and
// leaves on its own strand.
class IdleRoom {
 public:
  Ticket enter() {
    std::optional<StopSource> out;
    std::lock_guard hold(mu_);
    Ticket ticket = roster_.add();
    if (room_wanted_) {
      room_wanted_ = false;
      out = roster_.take(ticket.id);
    }
    if (out) out->fire();
    return ticket;
  }

  // The connection's next request came, or it ended; its token fires too.
  void leave(std::uint64_t id) {
    std::optional<StopSource> gone;
    std::lock_guard hold(mu_);
    gone = roster_.take(id);
  }

  // Called by the accept loop when a new connection waits and no permit is
  // free.
  void make_room() {
    std::optional<StopSource> newest;
    std::lock_guard hold(mu_);
    newest = roster_.take_last();
    if (newest) {
      newest->fire();
    } else {
      room_wanted_ = true;
    }
  }

  // The accept loop has its permit: nobody more gives way for it. (A
  // connection that went idle in between has given way for nothing; at the
  // cap that costs one reconnection.)
  void room_found() {
    std::lock_guard hold(mu_);
    room_wanted_ = false;
  }

 private:
  std::mutex mu_;
  Roster roster_;             // guarded by mu_; ids grow with the time they became idle
  bool room_wanted_ = false;  // guarded by mu_
};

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

std::string serialized(const http::response<http::string_body>& res) {
  std::ostringstream out;
  out << res;
  return std::move(out).str();
}

}  // namespace

struct PageServer::Impl {
  // Never change after start().
  asio::any_io_executor executor;
  App app;
  std::unique_ptr<PageBridge> bridge;
  StopToken stop;
  ConnectionLimits limits;

  // What a connection that gives way is told before it is closed.
  std::string busy_answer;

  // Thread-safe: taken by the accept loop, given back by the connections.
  Semaphore connections;  // one permit per open connection
  CappedRoom waiting;     // connections without a whole request yet
  IdleRoom idle;          // connections between two requests
  CappedRoom streams;     // event streams
  std::atomic<std::uint64_t> started{0};  // connections given a handler

  // Used on `accept_strand` only: by the accept loop, and by stop() through
  // a post.
  asio::strand<asio::any_io_executor> accept_strand;
  tcp::acceptor acceptor;
  std::mutex stop_mu;
  std::optional<StopSource> stop_source;  // guarded by stop_mu; fired by stop()

  Impl(asio::any_io_executor ex, App a, std::pair<StopSource, StopToken> signal, ConnectionLimits caps)
      : executor(std::move(ex)),
        app(std::move(a)),
        stop(std::move(signal.second)),
        limits(caps),
        busy_answer(serialized(to_beast(PageBridge::busy_response(), 11, false))),
        connections(std::max<std::size_t>(caps.max_connections, 1)),
        waiting(caps.max_waiting),
        streams(caps.max_streams),
        accept_strand(asio::make_strand(executor)),
        acceptor(accept_strand),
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

// A connection's place in the waiting or the idle room, or among the event
// streams, left when it goes.
class Place {
 public:
  enum Room { kWaiting, kIdle, kStream };
  Place(PageServer::Impl& impl, Room room, std::uint64_t id) : impl_(impl), room_(room), id_(id) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() {
    switch (room_) {
      case kWaiting:
        impl_.waiting.leave(id_);
        break;
      case kIdle:
        impl_.idle.leave(id_);
        break;
      case kStream:
        impl_.streams.leave(id_);
        break;
    }
  }

 private:
  PageServer::Impl& impl_;
  const Room room_;
  const std::uint64_t id_;
};

// What one event stream has been handed and not yet written. Filled by the
// emitting threads, emptied by the stream's own coroutine. The bounds are on
// what is waiting: a page that reads takes all of it at each write, so only a
// page that stops reading comes near them, and it is cut off.
class EventFeed {
 public:
  EventFeed(Sender<std::string> tx, StopSource cut) : tx_(std::move(tx)), cut_(std::move(cut)) {}

  // Called on the emitting thread. A "data:changed" {} while one is still
  // waiting adds nothing: the waiting one is written after this change was
  // stored, so the page's reload sees it.
  void offer(std::string_view name, std::string_view payload) {
    const bool change = name == kDataChanged && payload == "{}";
    if (change && change_waiting_.exchange(true)) return;
    std::string frame = PageBridge::event_frame(name, payload);
    const std::size_t bytes = pending_bytes_.fetch_add(frame.size()) + frame.size();
    const std::size_t events = pending_events_.fetch_add(1) + 1;
    if (bytes > kMaxPendingBytes || events > kMaxPendingEvents) {
      std::lock_guard hold(cut_mu_);
      cut_.fire();
      return;
    }
    (void)tx_.send(std::move(frame));  // fails only once the stream has ended
  }

  // The writer took `frame` off the channel.
  void taken(const std::string& frame) {
    pending_bytes_.fetch_sub(frame.size());
    pending_events_.fetch_sub(1);
    if (frame == kDataChangedFrame) change_waiting_ = false;
  }

  static constexpr std::string_view kDataChanged = "data:changed";
  static inline const std::string kDataChangedFrame = PageBridge::event_frame(kDataChanged, "{}");

 private:
  const Sender<std::string> tx_;
  std::atomic<std::size_t> pending_bytes_{0};
  std::atomic<std::size_t> pending_events_{0};
  std::atomic<bool> change_waiting_{false};
  std::mutex cut_mu_;
  StopSource cut_;  // guarded by cut_mu_; fired once the page is over a bound
};

// Writes the event stream's head, then every page event until the page goes
// away, falls behind beyond the feed's bounds, a newer stream takes its place
// at the streams' cap, or the server stops. Whatever is waiting goes out in
// one write. The connection ends with the stream.
asio::awaitable<void> stream_events(ImplPtr impl, beast::tcp_stream stream) {
  Ticket ticket = impl->streams.enter();
  const Place place(*impl, Place::kStream, ticket.id);
  auto channel = make_channel<std::string>();
  Receiver<std::string> rx = std::move(channel.second);
  auto [cut_source, cut] = make_stop_signal();
  auto feed = std::make_shared<EventFeed>(std::move(channel.first), std::move(cut_source));
  const std::uint64_t subscription = impl->app.subscribe(
      [feed](std::string_view name, std::string_view payload) { feed->offer(name, payload); });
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
  std::string out;
  for (;;) {
    asio::steady_timer heartbeat(executor, kHeartbeat);
    auto next = co_await (rx.recv() || heartbeat.async_wait(kTuple) || impl->stop.wait() || cut.wait() ||
                          ticket.turned_out.wait());
    if (next.index() >= 2) co_return;
    out.clear();
    if (next.index() == 0) {
      auto frame = std::get<0>(std::move(next));
      if (!frame) co_return;
      feed->taken(*frame);
      out = std::move(*frame);
      while (out.size() < kWriteChunk) {
        std::optional<std::string> more = rx.try_recv();
        if (!more) break;
        feed->taken(*more);
        out += *more;
      }
    } else {
      out = ": keep-alive\n\n";
    }
    stream.expires_after(kWriteTimeout);
    auto wrote = co_await (asio::async_write(stream, asio::buffer(out), kTuple) || impl->stop.wait() || cut.wait() ||
                           ticket.turned_out.wait());
    if (wrote.index() != 0) co_return;
    auto [ec, n] = std::get<0>(wrote);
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

// Tells a connection that must make room that the server is busy, as far as
// the words fit in its send buffer now, and ends it. Its request, if one was
// on the way, was never read or run, so the page may send it again. The
// write never waits: the point is to give the descriptor back at once.
void give_way(PageServer::Impl& impl, tcp::socket& socket) {
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(impl.busy_answer), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Serves one connection for as long as it lasts; `permit` counts it among
// the open ones until then. Until its first whole request it waits in the
// waiting room and has only the first-request time; between two requests it
// waits in the idle room. Either may turn it out to make room, and then it
// gives way.
asio::awaitable<void> serve_connection(ImplPtr impl, tcp::socket socket, Permit permit, Ticket first) {
  (void)permit;  // held, not used
  Ticket ticket = std::move(first);
  std::optional<Place> place;
  place.emplace(*impl, Place::kWaiting, ticket.id);
  bool answered_once = false;

  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    stream.expires_after(answered_once ? impl->limits.idle_timeout : impl->limits.first_request_timeout);
    auto read =
        co_await (http::async_read(stream, buffer, parser, kTuple) || impl->stop.wait() || ticket.turned_out.wait());
    // Read before leaving, whose own firing looks the same. A connection
    // turned out just as its request came gives way all the same: the accept
    // loop waits for its permit.
    const bool turned_out = ticket.turned_out.fired();
    place.reset();
    if (read.index() == 1) break;
    if (turned_out) {
      give_way(*impl, stream.socket());
      co_return;
    }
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

    answered_once = true;
    ticket = impl->idle.enter();
    place.emplace(*impl, Place::kIdle, ticket.id);
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// A permit for the next connection. At the cap, a connection idle between
// two requests gives way for it.
asio::awaitable<std::optional<Permit>> permit_for_next(ImplPtr impl) {
  if (std::optional<Permit> free = impl->connections.try_acquire()) co_return free;
  impl->idle.make_room();
  auto slot = co_await (impl->connections.acquire() || impl->stop.wait());
  impl->idle.room_found();
  if (slot.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::move(slot));
}

// Out of descriptors and the like: try again shortly instead of spinning.
asio::awaitable<void> pause_after_failure(const ImplPtr& impl) {
  asio::steady_timer pause(impl->accept_strand, kAcceptRetry);
  auto [ec] = co_await pause.async_wait(kTuple);
  (void)ec;  // a pause cut short by the server's end is as good
}

// True when another connection waits in the system's queue now.
bool another_queued(tcp::acceptor& acceptor) {
  pollfd queue{.fd = acceptor.native_handle(), .events = POLLIN, .revents = 0};
  return ::poll(&queue, 1, 0) == 1 && (queue.revents & POLLIN) != 0;
}

// A connection accepted and not yet started, with its permit.
struct Accepted {
  tcp::socket socket;
  Permit permit;
};

// Takes what waits in the system's queue behind the connections in `taken`
// in one pass, without waiting. Of those, only as many as the waiting room
// holds can stay: each newer one turns out the one that waited longest, so
// once `taken` fills the room its oldest gives way to the next at once,
// before its handler ever starts, and a flood costs an accept and a close a
// connection. The newest are kept, as entering the room one by one would
// keep them. A permit for the next is one left free or the one given back;
// with neither (every permit held and the room empty) the pass ends and the
// next connection waits its turn as ever.
void take_queued(PageServer::Impl& impl, std::deque<Accepted>& taken) {
  const std::size_t room = impl.waiting.cap();
  for (std::size_t n = 0; n < kMaxAcceptPass && !impl.stop.fired() && another_queued(impl.acceptor); ++n) {
    std::optional<Permit> permit = impl.connections.try_acquire();
    if (taken.size() >= room) {
      // The room's present ones would be turned out by those taken in any
      // case; the permit of the oldest taken then serves the next.
      if (!permit && impl.waiting.size() == 0) return;
      give_way(impl, taken.front().socket);
      if (!permit) permit = std::move(taken.front().permit);
      taken.pop_front();
    }
    if (!permit) return;
    tcp::socket socket(asio::make_strand(impl.executor));
    beast::error_code ec;
    impl.acceptor.accept(socket, ec);
    if (ec) return;  // gone meanwhile, or out of descriptors: the loop sees to it
    taken.push_back(Accepted{std::move(socket), std::move(*permit)});
  }
}

asio::awaitable<void> accept_loop(ImplPtr impl) {
  for (;;) {
    // Room is made only for a connection that is there to be taken; until
    // then, and at the cap while no room is free, new connections wait in the
    // system's queue, where they take no descriptor of ours.
    auto [wait_ec] = co_await impl->acceptor.async_wait(tcp::acceptor::wait_read, kTuple);
    if (impl->stop.fired() || !impl->acceptor.is_open()) co_return;
    if (wait_ec) {
      co_await pause_after_failure(impl);
      continue;
    }
    // The readiness may be that of connections a pass has already taken.
    if (!another_queued(impl->acceptor)) continue;
    std::optional<Permit> permit = co_await permit_for_next(impl);
    if (!permit) co_return;
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::make_strand(impl->executor), kTuple);
    if (impl->stop.fired() || !impl->acceptor.is_open()) co_return;
    if (ec) {
      co_await pause_after_failure(impl);
      continue;
    }
    std::deque<Accepted> taken;
    taken.push_back(Accepted{tcp::socket(std::move(socket)), std::move(*permit)});
    take_queued(*impl, taken);
    for (Accepted& next : taken) {
      auto connection_executor = next.socket.get_executor();
      Ticket ticket = impl->waiting.enter();
      impl->started.fetch_add(1, std::memory_order_relaxed);
      asio::co_spawn(connection_executor,
                     serve_connection(impl, std::move(next.socket), std::move(next.permit), std::move(ticket)),
                     [impl](std::exception_ptr e) { impl->log_escape("连接", e); });
    }
  }
}

}  // namespace

ConnectionLimits ConnectionLimits::for_descriptors(std::uint64_t descriptor_limit) {
  const std::uint64_t reserved = std::clamp(descriptor_limit / kReservedShare, kMinReserved, kMaxReserved);
  const std::uint64_t usable = descriptor_limit > reserved ? descriptor_limit - reserved : 0;
  ConnectionLimits limits;
  limits.max_connections = static_cast<std::size_t>(std::clamp<std::uint64_t>(usable, 2, kMaxConnections));
  limits.max_waiting = std::min(limits.max_connections / 2, kMaxWaiting);
  limits.max_streams = std::clamp<std::size_t>(limits.max_connections / kStreamShare, 1, kMaxStreams);
  return limits;
}

Result<std::unique_ptr<PageServer>> PageServer::start(const asio::any_io_executor& executor, App app,
                                                      PageServerConfig config) {
  const ConnectionLimits limits = config.limits ? *config.limits : ConnectionLimits::for_descriptors(descriptor_limit());
  auto impl = std::make_shared<Impl>(executor, std::move(app), make_stop_signal(), limits);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), config.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // A pass over the system's queue takes what is there and never waits.
  if (!ec) impl->acceptor.non_blocking(true, ec);
  if (ec) return Error(fmt::format("页面服务无法监听 127.0.0.1:{}", config.port), Error(ec.message()));
  const auto port = impl->acceptor.local_endpoint().port();
  impl->bridge = std::make_unique<PageBridge>(port, std::move(config.secret), config.files, std::move(config.handler));

  asio::co_spawn(impl->accept_strand, accept_loop(impl), [impl](std::exception_ptr e) { impl->log_escape("监听", e); });
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::~PageServer() { stop(); }

std::uint16_t PageServer::port() const { return impl_->bridge->port(); }

std::string PageServer::page_url() const { return impl_->bridge->page_url(); }

std::uint64_t PageServer::connections_started() const { return impl_->started.load(std::memory_order_relaxed); }

void PageServer::stop() {
  // Firing is thread-safe and wakes every connection and the accept loop;
  // the acceptor itself belongs to its strand.
  {
    std::lock_guard hold(impl_->stop_mu);
    if (impl_->stop_source) impl_->stop_source->fire();
  }
  asio::post(impl_->accept_strand, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

}  // namespace zelk
