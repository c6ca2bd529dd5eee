#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"
#include "runtime/sleeper.h"
#include "util/error.h"

namespace zelk {

// Making sure the chat client program runs: it is shipped in the resource
// folder "kesp" (a Node.js program, "src/server.js") and started when its
// address does not answer. Every step is told to the operator as "bot:log".
// The program, once started, is never stopped by us.

inline constexpr std::string_view kDefaultRelayBaseUrl = "http://127.0.0.1:8777";
inline constexpr std::chrono::seconds kRelayProbeTimeout{2};
inline constexpr int kRelayStartProbes = 30;
inline constexpr std::chrono::milliseconds kRelayProbeInterval{400};

// The base address from the setting: trimmed, every trailing "/" removed,
// the default when nothing is left.
std::string relay_base_url(std::string_view setting);

// Whether the base names this machine: it contains "127.0.0.1" or
// "localhost" (case-sensitive).
bool names_local_machine(std::string_view base);

// Started once at start-up: reads the base address from the settings of the
// shared Database (the default when they cannot be read) and, when it names
// this machine, runs ensure_embedded_relay. Does not connect the stream.
boost::asio::awaitable<void> relay_autostart_task(App app, std::shared_ptr<Sleeper> sleeper);

// Probes base + "/api/state"; any answer at all means the program runs.
// Otherwise finds the client folder, starts the program with the account
// file "kesp-account.json" of the application data folder (else of the
// temporary folder) and probes again up to kRelayStartProbes times,
// kRelayProbeInterval apart. Never fails; each outcome is a log line.
boost::asio::awaitable<void> ensure_embedded_relay(App app, std::string base, std::shared_ptr<Sleeper> sleeper);

// The client folder: the first candidate holding "src/server.js": the
// resource "kesp", "resources/kesp" and "kesp" beside the executable,
// "resources/kesp" and "../resources/kesp" from the current folder (the last
// is a build folder inside a development checkout).
std::optional<std::filesystem::path> find_relay_client_dir(const App& app);

// The first of `candidates` whose "src/server.js" exists; later ones are not
// looked at.
std::optional<std::filesystem::path> first_dir_with_server_script(const std::vector<std::filesystem::path>& candidates);

struct RelayStart {
  std::filesystem::path program;  // node, as found on PATH (or the bare name)
  std::filesystem::path script;   // absolute
  Result<pid_t> process;
};

// Starts node on the folder's "src/server.js" with the folder as working
// directory and IM_ACCOUNT naming `account_file`; does not wait for it.
RelayStart spawn_relay_client(const std::filesystem::path& dir, const std::filesystem::path& account_file);

// `path` made absolute against the current folder (left as it is when the
// current folder is unknown). Links are not resolved; existence not tested.
std::filesystem::path canonical_path(const std::filesystem::path& path);

}  // namespace zelk
