/*
 * Exercises sound-file lookup and a player that runs an external program for each sound. Fake
 * players are shell scripts written into temporary folders, and ends() waits on a pidfd to show
 * that a started process finished or was stopped.
 */
#include "platform/sound.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  // Creating missing folders lets callers touch nested paths such as exe/resources/1.wav.
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "RIFF";
}

fs::path script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

// Returns once the process has ended (or at once when it is already gone);
// false when it still runs after the safety limit.
bool ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH means no process has this pid any more, which counts as ended.
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  // The pidfd turns readable when the process exits; the 10000 ms timeout is the safety limit.
  const int ready = ::poll(&p, 1, 10000);
  ::close(fd);
  return ready == 1;
}

TEST(SoundFile, BesideTheExecutableComesFirst) {
  testing::TempDir exe;
  testing::TempDir cwd;
  // The order checked below is the executable's folder, then its resources folder, then the
  // working directory; a missing folder is skipped.
  EXPECT_EQ(find_sound_file("1.wav", exe.path(), cwd.path()), std::nullopt);
  touch(cwd / "1.wav");
  EXPECT_EQ(find_sound_file("1.wav", exe.path(), cwd.path()), cwd / "1.wav");
  EXPECT_EQ(find_sound_file("1.wav", std::nullopt, cwd.path()), cwd / "1.wav");
  touch(exe / "resources" / "1.wav");
  EXPECT_EQ(find_sound_file("1.wav", exe.path(), cwd.path()), exe / "resources" / "1.wav");
  touch(exe / "1.wav");
  EXPECT_EQ(find_sound_file("1.wav", exe.path(), cwd.path()), exe / "1.wav");
  EXPECT_EQ(find_sound_file("1.wav", std::nullopt, std::nullopt), std::nullopt);
}

TEST(SoundPlayer, StartsThePlayerWithAnArgumentVector) {
  testing::TempDir dir;
  const fs::path log = dir / "args";
  // The script writes each argument it receives on its own line into the log file.
  const fs::path player = script(dir.path(), "player", "printf '%s\\n' \"$@\" > '" + log.string() + "'");
  SoundPlayer sounds(player, {"-q"});
  // A name a shell would split or expand arrives as one argument.
  const fs::path file = dir / "a b;$(x).wav";
  auto pid = sounds.play(file);
  ASSERT_TRUE(pid);
  ASSERT_TRUE(ends(*pid));
  std::ifstream in(log);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "-q\n" + file.string() + "\n");
}

TEST(SoundPlayer, ANewSoundStopsTheOneStillPlaying) {
  testing::TempDir dir;
  // With exec, the pid is the sleeping process itself, so seeing it end well before 30 s shows
  // that it was stopped.
  const fs::path player = script(dir.path(), "player", "exec sleep 30");
  std::optional<pid_t> second;
  {
    SoundPlayer sounds(player, {});
    auto first = sounds.play(dir / "1.wav");
    ASSERT_TRUE(first);
    second = sounds.play(dir / "1.wav");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(ends(*first));
  }
  EXPECT_TRUE(ends(*second));  // going away stops the last one
}

TEST(SoundPlayer, AMissingPlayerIsSilence) {
  SoundPlayer sounds("/nonexistent/aplay", {});
  EXPECT_EQ(sounds.play("/tmp/1.wav"), std::nullopt);
  // A missing absolute path and a name not on PATH both give no pid rather than an error.
  SoundPlayer on_path("zelk-no-such-player", {});
  EXPECT_EQ(on_path.play("/tmp/1.wav"), std::nullopt);
}

}  // namespace
}  // namespace zelk
