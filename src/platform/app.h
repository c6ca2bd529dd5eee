#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "util/error.h"

namespace boost::asio {
class any_io_executor;
}

namespace zelk {

// Where the application finds its shipped files and keeps its own data.
struct AppPaths {
  std::optional<std::filesystem::path> resource_dir;  // relative resources resolve against it
  std::optional<std::filesystem::path> data_dir;      // the application data folder
};

// The identifier that names the application's own data folder.
inline constexpr std::string_view kAppIdentifier = "local.vond.assistant";

// The paths of an installed program: resources in "resources" beside the
// executable; data in APPDATA (when set and not blank), else in
// XDG_CONFIG_HOME (when absolute), else in ~/.config, each followed by the
// application identifier; no data folder when none of those is known.
AppPaths default_app_paths();

// The application handle: what the background tasks and commands need of the
// application shell. A cheap, copyable handle to one shared core; every
// operation is thread-safe.
//
// - Page events: emit() hands an event (name + JSON payload) to every
//   subscriber, which is how the shell forwards them to the page. Emitting
//   never fails for the caller; a subscriber deals with its own failures.
// - Shared states: one instance per type, registered once at start-up and
//   looked up by type for the life of the process.
// - Tasks: spawn() runs a coroutine on the application's async runtime and
//   logs whatever escapes it as a "bot:log" line at level "error".
class App {
 public:
  using EventSink = std::function<void(std::string_view name, std::string_view payload_json)>;

  static App create(const boost::asio::any_io_executor& executor, AppPaths paths);

  // ---- page events ----
  void emit(std::string_view name, const nlohmann::json& payload) const;
  void emit(std::string_view name, const nlohmann::ordered_json& payload) const;
  // `sink` is called for every later event, on the emitting thread, with no
  // lock of the handle held. Returns the id to unsubscribe with.
  std::uint64_t subscribe(EventSink sink) const;
  void unsubscribe(std::uint64_t id) const;

  // ---- shared states ----
  // Registers the one instance of T. Registering a type twice is a
  // programming error and ends the program.
  template <class T>
  void manage(std::shared_ptr<T> state) const {
    manage_erased(typeid(T), std::move(state));
  }
  // The instance of T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(find_erased(typeid(T)));
  }
  // The instance of T; a missing one is a programming error that ends the
  // program with a message naming the type.
  template <class T>
  std::shared_ptr<T> state() const {
    auto found = try_state<T>();
    if (!found) fatal_missing_state(typeid(T));
    return found;
  }

  // ---- folders ----
  // `relative` inside the resource folder. Fails when there is no resource
  // folder or the path is absolute or climbs out with "..".
  [[nodiscard]] Result<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const;
  std::optional<std::filesystem::path> app_data_dir() const;

  // ---- tasks ----
  // Starts `body()` as a task; returns at once. An exception escaping the
  // task is logged as "bot:log" at level "error" naming `name`.
  void spawn(std::string name, std::function<boost::asio::awaitable<void>()> body) const;
  const boost::asio::any_io_executor& executor() const;

 private:
  struct Impl;
  explicit App(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  void manage_erased(std::type_index type, std::shared_ptr<void> state) const;
  std::shared_ptr<void> find_erased(std::type_index type) const;
  [[noreturn]] static void fatal_missing_state(const std::type_info& type);

  std::shared_ptr<Impl> impl_;
};

// Sends the operator log line "bot:log" {"level", "msg"}. Levels in use:
// "ok", "info", "warn", "error".
void emit_log(const App& app, std::string_view level, std::string_view msg);

// Where the running executable lives; none when /proc cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace zelk
