/*
 * Test client for plain HTTP/1.1 over IPv4 sockets, with one-shot calls and a reader for
 * server-sent event streams. A call writes a request with Connection: close, reads until the peer
 * closes or the deadline passes, then takes the status from the status line and removes chunked
 * framing from the body when the head asks for it. EventStreamReader keeps its connection open:
 * its constructor reads the head, then raw bytes are dechunked into text_, which next_frame cuts
 * into events at blank lines; wait_for and read_arrived record every event they parse in seen_.
 * Any failure leaves an empty answer or a reader that yields nothing.
 */
#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace zelk::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";

int connect_loopback(const std::string& host, unsigned short port) {
  // SOCK_CLOEXEC keeps the socket from passing into child processes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The host must be a dotted IPv4 address; names are not resolved.
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of 0 bytes is taken as failure so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads once, waiting at most until `deadline`; false at the end of the
// stream, on an error or at the deadline.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  for (;;) {
    // Time left, rounded down to milliseconds; under one millisecond counts as past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // 0 is a poll timeout.
    if (ready <= 0) return false;
    char buf[8192];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the peer closing the connection.
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::string request_text(const std::string& host, unsigned short port, const std::string& method,
                         const std::string& target, const std::string& body, const Headers& headers, bool close) {
  // HTTP/1.1 needs a Host header; it carries the port as well.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\n";
  // With close, the server ends the connection after its answer, which is what request's read loop
  // waits for.
  if (close) req += "Connection: close\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  // A POST always carries Content-Length, 0 for an empty body, so the server does not wait for
  // one.
  if (!body.empty() || method == "POST") {
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  // The blank line ends the head even when there is no body.
  req += "\r\n" + body;
  return req;
}

bool head_says_chunked(const std::string& head) {
  // Matched after a CRLF so only a header line counts, in any letter case.
  static const std::regex chunked(R"(\r\ntransfer-encoding:\s*chunked)", std::regex::icase);
  return std::regex_search(head, chunked);
}

// Moves every complete chunk of `raw` into `out`; true once the last
// (empty) chunk came.
bool dechunk(std::string& raw, std::string& out) {
  for (;;) {
    const auto line_end = raw.find("\r\n");
    if (line_end == std::string::npos) return false;
    // The size line is hex: "1a" is 26 bytes; anything after the digits, such as an extension, is
    // ignored.
    const std::size_t size = std::strtoul(raw.substr(0, line_end).c_str(), nullptr, 16);
    if (size == 0) return true;
    // A chunk is complete only with its size line, CRLF, data and trailing CRLF: "5\r\nhello\r\n"
    // needs 1 + 2 + 5 + 2 = 10 bytes.
    if (raw.size() < line_end + 2 + size + 2) return false;
    out.append(raw, line_end + 2, size);
    raw.erase(0, line_end + 2 + size + 2);
  }
}

HttpAnswer request(const std::string& host, unsigned short port, const std::string& method,
                   const std::string& target, const std::string& body, const Headers& headers,
                   std::chrono::milliseconds deadline) {
  // One deadline covers connecting, writing and reading alike.
  const auto until = Clock::now() + deadline;
  HttpAnswer answer;
  const int fd = connect_loopback(host, port);
  // A failed connect gives the default answer.
  if (fd < 0) return answer;
  std::string text;
  if (write_all(fd, request_text(host, port, method, target, body, headers, true))) {
    // Reads until the server closes, an error or the deadline; whatever arrived is parsed below.
    while (read_some(fd, text, until)) {
    }
  }
  ::close(fd);
  const auto head_end = text.find("\r\n\r\n");
  std::smatch m;
  // Without a complete head and an HTTP/1.0 or 1.1 status line, the default answer is returned.
  if (head_end == std::string::npos || !std::regex_search(text, m, std::regex(R"(^HTTP/1\.[01] (\d{3}))"))) {
    return answer;
  }
  answer.status = std::stoi(m[1]);
  std::string rest = text.substr(head_end + 4);
  // The head is passed with its last line end so every header line ends in CRLF.
  if (head_says_chunked(text.substr(0, head_end + 2))) {
    // Only complete chunks reach the body; a partial one at the deadline is dropped.
    dechunk(rest, answer.body);
  } else {
    answer.body = std::move(rest);
  }
  return answer;
}

}  // namespace

HttpAnswer http_call(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body, const Headers& headers, std::chrono::milliseconds deadline) {
  return request(kLoopback, port, method, target, body, headers, deadline);
}

HttpAnswer http_call_at(const std::string& host, unsigned short port, const std::string& method,
                        const std::string& target, const std::string& body) {
  return request(host, port, method, target, body, {}, kHttpDeadline);
}

HttpAnswer ipc_call(unsigned short port, const std::string& secret, const std::string& command,
                    const std::string& json_args, std::chrono::milliseconds deadline) {
  // The command becomes the path and the secret a bearer token; the arguments are sent as the JSON
  // body.
  return http_call(port, "POST", "/ipc/" + command, json_args, {{"Authorization", "Bearer " + secret}}, deadline);
}

// Any failure here leaves the reader not ok; a reader without a socket returns nothing from its
// waits.
EventStreamReader::EventStreamReader(unsigned short port, const std::string& target) {
  fd_ = connect_loopback(kLoopback, port);
  if (fd_ < 0) return;
  // close is false so the stream stays open for later reads.
  if (!write_all(fd_, request_text(kLoopback, port, "GET", target, {}, {{"Accept", "text/event-stream"}}, false))) {
    return;
  }
  const auto until = Clock::now() + kHttpDeadline;
  std::string head;
  // Reads until the head is complete; bytes of events that arrived with it are kept below.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!read_some(fd_, head, until)) return;
  }
  const auto head_end = head.find("\r\n\r\n");
  // Only a 200 status, HTTP/1.0 or 1.1, counts as ok.
  ok_ = head.rfind("HTTP/1.1 200", 0) == 0 || head.rfind("HTTP/1.0 200", 0) == 0;
  chunked_ = head_says_chunked(head.substr(0, head_end + 2));
  raw_ = head.substr(head_end + 4);
  if (chunked_) {
    dechunk(raw_, text_);
  } else {
    text_ = std::move(raw_);
    // A moved-from string is emptied so that raw_ holds no stale bytes.
    raw_.clear();
  }
}

