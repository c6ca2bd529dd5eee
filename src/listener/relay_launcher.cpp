#include "listener/relay_launcher.h"

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "db/database.h"
#include "db/settings.h"
#include "http/http_client.h"
#include "platform/process.h"
#include "runtime/stop_signal.h"
#include "util/error.h"
#include "util/text.h"

namespace zelk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAccountFileName = "kesp-account.json";
constexpr std::uint16_t kHttpPort = 80;
constexpr std::string_view kNoClientFolder = "未找到内置 Marlo 客户端资源（kesp）";
constexpr std::string_view kNoAnswer = "启动 Marlo 服务超时（请确认已安装 Node.js）";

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

// The program we started, until it has ended. Its end is seen without
// reaping it first (WNOWAIT), and marked under the lock before it is
// reaped, so that while `ended` is false the pid is still ours (the process
// or its zombie) and a signal can never reach another process.
struct Child {
  std::mutex mu;
  const pid_t pid;
  bool ended = false;  // guarded by mu

  explicit Child(pid_t p) : pid(p) {}

  bool running() {
    std::lock_guard hold(mu);
    return !ended;
  }
  void terminate() {
    std::lock_guard hold(mu);
    if (!ended) ::kill(pid, SIGTERM);
  }
};

std::shared_ptr<Child> watch_child(pid_t pid) {
  auto child = std::make_shared<Child>(pid);
  std::thread([child] {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child->pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
    }
    std::lock_guard hold(child->mu);
    child->ended = true;
    int status = 0;
    while (::waitpid(child->pid, &status, 0) == -1 && errno == EINTR) {
    }
  }).detach();
  return child;
}

}  // namespace

struct RelayLauncher::Impl {
  std::mutex mu;
  std::shared_ptr<Child> child;        // guarded by mu: the program started last; null before the first start
  std::optional<StopToken> starting;   // guarded by mu: fires when the start under way is over
  std::string told;                    // guarded by mu: the failure told last; empty since the program answered

  ~Impl() {
    // In the program the launcher lives as long as the process (and the
    // program watches its parent); elsewhere its end ends the program too.
    if (child) child->terminate();
  }

  // Whether `failure` is news: not the one told last. Remembers it.
  bool first_telling(std::string_view failure) {
    std::lock_guard hold(mu);
    if (told == failure) return false;
    told = std::string(failure);
    return true;
  }
  void answered() {
    std::lock_guard hold(mu);
    told.clear();
  }
};

namespace {

// Runs `f` when the scope ends, however it ends.
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F f) : f_(std::move(f)) {}
  ~AtScopeEnd() { f_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F f_;
};

struct RelayStart {
  fs::path program;       // node, as found on PATH (or the bare name)
  fs::path script;        // absolute
  Result<pid_t> process;  // a child of ours: the caller reaps it
};

// `path` made absolute against the current folder (left as it is when the
// current folder is unknown). Links are not resolved; existence not tested.
fs::path canonical_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return path;
  return cwd / path;
}

// Starts node on the folder's "src/server.js" with the folder as working
// directory, PORT naming `port`, IM_ACCOUNT naming `account_file` and
// KESP_EXIT_WITH_PARENT set, so that it ends with this process; does not
// wait for it.
RelayStart spawn_relay_client(const fs::path& dir, const fs::path& account_file, std::uint16_t port) {
  const fs::path folder = canonical_path(dir);
  // Only PATH is searched: a "node" lying in the current folder is never run.
  fs::path program = find_on_path("node").value_or(fs::path("node"));
  fs::path script = folder / "src" / "server.js";
  ProcessSpec spec{program,
                   {script.string()},
                   folder,
                   {{"PORT", std::to_string(port)},
                    {"IM_ACCOUNT", canonical_path(account_file).string()},
                    {"KESP_EXIT_WITH_PARENT", "1"}}};
  return RelayStart{program, script, spawn_child(spec, ChildStdio::kInherit)};
}

// The client folder: the first candidate holding "src/server.js": the
// resource "kesp", "resources/kesp" and "kesp" beside the executable,
// "resources/kesp" and "../resources/kesp" from the current folder (the last
// is a build folder inside a development checkout).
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

}  // namespace

