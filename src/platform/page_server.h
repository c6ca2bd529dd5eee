#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/app.h"
#include "platform/ipc.h"
#include "platform/page_files.h"
#include "util/error.h"

namespace boost::asio {
class any_io_executor;
}

namespace zelk {

struct PageServerConfig {
  std::uint16_t port = 8780;  // 0 takes a free one
  std::string secret;         // make_page_secret(); required on every /ipc request
  PageFiles files;            // must outlive the server
  CommandHandler handler;
};

// The page and its command bridge over HTTP/1.1 on 127.0.0.1 only (see
// PageBridge for who may call). One coroutine per connection owns its
// stream; every read and write has a deadline and request bodies a size
// limit. A command call stays open until its command answers, however long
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

  // Stops accepting and ends every open connection at its next step; event
  // streams end at once. Calls still running answer into the void.
  void stop();

  struct Impl;

 private:
  explicit PageServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk
