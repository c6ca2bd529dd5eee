#include "listener/relay_launcher.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "platform/process.h"
#include "util/text.h"
#include "wxapi/http_client.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccountFileName = "kesp-account.json";

boost::asio::awaitable<bool> answers(const HttpClient& http, const std::string& url) {
  auto status = co_await http.head_status(url);
  co_return status.has_value();
}

fs::path account_file(const App& app) {
  if (auto dir = app.app_data_dir()) {
    std::error_code ignored;  // an uncreatable folder is passed all the same; the program reports it
    fs::create_directories(*dir, ignored);
    return *dir / kAccountFileName;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / kAccountFileName;
}

}  // namespace

std::string relay_base_url(std::string_view setting) {
  std::string_view t = trim(setting);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return t.empty() ? std::string(kDefaultRelayBaseUrl) : std::string(t);
}

bool names_local_machine(std::string_view base) {
  return base.find("127.0.0.1") != std::string_view::npos || base.find("localhost") != std::string_view::npos;
}

boost::asio::awaitable<void> relay_autostart_task(App app, std::shared_ptr<Sleeper> sleeper) {
  auto settings = app.state<Database>()->load_settings();
  const std::string base = settings ? relay_base_url(settings->orsk_base_url) : std::string(kDefaultRelayBaseUrl);
  if (names_local_machine(base)) co_await ensure_embedded_relay(app, base, sleeper);
}

boost::asio::awaitable<void> ensure_embedded_relay(App app, std::string base, std::shared_ptr<Sleeper> sleeper) {
  const HttpClient http(HttpOptions{.timeout = kRelayProbeTimeout});
  const std::string probe = base + "/api/state";
  if (co_await answers(http, probe)) co_return;

  auto dir = find_relay_client_dir(app);
  if (!dir) {
    emit_log(app, "error", "未找到内置 Marlo 客户端资源（kesp）");
    co_return;
  }
  RelayStart start = spawn_relay_client(*dir, account_file(app));
  emit_log(app, "info", fmt::format("启动内置 Marlo：{} {}", start.program.string(), start.script.string()));
  if (!start.process) {
    emit_log(app, "error", fmt::format("启动 Marlo 服务失败（node 无法执行）：{}", start.process.error().full()));
    co_return;
  }
  for (int i = 0; i < kRelayStartProbes; ++i) {
    co_await sleeper->sleep_for(kRelayProbeInterval);
    if (co_await answers(http, probe)) {
      emit_log(app, "ok", "内置 Marlo 服务已就绪");
      co_return;
    }
  }
  emit_log(app, "warn", "启动 Marlo 服务超时（请确认已安装 Node.js）");
}

std::optional<fs::path> find_relay_client_dir(const App& app) {
  std::vector<fs::path> candidates;
  if (auto resource = app.resolve_resource("kesp")) candidates.push_back(*resource);
  if (auto exe = executable_path(); exe && exe->has_parent_path()) {
    candidates.push_back(exe->parent_path() / "resources" / "kesp");
    candidates.push_back(exe->parent_path() / "kesp");
  }
  candidates.emplace_back("resources/kesp");
  candidates.emplace_back("../resources/kesp");
  return first_dir_with_server_script(candidates);
}

std::optional<fs::path> first_dir_with_server_script(const std::vector<fs::path>& candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::exists(dir / "src" / "server.js", ec)) return dir;
  }
  return std::nullopt;
}

RelayStart spawn_relay_client(const fs::path& dir, const fs::path& account_file) {
  const fs::path folder = canonical_path(dir);
  // Only PATH is searched: a "node" lying in the current folder is never run.
  fs::path program = find_on_path("node").value_or(fs::path("node"));
  fs::path script = folder / "src" / "server.js";
  ProcessSpec spec{program, {script.string()}, folder, {{"IM_ACCOUNT", canonical_path(account_file).string()}}};
  return RelayStart{program, script, spawn_detached(spec)};
}

fs::path canonical_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return cwd / path;
}

}  // namespace zelk
