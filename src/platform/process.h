#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "util/error.h"

namespace zelk {

// A program to start: started with an argument vector, never through a shell.
struct ProcessSpec {
  std::filesystem::path program;  // a bare name is looked up with find_on_path
  std::vector<std::string> args;  // after the program name
  std::optional<std::filesystem::path> working_dir;
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment
};

// Where a child's standard streams go.
enum class ChildStdio { kInherit, kNull };

// Starts `spec` as an independent process: in a session of its own (a
// terminal's Ctrl-C does not reach it), standard streams shared with this
// process (or /dev/null with ChildStdio::kNull), no other descriptor of ours
// inherited. It is never stopped by us and outlives this process; when it
// ends first, a background thread reaps it. Fails with the system's error
// text (program missing, not executable).
[[nodiscard]] Result<pid_t> spawn_detached(const ProcessSpec& spec, ChildStdio stdio = ChildStdio::kInherit);

// Starts `spec` as a child that the caller owns, as spawn_detached does (own
// session, none of our descriptors), but nothing reaps it: the caller must
// waitpid() it, and may signal it until then. With ChildStdio::kNull its
// standard streams are /dev/null, for a program whose chatter means nothing
// to the operator.
[[nodiscard]] Result<pid_t> spawn_child(const ProcessSpec& spec, ChildStdio stdio);

// The first executable file named `name` in the folders of PATH, as an
// absolute path; none when there is none (or PATH is unset).
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace zelk
