#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "support/net/ports.h"
#include "support/temp_dir.h"

namespace zelk::testing {

// How long a test waits for a stand-in: to report its port, to answer a
// request of its own or of its control interface. Only a guard against a
// hang, since each of those waits ends when the stand-in answers, and
// generous because the tests run on busy machines.
inline constexpr std::chrono::seconds kStandInPatience{120};

// The folder of the chat client stand-in in the source tree.
std::filesystem::path kesp_dir();

// A listening socket on 127.0.0.1 to which a starting stand-in reports its
// port (KESP_READY_PORT), so a test learns it is up without polling.
class ReadyListener {
 public:
  ReadyListener();
  ~ReadyListener();
  ReadyListener(const ReadyListener&) = delete;
  ReadyListener& operator=(const ReadyListener&) = delete;

  unsigned short port() const { return port_; }
  // Waits (up to kStandInPatience) for one report; 0 when none came.
  unsigned short wait_for_report();

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// The stand-in, started by the test with node from PATH on a free port;
// the constructor returns once it listens. Stopped with the object (and it
// exits by itself should the test process die).
class KespProcess {
 public:
  // `account_file` defaults to a fresh one of its own.
  explicit KespProcess(std::optional<std::filesystem::path> account_file = std::nullopt);
  ~KespProcess();
  KespProcess(const KespProcess&) = delete;
  KespProcess& operator=(const KespProcess&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const;
  const std::filesystem::path& account_file() const { return account_file_; }

 private:
  TempDir dir_;
  std::filesystem::path account_file_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace zelk::testing
