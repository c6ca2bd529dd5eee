#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/app.h"
#include "runtime/sleeper.h"

namespace zelk {

// Making sure the chat client program runs: it is shipped in the resource
// folder "kesp" (a Node.js program, "src/server.js") and started when its
// address names this machine and does not answer. Every step is told to the
// operator as "bot:log". The program started goes with us: it watches its
// parent and ends when this process ends, however that ends.

inline constexpr std::string_view kDefaultRelayBaseUrl = "http://127.0.0.1:8777";
inline constexpr std::chrono::seconds kRelayProbeTimeout{2};
inline constexpr int kRelayStartProbes = 30;
inline constexpr std::chrono::milliseconds kRelayProbeInterval{400};

// The base address from the setting: trimmed, every trailing "/" removed,
// the default when nothing is left.
std::string relay_base_url(std::string_view setting);

// The port of a base address whose program is ours to start: plain HTTP
// whose host is "127.0.0.1" or "localhost" (as written: a host in capitals
// is not taken for this machine), with the port it names or 80. None for
// any other address, which names another machine's program (or none).
std::optional<std::uint16_t> local_relay_port(std::string_view base);

// What making sure the program runs remembers between calls: the program
// it started (until that ends), the start under way, and the failure last
// told. One per process, a shared state. Every operation may be called from
// any task; its mutex is held only to read or change those, never across a
// wait.
class RelayLauncher {
 public:
  RelayLauncher();
  ~RelayLauncher();
  RelayLauncher(const RelayLauncher&) = delete;
  RelayLauncher& operator=(const RelayLauncher&) = delete;

  // For a base on this machine (local_relay_port), probes base +
  // "/api/state"; any answer at all means the program runs. Otherwise,
  // unless the program it started earlier still runs, finds the client
  // folder and starts the program on the base's port with the account file
  // "kesp-account.json" of the application data folder (else of the
  // temporary folder); then probes again up to kRelayStartProbes times,
  // kRelayProbeInterval apart. A call that comes while another one starts
  // the program waits for that one and says nothing. A failure is told
  // once: the same failure again is not repeated until the program has
  // answered. Never fails.
  boost::asio::awaitable<void> ensure(App app, std::string base, std::shared_ptr<Sleeper> sleeper);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Started once at start-up: reads the base address from the settings of the
// shared Database (the default when they cannot be read) and runs
// ensure_embedded_relay with it. Does not connect the stream.
boost::asio::awaitable<void> relay_autostart_task(App app, std::shared_ptr<Sleeper> sleeper);

// RelayLauncher::ensure of the application's shared RelayLauncher.
boost::asio::awaitable<void> ensure_embedded_relay(App app, std::string base, std::shared_ptr<Sleeper> sleeper);

// The first of `candidates` whose "src/server.js" exists; later ones are not
// looked at.
std::optional<std::filesystem::path> first_dir_with_server_script(const std::vector<std::filesystem::path>& candidates);

}  // namespace zelk
