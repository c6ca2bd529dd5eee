#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk::testing {

class EventStreamReader;

// The page's address as the program prints it without a window.
struct PageAddress {
  std::uint16_t port = 0;
  std::string secret;
};

// The built program started as a child with APPDATA and its working folder
// in `dir`, everything else of this process's environment plus `env`
// ("NAME=value", replacing a variable of that name). Its output is read on
// a thread of its own so that it never blocks on a full pipe. Killed with
// the object unless it ended by itself.
class ProgramProcess {
 public:
  ProgramProcess(const std::filesystem::path& binary, const std::filesystem::path& dir,
                 std::vector<std::string> args, std::vector<std::string> env = {});
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The page address line "http://127.0.0.1:{port}/#token={secret}" once it
  // was printed; none when the program ends or the deadline passes first.
  std::optional<PageAddress> wait_for_page_address(std::chrono::milliseconds deadline);

  // Waits for the program to end by itself: its exit status; none when a
  // signal ended it or the deadline passed.
  std::optional<int> wait_for_exit(std::chrono::milliseconds deadline);

  // Its standard output and error so far, for failure messages.
  std::string output() const;

 private:
  void drain();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;      // standard output and error, merged
  int wake_[2] = {-1, -1};  // ends the drain thread
  std::optional<int> wait_status_;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;     // guarded by mu_
  bool ended_ = false;   // guarded by mu_: the pipe closed
  std::thread reader_;
};

// What the program told so far, for the message of a failed wait: its
// console output, then each "bot:log" line of its page events `events` (the
// events come but not read yet included), one a line as "[level] msg".
std::string program_log(const ProgramProcess& program, EventStreamReader& events);

}  // namespace zelk::testing
