/*
 * Runs the program under test as a child process and watches it from the test. The constructor
 * spawns it with stdin from /dev/null and stdout and stderr merged into one pipe, then starts
 * `drain` on its own thread. `drain` appends everything read to `text_` under `mu_` and signals
 * `changed_`, which `wait_for_page_address` waits on. `wait_for_exit` reaps the child through
 * `waitpid` and sleeps on a process descriptor. The destructor kills the child if it was not
 * reaped yet, wakes the reader through the `wake_` pipe, joins it and then closes the descriptors.
 */
#include "support/program_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/loopback_http.h"

extern char** environ;

namespace zelk::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The text before the first '='; an entry with no '=' is kept whole, because `npos` makes `substr`
// take everything.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

int poll_ms_until(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ProgramProcess::ProgramProcess(const std::filesystem::path& binary, const std::filesystem::path& dir,
                               std::vector<std::string> args, std::vector<std::string> env) {
  int out[2];
  // With O_CLOEXEC the child keeps no copy of the read end or of the wake pipe. Only its dup2'd
  // fds 1 and 2 stay open across exec, so end of file comes once those close.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  // Added after the caller's entries, so it takes part in the name check below and overrides an
  // inherited APPDATA.
  env.push_back("APPDATA=" + dir.string());
  std::vector<std::string> full_env = env;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& mine : env) replaced = replaced || env_name(mine) == env_name(*e);
    if (!replaced) full_env.emplace_back(*e);
  }
  // Also the path `posix_spawn` runs; unlike `posix_spawnp`, it does not search PATH.
  args.insert(args.begin(), binary.string());
  std::vector<char*> argv, envp;
  // These pointers point into `args` and `full_env`, which must stay unchanged until `posix_spawn`
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : full_env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  out_ = out[0];
  // On failure no reader thread runs. `ended_` lets `wait_for_page_address` return at once, and
  // pid -1 makes `wait_for_exit` and the destructor skip the child.
  if (rc != 0) {
    pid_ = -1;
    ended_ = true;
    return;
  }
  // This can yield -1; `wait_for_exit` then gives up after the first `waitpid` that finds the
  // child still running.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  reader_ = std::thread([this] { drain(); });
}

ProgramProcess::~ProgramProcess() {
  // A child already reaped by `wait_for_exit` is not signalled, because its pid may have been
  // given to another process by now.
  if (pid_ > 0 && !wait_status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Its children (the web view's processes, a chat client it started) may
  // hold the pipe open for a while; the reader stops at once regardless.
  if (reader_.joinable()) {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    reader_.join();
  }
  for (int fd : {out_, wake_[0], wake_[1], pidfd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ProgramProcess::drain() {
  for (;;) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The wake check comes before the read, so a stop request wins even while output is still
    // pending.
    if (fds[1].revents != 0) break;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero means every write end, including those held by the child's descendants, has closed; a
    // read error also ends the loop.
    if (n <= 0) break;
    std::lock_guard hold(mu_);
    text_.append(buf, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  // Set under the lock and notified, so address waiters stop waiting once the pipe has closed.
  std::lock_guard hold(mu_);
  ended_ = true;
  changed_.notify_all();
}

std::optional<PageAddress> ProgramProcess::wait_for_page_address(std::chrono::milliseconds deadline) {
  // The trailing newline keeps a half-written line from matching a shortened token.
  static const std::regex address(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})\n)");
  std::unique_lock hold(mu_);
  std::smatch m;
  changed_.wait_for(hold, deadline, [&] { return std::regex_search(text_, m, address) || ended_; });
  // A new search decides the result however the wait ended: by a match, by the pipe closing, or by
  // the deadline.
  if (!std::regex_search(text_, m, address)) return std::nullopt;
  return PageAddress{static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

std::optional<int> ProgramProcess::wait_for_exit(std::chrono::milliseconds deadline) {
  if (pid_ <= 0) return std::nullopt;
  // The status is cached because a reaped child cannot be waited for again; later calls answer
  // from `wait_status_`.
  if (!wait_status_) {
    const auto until = Clock::now() + deadline;
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        wait_status_ = status;
        break;
      }
      // A result of 0 means the child still runs and EINTR retries; any other error gives none.
      if (got < 0 && errno != EINTR) return std::nullopt;
      // Sleeps on the process descriptor, which turns readable when it ends.
      pollfd p{pidfd_, POLLIN, 0};
      const int wait_ms = poll_ms_until(until);
      if (pidfd_ < 0 || wait_ms == 0) return std::nullopt;
      // 0 is a timeout. Readable goes back to `waitpid`: with a 500 ms deadline and a child ending
      // after 200 ms, poll wakes and the next loop reaps it.
      if (::poll(&p, 1, wait_ms) == 0) return std::nullopt;
    }
  }
  // A signal death gives none, though its status stays cached.
  if (!WIFEXITED(*wait_status_)) return std::nullopt;
  return WEXITSTATUS(*wait_status_);
}

std::string ProgramProcess::output() const {
  std::lock_guard hold(mu_);
  return text_;
}

std::string program_log(const ProgramProcess& program, EventStreamReader& events) {
  // Pulls in events that have arrived but are unread, so `seen()` includes them.
  events.read_arrived();
  std::string text = "the program's output:\n" + program.output() + "its run log:\n";
  for (const StreamEvent& e : events.seen()) {
    if (e.name != "bot:log") continue;
    // Exceptions are off: a bad line becomes a discarded value, fails `is_object` and is skipped.
    const nlohmann::json line = nlohmann::json::parse(e.data, nullptr, false);
    if (!line.is_object()) continue;
    text += "[" + line.value("level", "") + "] " + line.value("msg", "") + "\n";
  }
  return text;
}

}  // namespace zelk::testing
