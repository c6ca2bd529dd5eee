#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ipc.h"
#include "platform/page_files.h"

namespace zelk {

// One HTTP request as the bridge sees it: no sockets, no library types.
struct BridgeRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;

  // Every value of the header `name` (lower case).
  std::vector<std::string_view> header_values(std::string_view name) const;
};

struct BridgeResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of `name` (compared without regard to case); empty when absent.
  std::string_view header(std::string_view name) const;
};

// The request is a command call: hand it to deliver() and answer with
// answer_response() once the reply comes.
struct IpcRoute {
  std::string command;  // percent-decoded
  IpcPayload payload;
};

// The request opens the page event stream: answer event_stream_head(), then
// one event_frame() per page event.
struct EventStreamRoute {};

using BridgeAction = std::variant<BridgeResponse, IpcRoute, EventStreamRoute>;

// The page bridge without its sockets: decides what each request gets.
// Only the program's own page may call:
// - Host must be "127.0.0.1:{port}" and an Origin, when sent, must be
//   "http://127.0.0.1:{port}" (else 403), so no other site, and no other
//   name for this address, reaches the commands;
// - POST /ipc/{command} needs "Authorization: Bearer {secret}" and
//   GET /ipc/events needs "?token={secret}" (else 401);
// - no answer carries CORS headers; page files carry a content security
//   policy of the page's own origin plus data: images.
//
// route() is pure and thread-safe; deliver() runs the command handler, one
// call at a time across all threads, which is how immediate commands run one
// after another in arrival order.
class PageBridge {
 public:
  // `port` is the one the server listens on; `files` must outlive the bridge.
  PageBridge(std::uint16_t port, std::string secret, PageFiles files, CommandHandler handler);

  BridgeAction route(const BridgeRequest& request) const;

  // Hands `call` to the command handler; a name it does not know is
  // answered "Command {} not found" with the name as sent.
  void deliver(IpcCall call) const;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:{port}/#token={secret}": the page's address.
  std::string page_url() const;

  // 200 with the JSON value, or 400 with {"error": text}.
  static BridgeResponse answer_response(const IpcAnswer& answer);
  // 503 with {"error": "server busy"}: told to a connection that had to make
  // room for another before its request was run, so the page may send it
  // again.
  static BridgeResponse busy_response();
  // The head of the event stream (status and headers only).
  static BridgeResponse event_stream_head();
  // "event: {name}\ndata: {payload}\n\n".
  static std::string event_frame(std::string_view name, std::string_view payload_json);

 private:
  BridgeResponse serve_file(const BridgeRequest& request, std::string_view path) const;
  bool allowed_host(const BridgeRequest& request) const;
  bool allowed_origin(const BridgeRequest& request) const;

  // Never change after construction.
  std::uint16_t port_;
  std::string secret_;
  // The loopback names of the page, each with the port: "127.0.0.1:{port}"
  // and "localhost:{port}"; the origins are those hosts after "http://".
  std::array<std::string, 2> hosts_;
  std::array<std::string, 2> origins_;
  PageFiles files_;
  CommandHandler handler_;

  struct CallLock;
  std::shared_ptr<CallLock> call_lock_;  // serialises deliver()
};

// A fresh random secret for one start of the program: 64 hex digits from the
// system's random source.
std::string make_page_secret();

}  // namespace zelk
