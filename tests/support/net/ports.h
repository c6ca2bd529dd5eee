#pragma once

#include <string>

namespace zelk::testing {

// A port on 127.0.0.1 that was free a moment ago, for a program that must
// bind it itself.
unsigned short free_port();

// A port on 127.0.0.1 that is bound but never listens, for as long as the
// object lives: connecting to it is refused, and no other test can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"
  // Gives the port up, for a server the test starts on it.
  void release();

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

}  // namespace zelk::testing
