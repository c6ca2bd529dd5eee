#include "lib/connection_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/settings.h"
#include "http/http_client.h"
#include "listener/listener_guard.h"
#include "listener/relay_events.h"
#include "listener/relay_launcher.h"
#include "listener/relay_listener.h"
#include "runtime/sleeper.h"
#include "state/app_state.h"
#include "util/json_members.h"
#include "util/text.h"

namespace zelk {

namespace {

ConnectionTiming timing_of(const App& app) {
  ConnectionTiming timing;
  if (auto registered = app.try_state<ConnectionTiming>()) timing = *registered;
  if (!timing.sleeper) timing.sleeper = std::make_shared<RealTime>();
  return timing;
}

// The address is worked out afresh on every call, so a saved change counts
// at the next press of the button.
Result<std::string> relay_base_from_settings(Database& db) {
  auto settings = store::load_settings(db);
  if (!settings) return Error(settings.error().to_string());
  return ok_text(relay_base_url(settings->orsk_base_url));
}

void emit_status(const App& app, const BotStatus& status) { app.emit("bot:state", status.to_json()); }

}  // namespace

boost::asio::awaitable<Result<void>> connect_orsk(HandlerCtx ctx, std::shared_ptr<ListenerGuard> guard,
                                                  std::optional<std::string> account,
                                                  std::optional<std::string> password) {
  // The page may send the account fields; the client program logs in by QR
  // code, so they play no part.
  (void)account;
  (void)password;
  auto base = relay_base_from_settings(*ctx.db);
  if (!base) co_return base.error();
  const ConnectionTiming timing = timing_of(ctx.app);

  // Starts our own program only for an address on this machine; its outcome
  // is told in its own log lines, and the listener below keeps retrying
  // should the program still not answer.
  co_await ensure_embedded_relay(ctx.app, *base, timing.sleeper);

  guard->stop_all();
  ctx.wx->set_base_url(*base);
  StopSource listener = start_relay_listener(ctx, *base, timing.sleeper);
  guard->keep_only(std::move(listener));
  emit_log(ctx.app, "info", fmt::format("Marlo 服务：{}", *base));
  emit_status(ctx.app, ctx.state->set_listening());

  auto login = co_await ctx.wx->state();
  if (!login) {
    emit_log(ctx.app, "warn", fmt::format("已连接 Marlo 服务，等待其扫码登录：{}", login.error().to_string()));
    co_return Result<void>();
  }
  const std::string user_id = trimmed_text_member(*login, "user_id");
  const std::string nickname = trimmed_text_member(*login, "nickname");
  emit_status(ctx.app, ctx.state->set_logged_in_account(user_id, nickname));
  emit_log(ctx.app, "ok", fmt::format("已连接 Marlo：{}", nickname.empty() ? user_id : nickname));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> kesp_login(App app, std::shared_ptr<Database> db) {
  auto base = relay_base_from_settings(*db);
  if (!base) co_return base.error();
  const ConnectionTiming timing = timing_of(app);
  co_await ensure_embedded_relay(app, *base, timing.sleeper);

  // A client of its own, bounded like every request to the client program,
  // so a program that takes the request and never answers cannot keep the
  // page's call open for ever.
  const HttpClient http(HttpOptions{.timeout = timing.login_timeout});
  std::string url = *base + "/api/login";
  std::optional<std::string> no_body;
  auto answer = co_await http.post(std::move(url), std::move(no_body));
  // Any answer means the program took the request; the QR code comes on the
  // event stream.
  if (!answer) co_return Error(fmt::format("触发 Marlo 登录失败：{}", answer.error().full()));
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> stop_bot(App app, std::shared_ptr<AppState> state,
                                              std::shared_ptr<ListenerGuard> guard, std::shared_ptr<WxApiClient> wx) {
  guard->stop_all();
  wx->set_connected(false);
  emit_status(app, state->reset());
  emit_log(app, "warn", "已停止监听");
  co_return Result<void>();
}

}  // namespace zelk