std::string relay_base_url(std::string_view setting) {
  std::string_view t = trim(setting);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return t.empty() ? std::string(kDefaultRelayBaseUrl) : std::string(t);
}

std::optional<std::uint16_t> local_relay_port(std::string_view base) {
  constexpr std::string_view kScheme = "http://";
  if (!base.starts_with(kScheme)) return std::nullopt;
  std::string_view authority = base.substr(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const auto colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  if (colon == std::string_view::npos) return kHttpPort;
  const std::string_view digits = authority.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

RelayLauncher::RelayLauncher() : impl_(std::make_shared<Impl>()) {}
RelayLauncher::~RelayLauncher() = default;

boost::asio::awaitable<void> RelayLauncher::ensure(App app, std::string base, std::shared_ptr<Sleeper> sleeper) {
  // Another machine's program is not ours to start, nor one on a port we
  // could not give it.
  const std::optional<std::uint16_t> port = local_relay_port(base);
  if (!port) co_return;
  const std::shared_ptr<Impl> impl = impl_;
  const HttpClient http(HttpOptions{.timeout = kRelayProbeTimeout});
  const std::string probe = base + "/api/state";
  if (co_await answers(http, probe)) {
    impl->answered();
    co_return;
  }

  std::optional<StopToken> theirs;
  std::optional<StopSource> mine;
  bool ours_runs = false;
  {
    std::lock_guard hold(impl->mu);
    if (impl->starting) {
      theirs = impl->starting;
    } else {
      auto [source, token] = make_stop_signal();
      impl->starting = std::move(token);
      mine.emplace(std::move(source));
      ours_runs = impl->child && impl->child->running();
    }
  }
  if (theirs) {
    // The call under way tells how its start went.
    co_await theirs->wait();
    co_return;
  }
  // The start is this call's: its end, however it ends, lets the calls
  // that waited for it go on.
  const AtScopeEnd claim([impl, done = std::move(*mine)]() mutable {
    {
      std::lock_guard hold(impl->mu);
      impl->starting.reset();
    }
    done.fire();
  });

  // A program of ours that runs and does not answer yet is waited for, not
  // started a second time beside it.
  if (!ours_runs) {
    auto dir = find_relay_client_dir(app);
    if (!dir) {
      if (impl->first_telling(kNoClientFolder)) emit_log(app, "error", kNoClientFolder);
      co_return;
    }
    RelayStart start = spawn_relay_client(*dir, account_file(app), *port);
    const std::string starting = fmt::format("启动内置 Marlo：{} {}", start.program.string(), start.script.string());
    if (!start.process) {
      const std::string failure =
          fmt::format("启动 Marlo 服务失败（node 无法执行）：{}", start.process.error().full());
      if (impl->first_telling(failure)) {
        emit_log(app, "info", starting);
        emit_log(app, "error", failure);
      }
      co_return;
    }
    {
      std::lock_guard hold(impl->mu);
      impl->child = watch_child(*start.process);
    }
    emit_log(app, "info", starting);
  }
  for (int i = 0; i < kRelayStartProbes; ++i) {
    co_await sleeper->sleep_for(kRelayProbeInterval);
    if (co_await answers(http, probe)) {
      impl->answered();
      emit_log(app, "ok", "内置 Marlo 服务已就绪");
      co_return;
    }
  }
  if (impl->first_telling(kNoAnswer)) emit_log(app, "warn", kNoAnswer);
}

boost::asio::awaitable<void> relay_autostart_task(App app, std::shared_ptr<Sleeper> sleeper) {
  auto settings = store::load_settings(*app.state<Database>());
  const std::string base = settings ? relay_base_url(settings->orsk_base_url) : std::string(kDefaultRelayBaseUrl);
  co_await ensure_embedded_relay(app, base, sleeper);
}

boost::asio::awaitable<void> ensure_embedded_relay(App app, std::string base, std::shared_ptr<Sleeper> sleeper) {
  auto launcher = app.state<RelayLauncher>();
  co_await launcher->ensure(std::move(app), std::move(base), std::move(sleeper));
}

std::optional<fs::path> first_dir_with_server_script(const std::vector<fs::path>& candidates) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    if (fs::exists(dir / "src" / "server.js", ec)) return dir;
  }
  return std::nullopt;
}

}  // namespace zelk
