/*
 * Implements the application handle over one shared Impl that holds the executor, the paths, the
 * event subscribers and the per-type shared states, the last two under a single mutex. emit
 * serialises the JSON once and hands the text to a snapshot of the subscribers, while subscribe
 * and unsubscribe edit that list by id. spawn runs coroutines on the executor and reports escaped
 * exceptions through emit_log, which itself goes through emit. default_app_paths and
 * executable_path find the folders from the environment and /proc.
 */
#include "platform/app.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace zelk {

namespace asio = boost::asio;

struct App::Impl {
  // Never change after creation.
  asio::any_io_executor executor;
  AppPaths paths;

  mutable std::mutex mu;
  // Each sink sits behind a shared_ptr so that deliver can copy the list and call sinks outside
  // the lock. A sink unsubscribed mid-call stays alive until that call returns.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const EventSink>>> sinks;  // guarded by mu
  // Pre-incremented before use, so the first id is 1 and ids are never reused.
  std::uint64_t last_sink_id = 0;                                                 // guarded by mu
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;              // guarded by mu

  // Snapshots under the lock, then calls with it released, so a sink may emit, subscribe or
  // unsubscribe without deadlocking. A sink removed after the snapshot still receives this one
  // event.
  void deliver(std::string_view name, const std::string& payload) const {
    std::vector<std::shared_ptr<const EventSink>> targets;
    {
      std::lock_guard hold(mu);
      targets.reserve(sinks.size());
      for (const auto& [id, sink] : sinks) targets.push_back(sink);
    }
    for (const auto& sink : targets) (*sink)(name, payload);
  }
};

namespace {

std::string type_name(const char* mangled) {
  int status = 0;
  // Status 0 means demangling worked; otherwise the mangled name is kept. Freeing a null result
  // does nothing.
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  return name;
}

// Dumps never throw on text that is not UTF-8: it is replaced, as the page
// would show it anyway.
template <class Json>
std::string dump_compact(const Json& value) {
  // An indent of -1 gives a single line with no ASCII escaping; bad UTF-8 is replaced instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  // A blank value counts as unset, so the lookup falls through to the next variable.
  if (value == nullptr || is_blank(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

AppPaths default_app_paths() {
  AppPaths paths;
  if (auto exe = executable_path()) paths.resource_dir = exe->parent_path() / "resources";
  const std::string id(kAppIdentifier);
  if (auto appdata = env_path("APPDATA")) {
    paths.data_dir = *appdata / id;
  } else if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) {
    paths.data_dir = *xdg / id;
  } else if (auto home = env_path("HOME")) {
    paths.data_dir = *home / ".config" / id;
  }
  return paths;
}

App App::create(const asio::any_io_executor& executor, AppPaths paths) {
  auto impl = std::make_shared<Impl>();
  impl->executor = executor;
  impl->paths = std::move(paths);
  return App(std::move(impl));
}

void App::emit(std::string_view name, const nlohmann::json& payload) const {
  impl_->deliver(name, dump_compact(payload));
}

void App::emit(std::string_view name, const nlohmann::ordered_json& payload) const {
  impl_->deliver(name, dump_compact(payload));
}

std::uint64_t App::subscribe(EventSink sink) const {
  std::lock_guard hold(impl_->mu);
  const std::uint64_t id = ++impl_->last_sink_id;
  impl_->sinks.emplace_back(id, std::make_shared<const EventSink>(std::move(sink)));
  return id;
}

void App::unsubscribe(std::uint64_t id) const {
  std::lock_guard hold(impl_->mu);
  std::erase_if(impl_->sinks, [id](const auto& entry) { return entry.first == id; });
}

void App::manage_erased(std::type_index type, std::shared_ptr<void> state) const {
  bool added = false;
  {
    std::lock_guard hold(impl_->mu);
    // emplace keeps an existing entry; second is false for a duplicate type. The abort runs after
    // the lock is released.
    added = impl_->states.emplace(type, std::move(state)).second;
  }
  if (!added) {
    std::fprintf(stderr, "shared state registered twice: %s\n", type_name(type.name()).c_str());
    std::abort();
  }
}

std::shared_ptr<void> App::find_erased(std::type_index type) const {
  std::lock_guard hold(impl_->mu);
  auto it = impl_->states.find(type);
  return it == impl_->states.end() ? nullptr : it->second;
}

void App::fatal_missing_state(const std::type_info& type) {
  std::fprintf(stderr, "shared state not registered: %s\n", type_name(type.name()).c_str());
  std::abort();
}

Result<std::filesystem::path> App::resolve_resource(const std::filesystem::path& relative) const {
  if (!impl_->paths.resource_dir) return Error("no resource folder");
  if (relative.is_absolute()) return Error(fmt::format("resource path is absolute: {}", relative.string()));
  // Any ".." component is refused, even "a/../b", which would end inside the folder.
  for (const auto& part : relative) {
    if (part == "..") return Error(fmt::format("resource path leaves the resource folder: {}", relative.string()));
  }
  return Result<std::filesystem::path>(boost::system::in_place_value, *impl_->paths.resource_dir / relative);
}

std::optional<std::filesystem::path> App::app_data_dir() const { return impl_->paths.data_dir; }

void App::spawn(std::string name, std::function<asio::awaitable<void>()> body) const {
  // The copy, captured by the completion handler, keeps Impl alive for as long as the task runs.
  App self = *this;
  asio::co_spawn(
      impl_->executor,
      [body = std::move(body)]() -> asio::awaitable<void> { co_await body(); },
      [self, name = std::move(name)](std::exception_ptr escaped) {
        // A null exception_ptr means the body finished normally.
        if (!escaped) return;
        emit_log(self, "error", fmt::format("后台任务 {} 异常结束：{}", name, exception_text(escaped)));
      });
}

const asio::any_io_executor& App::executor() const { return impl_->executor; }

void emit_log(const App& app, std::string_view level, std::string_view msg) {
  nlohmann::json payload = nlohmann::json::object();
  payload["level"] = level;
  payload["msg"] = msg;
  app.emit("bot:log", payload);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // This works only on Linux /proc. An error or an empty link gives none.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace zelk
