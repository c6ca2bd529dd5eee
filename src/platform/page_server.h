#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"
#include "platform/ipc.h"
#include "platform/page_files.h"
#include "util/error.h"

namespace boost::asio {
class any_io_executor;
}

namespace zelk {

// How many connections the page server holds at once. Every connection
// costs a descriptor, and any local process may open connections: the caps
// keep descriptors for the program's own work, and a flood of connections
// that never send anything, or that ask once and then sit idle, cannot keep
// the page out. A connection closed to make room is first told 503
// (PageBridge::busy_response): its request, if one was on the way, was not
// run, and the page may send it again.
struct ConnectionLimits {
  // All connections at once; at the cap, a new one that waits in the
  // system's queue takes the place of the connection that has been idle
  // between two requests the shortest time, or of the next to become idle.
  std::size_t max_connections = 0;
  // Connections that have not yet sent a whole request; at the cap, the one
  // that has waited longest is closed to make room.
  std::size_t max_waiting = 0;
  // The time a new connection has for its first whole request.
  std::chrono::milliseconds first_request_timeout{std::chrono::seconds(5)};
  // The time a keep-alive connection may sit idle between two requests.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Event streams open at once, well under max_connections: a stream never
  // ends on its own, so without a cap of their own streams would fill every
  // place and no command would get an answer. At the cap, the oldest stream
  // ends to make room for a new one (the page opens one, and opens it again
  // when it ends).
  std::size_t max_streams = 32;

  // Sized from a descriptor limit: a quarter of it (at least 64, at most
  // 1024) stays for the rest of the program; of the remainder the page
  // takes at most 4096 connections, of which at most half, and at most 512,
  // not yet asking, and at most a quarter, and at most 32, event streams.
  static ConnectionLimits for_descriptors(std::uint64_t descriptor_limit);
};

struct PageServerConfig {
  std::uint16_t port = 8780;  // 0 takes a free one
  std::string secret;         // make_page_secret(); required on every /ipc request
  PageFiles files;            // must outlive the server
  CommandHandler handler;
  // None: ConnectionLimits::for_descriptors of the process's limit at start.
  std::optional<ConnectionLimits> limits{};
};

// The page and its command bridge over HTTP/1.1 on 127.0.0.1 only (see
// PageBridge for who may call). One coroutine per connection owns its
// stream; every read and write has a deadline and request bodies a size
// limit; the connections are capped by ConnectionLimits. A command call stays open until its command answers, however long
// that takes; the event stream carries every event emitted on `app` while
// the page listens.
class PageServer {
 public:
  // Binds and starts accepting on `executor`. Fails when the port cannot be
  // bound (in use, not permitted).
  [[nodiscard]] static Result<std::unique_ptr<PageServer>> start(const boost::asio::any_io_executor& executor,
                                                                 App app, PageServerConfig config);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/#token={secret}".
  std::string page_url() const;

  // How many connections have been given a handler of their own so far;
  // those closed at the door to make room are not among them. Thread-safe.
  std::uint64_t connections_started() const;

  // Stops accepting and ends every open connection at its next step; event
  // streams end at once. Calls still running answer into the void.
  void stop();

  struct Impl;

 private:
  explicit PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