EventStreamReader::~EventStreamReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventStreamReader::fill(Clock::time_point deadline) {
  std::string got;
  // A failed read, the end of the stream or the deadline adds nothing and returns false.
  if (!read_some(fd_, got, deadline)) return false;
  take(got);
  return true;
}

void EventStreamReader::take(const std::string& got) {
  // Chunked bytes wait in raw_ until whole chunks can be moved into text_.
  if (chunked_) {
    raw_ += got;
    dechunk(raw_, text_);
  } else {
    text_ += got;
  }
}

std::optional<StreamEvent> EventStreamReader::next_frame() {
  for (;;) {
    // A frame ends at a blank line; only "\n\n" is looked for, not CRLF pairs.
    const auto end = text_.find("\n\n");
    if (end == std::string::npos) return std::nullopt;
    const std::string frame = text_.substr(0, end);
    // The frame is taken out of text_ whether or not it holds data.
    text_.erase(0, end + 2);
    // An event with no event: line is named "message".
    StreamEvent event{"message", {}};
    bool has_data = false;
    std::size_t at = 0;
    // <= so the last line, which has no newline of its own, is read too.
    while (at <= frame.size()) {
      auto nl = frame.find('\n', at);
      if (nl == std::string::npos) nl = frame.size();
      const std::string line = frame.substr(at, nl - at);
      at = nl + 1;
      if (line.rfind("event:", 0) == 0) {
        // One space after the colon is dropped: "event: x" and "event:x" both give "x".
        event.name = line.substr(line.size() > 6 && line[6] == ' ' ? 7 : 6);
      } else if (line.rfind("data:", 0) == 0) {
        // Several data lines join with "\n" between them.
        if (has_data) event.data += '\n';
        event.data += line.substr(line.size() > 5 && line[5] == ' ' ? 6 : 5);
        has_data = true;
      }
    }
    if (has_data) return event;  // a frame of comments only is a keep-alive
  }
}

std::optional<StreamEvent> EventStreamReader::wait_for(const std::function<bool(const StreamEvent&)>& match,
                                                       Clock::time_point deadline) {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    while (auto event = next_frame()) {
      // Every parsed event is kept in seen_, matching or not; frames after the match stay in text_
      // for the next call.
      seen_.push_back(*event);
      if (match(*event)) return event;
    }
    // The deadline applies to each read, and so bounds the whole wait.
    if (!fill(deadline)) return std::nullopt;
  }
}

// Parses what is already buffered and what the socket has ready now, without waiting.
void EventStreamReader::read_arrived() {
  if (fd_ < 0) return;
  for (;;) {
    while (auto event = next_frame()) seen_.push_back(*event);
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout makes poll only check for data that has already arrived.
    if (::poll(&p, 1, 0) <= 0) return;
    char buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The end of the stream or an error stops reading; the events parsed so far stay in seen_.
    if (n <= 0) return;
    take(std::string(buf, static_cast<std::size_t>(n)));
  }
}

}  // namespace zelk::testing
