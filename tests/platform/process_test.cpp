/*
 * Checks process helpers against real files: spawning a program absent from PATH fails with the
 * system's own error text, and PATH lookup returns only executable files found in absolute
 * folders.
 */
#include "platform/process.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk {
namespace {

TEST(Process, AProgramMissingFromPathFailsWithTheSystemText) {
  auto r = spawn_detached(ProcessSpec{"zelk-no-such-program", {}, std::nullopt, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "No such file or directory");
}

TEST(Process, PathLookupFindsExecutablesInAbsoluteFoldersOnly) {
  testing::TempDir dir;
  const auto program = dir / "zelk-fake-node";
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::ofstream(dir / "not-executable") << "x";

  const auto relative = std::filesystem::relative(dir.path(), std::filesystem::current_path());
  {
    // A relative folder, an empty entry and "." all resolve against the working directory, so none
    // of them may yield a match.
    testing::ScopedEnv path("PATH", relative.string() + "::.");
    EXPECT_FALSE(find_on_path("zelk-fake-node")) << "a program beside us is never picked up";
  }
  testing::ScopedEnv path("PATH", "/nonexistent:" + dir.path().string());
  EXPECT_EQ(find_on_path("zelk-fake-node"), program);
  EXPECT_FALSE(find_on_path("not-executable"));
}

}  // namespace
}  // namespace zelk
