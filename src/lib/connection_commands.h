#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "handler/handler_ctx.h"
#include "platform/app.h"
#include "util/error.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

class AppState;
class Database;
class ListenerGuard;
class Sleeper;

// How the connection commands wait: an optional shared state. Without it
// they pause on the real clock and the login request is bounded by the chat
// client's own time-out; tests register one to run both without waiting.
struct ConnectionTiming {
  std::shared_ptr<Sleeper> sleeper{};  // null: real time
  std::chrono::milliseconds login_timeout = WxApiClient::kTimeout;
};

// The connection commands, each a task body (see command_kit.h). They touch
// only the connection status, the listener list and the chat client's
// address and flag; nothing is stored. Failures answer the error's own
// message.

// Reads the client program's address from the settings (trimmed, trailing
// "/" removed, "http://127.0.0.1:8777" when nothing is left), makes sure the
// program answers there when that is on this machine (our own program,
// started on the address's port), replaces every running listener by one new one,
// shows "listening" and then asks for the login state: a logged-in account
// moves the status to "logged_in", anything else is a "warn" line only.
// `account` and `password` are accepted and not used. Fails only when the
// settings cannot be read, before anything changed.
boost::asio::awaitable<Result<void>> connect_orsk(HandlerCtx ctx, std::shared_ptr<ListenerGuard> guard,
                                                  std::optional<std::string> account,
                                                  std::optional<std::string> password);

// Makes sure the client program runs, as connect_orsk does, and asks it at
// the configured address to start a QR login (the code reaches the page
// later through the listener). Any HTTP answer
// succeeds; no answer within the login time-out fails with
// "触发 Marlo 登录失败：{the client's description}".
boost::asio::awaitable<Result<void>> kesp_login(App app, std::shared_ptr<Database> db);

// Stops every listener, clears the connected flag and resets the status,
// then sends "bot:state" and the "warn" line "已停止监听". Never fails; the
// client program keeps running.
boost::asio::awaitable<Result<void>> stop_bot(App app, std::shared_ptr<AppState> state,
                                              std::shared_ptr<ListenerGuard> guard, std::shared_ptr<WxApiClient> wx);

}  // namespace zelk
