#include "platform/sound.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/app.h"
#include "platform/process.h"

namespace zelk {

struct SoundPlayer::Impl {
  // Never change after construction.
  std::filesystem::path program;
  std::vector<std::string> args;

  std::mutex mu;
  std::optional<pid_t> playing;  // guarded by mu; set while that child is alive or a zombie

  // Signals the child still playing. Under `mu` the child is at the least a
  // zombie (the reaper takes it only after clearing `playing`), so its id
  // cannot belong to another process yet.
  void stop_locked() {
    if (playing) ::kill(*playing, SIGTERM);
    playing.reset();
  }
};

namespace {

// Waits for the child to end without reaping it, forgets it, then reaps it.
void reap(std::shared_ptr<SoundPlayer::Impl> impl, pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == -1 && errno == EINTR) {
  }
  {
    std::lock_guard hold(impl->mu);
    if (impl->playing == pid) impl->playing.reset();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
}

}  // namespace

SoundPlayer::SoundPlayer(std::filesystem::path program, std::vector<std::string> args)
    : impl_(std::make_shared<Impl>()) {
  impl_->program = std::move(program);
  impl_->args = std::move(args);
}

SoundPlayer::~SoundPlayer() {
  std::lock_guard hold(impl_->mu);
  impl_->stop_locked();
}

std::optional<pid_t> SoundPlayer::play(const std::filesystem::path& file) {
  ProcessSpec spec{impl_->program, impl_->args, std::nullopt, {}};
  spec.args.push_back(file.string());
  std::lock_guard hold(impl_->mu);
  impl_->stop_locked();
  auto started = spawn_child(spec, ChildStdio::kNull);
  if (!started) return std::nullopt;  // no player program: silence, as on a machine without sound
  impl_->playing = *started;
  std::thread(reap, impl_, *started).detach();
  return *started;
}

std::optional<std::filesystem::path> find_sound_file(std::string_view file_name,
                                                     const std::optional<std::filesystem::path>& exe_dir,
                                                     const std::optional<std::filesystem::path>& current_dir) {
  std::vector<std::filesystem::path> candidates;
  if (exe_dir) {
    candidates.push_back(*exe_dir / file_name);
    candidates.push_back(*exe_dir / "resources" / file_name);
  }
  if (current_dir) candidates.push_back(*current_dir / file_name);
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c;  // anything whose metadata can be read counts
  }
  return std::nullopt;
}

void play_sound(std::string_view file_name) {
  // One player for the process, so a new sound can stop the last one; it is
  // never destroyed, as a sound may still be playing while the program ends.
  static SoundPlayer* const player = new SoundPlayer();
  std::optional<std::filesystem::path> exe_dir;
  if (auto exe = executable_path()) exe_dir = exe->parent_path();
  std::optional<std::filesystem::path> current_dir;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) current_dir = cwd;
  if (auto file = find_sound_file(file_name, exe_dir, current_dir)) player->play(*file);
}

}  // namespace zelk
