#include "support/net/kesp_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/process.h"

namespace zelk::testing {

namespace {

// poll takes milliseconds: 120 s gives 120000, applied separately to the accept wait and to each
// read wait.
constexpr int kReadyLimitMs = static_cast<int>(std::chrono::milliseconds(kStandInPatience).count());

// A listening socket on a free loopback port.
int listening_socket(unsigned short* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A zeroed port lets the kernel pick a free one, read back through getsockname.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  if (::listen(fd, 4) != 0) throw std::runtime_error("listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::filesystem::path kesp_dir() {
  return test_source_dir().parent_path() / "resources" / "kesp";
}

ReadyListener::ReadyListener() { fd_ = listening_socket(&port_); }

ReadyListener::~ReadyListener() { ::close(fd_); }

unsigned short ReadyListener::wait_for_report() {
  pollfd p{fd_, POLLIN, 0};
  // A timeout and a poll error both count as no report.
  if (::poll(&p, 1, kReadyLimitMs) <= 0) return 0;
  const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return 0;
  std::string text;
  char buf[32];
  // Reads until a newline arrives, the peer closes or a read wait times out; a report split across
  // reads is joined.
  while (text.find('\n') == std::string::npos) {
    pollfd q{conn, POLLIN, 0};
    if (::poll(&q, 1, kReadyLimitMs) <= 0) break;
    const ssize_t n = ::read(conn, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(conn);
  // atoi stops at the newline, so "41235\n" gives 41235; empty or non-numeric text gives 0, the
  // same as no report.
  return static_cast<unsigned short>(std::atoi(text.c_str()));
}

KespProcess::KespProcess(std::optional<std::filesystem::path> account_file)
    : account_file_(account_file.value_or(dir_ / "kesp-account.json")) {
  // The listener is opened before the spawn so that its port exists when the child reads its
  // environment.
  ReadyListener ready;
  ProcessSpec spec{"node",
                   {(kesp_dir() / "src" / "server.js").string()},
                   kesp_dir(),
                   {{"PORT", "0"},
                    {"IM_ACCOUNT", account_file_.string()},
                    {"KESP_READY_PORT", std::to_string(ready.port())},
                    {"KESP_EXIT_WITH_PARENT", "1"}}};
  auto pid = spawn_detached(spec);
  if (!pid) throw std::runtime_error("cannot start node: " + pid.error().full());
  pid_ = *pid;
  // Blocks this thread until the report comes or the wait runs out.
  port_ = ready.wait_for_report();
  if (port_ == 0) throw std::runtime_error(fmt::format("the chat stand-in did not report its port within {} s", kStandInPatience.count()));
}

KespProcess::~KespProcess() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);  // reaped by the spawn helper's thread
}

std::string KespProcess::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace zelk::testing
