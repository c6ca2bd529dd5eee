#include "support/net/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zelk::testing {

namespace {

int bind_loopback(unsigned short* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

unsigned short free_port() {
  unsigned short port = 0;
  ::close(bind_loopback(&port));
  return port;
}

ClosedPort::ClosedPort() { fd_ = bind_loopback(&port_); }

ClosedPort::~ClosedPort() { release(); }

std::string ClosedPort::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ClosedPort::release() {
  // Resetting fd_ makes a second release, or the destructor after one, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zelk::testing
