#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace zelk {

// Plays sound files through a child player program, one sound at a time:
// starting a sound stops the one still playing. Each child is reaped when it
// ends. Thread-safe.
class SoundPlayer {
 public:
  // `program` is started as `program args... file`; a bare name is looked up
  // on PATH at each play.
  explicit SoundPlayer(std::filesystem::path program = "aplay", std::vector<std::string> args = {"-q"});
  // Stops the sound still playing.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Starts playing `file` and returns at once; the child's process id, or
  // none when the program is missing or cannot start (nothing is reported).
  std::optional<pid_t> play(const std::filesystem::path& file);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The first of these that exists: `file_name` in `exe_dir`, in its
// "resources" folder (where the program ships its sounds), then in
// `current_dir`. A folder that is not known is skipped.
std::optional<std::filesystem::path> find_sound_file(std::string_view file_name,
                                                     const std::optional<std::filesystem::path>& exe_dir,
                                                     const std::optional<std::filesystem::path>& current_dir);

// Plays `file_name` ("1.wav") from beside the executable, else from the
// current folder, without waiting for it; a new sound stops the one still
// playing. Nothing happens, and nothing is reported, when no such file
// exists, aplay is missing or it cannot play the file.
void play_sound(std::string_view file_name);

}  // namespace zelk
