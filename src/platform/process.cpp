/*
 * Starts child programs with posix_spawn. spawn_child resolves a bare program name through
 * find_on_path, builds argv and an environment from ours with overrides applied, and starts the
 * child in a new session with an empty signal mask, default handling for the listed signals, every
 * descriptor above stderr closed, and optionally its stdio on /dev/null. spawn_detached also
 * starts a thread that waits on the child so it leaves no zombie. Failures come back as strerror
 * text.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zelk {

namespace {

// The child's environment: ours, with each name of `overrides` replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  // An entry without '=' counts as a name in full. Entries whose name matches any override are
  // dropped, and the overrides are appended at the end: with PATH=/bin and the override {PATH,
  // /x}, the child gets PATH=/x last.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || name == key;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);
  return env;
}

// The pointers point into `texts`, which must outlive them and must not grow. The trailing nullptr
// ends the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Destroys the file actions and attributes on every return path of spawn_child.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<pid_t> spawn_child(const ProcessSpec& spec, ChildStdio stdio) {
  std::filesystem::path program = spec.program;
  // Only a name without a slash is looked up on PATH. A path with a slash, relative ones included,
  // or an empty name is passed on unchanged.
  if (!program.empty() && program.string().find('/') == std::string::npos) {
    auto found = find_on_path(program.string());
    if (!found) return Error(std::strerror(ENOENT));
    program = *found;
  }
  std::vector<std::string> argv_text;
  argv_text.push_back(program.string());
  for (const auto& a : spec.args) argv_text.push_back(a);
  std::vector<std::string> env_text = child_environment(spec.env);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);

  SpawnSetup setup;
  // Each step below runs only while all earlier ones returned 0, so the first failure's code is
  // the one reported.
  int rc = 0;
  if (spec.working_dir) rc = posix_spawn_file_actions_addchdir_np(&setup.actions, spec.working_dir->c_str());
  // Our sockets (the page server's among them) must not stay open in a
  // program that outlives us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (stdio == ChildStdio::kNull) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", mode, 0);
    }
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Resetting these to default keeps a signal we ignore, such as SIGPIPE, from staying ignored in
  // the child.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) {
    // POSIX_SPAWN_SETSID puts the child in a new session, outside our process group.
    rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return Error(std::strerror(rc));
  return pid;
}

Result<pid_t> spawn_detached(const ProcessSpec& spec, ChildStdio stdio) {
  auto started = spawn_child(spec, stdio);
  if (!started) return started;
  const pid_t pid = *started;
  std::thread([pid] {
    int status = 0;
    // The wait is retried only on EINTR. The status is discarded.
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry means the current folder; never look there for a program.
    if (!folder.empty() && folder.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      // The first folder holding a regular file we may execute wins. A filesystem error counts as
      // not found.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace zelk
