#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::testing {

// Plain blocking HTTP/1.1 over 127.0.0.1 for tests that drive other
// processes (the program, the stand-ins); every wait has a deadline.

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;  // 0: no answer (refused, cut, or the deadline passed)
  std::string body;
};

inline constexpr std::chrono::seconds kHttpDeadline{30};

// One request to 127.0.0.1 with "Connection: close", read to its end. A
// body is sent as JSON. Chunked answers are decoded.
HttpAnswer http_call(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body = {}, const Headers& headers = {},
                     std::chrono::milliseconds deadline = kHttpDeadline);
// The same to another loopback address ("127.0.0.2").
HttpAnswer http_call_at(const std::string& host, unsigned short port, const std::string& method,
                        const std::string& target, const std::string& body = {});

// The bridge's way: POST /ipc/{command} with the secret as bearer token.
HttpAnswer ipc_call(unsigned short port, const std::string& secret, const std::string& command,
                    const std::string& json_args = "{}", std::chrono::milliseconds deadline = kHttpDeadline);

struct StreamEvent {
  std::string name;  // "message" when the frame named none
  std::string data;
};

// A server-sent event stream (GET `target`), read as the test waits on it.
class EventStreamReader {
 public:
  // Connects and reads the head; ok() tells whether it answered 200.
  EventStreamReader(unsigned short port, const std::string& target);
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  bool ok() const { return ok_; }

  // Reads events until `match` accepts one and returns it; none when the
  // stream ends or `deadline` passes first. Events read on the way are kept
  // in seen().
  std::optional<StreamEvent> wait_for(const std::function<bool(const StreamEvent&)>& match,
                                      std::chrono::steady_clock::time_point deadline);
  const std::vector<StreamEvent>& seen() const { return seen_; }
  // Reads, without waiting, the events that have come so far into seen().
  void read_arrived();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);  // false: ended or timed out
  void take(const std::string& got);                          // bytes read from the stream
  std::optional<StreamEvent> next_frame();

  int fd_ = -1;
  bool ok_ = false;
  bool chunked_ = false;
  std::string raw_;   // bytes not yet de-chunked
  std::string text_;  // de-chunked bytes not yet parsed as frames
  std::vector<StreamEvent> seen_;
};

}  // namespace zelk::testing
