/*
 * Checks zenity_file_dialog against a shell script in a temporary folder that plays the dialog
 * program: which arguments it gets, how the chosen path is read back from its output, and that
 * cancelling, a failing exit or a missing program all give no choice.
 */
#include "platform/file_dialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A stand-in for zenity: writes its arguments, one a line, into `args` and
// then runs `body`.
fs::path fake_zenity(const testing::TempDir& dir, const std::string& body) {
  const fs::path p = dir / "zenity";
  // The script saves "$@" one per line into dir/args before running body, so the test can compare
  // the exact arguments afterwards.
  std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\n" << body << "\n";
  // owner_all makes the script executable; without it launching fails like the missing-program
  // case.
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const FileDialogRequest kRequest{"选择图片", "图片", {"png", "webp"}};

TEST(ZenityFileDialog, PassesTitleAndFilterAndAnswersTheChosenPath) {
  testing::TempDir dir;
  // The path has a space and non-ASCII text; the trailing newline is expected to be dropped.
  const fs::path program = fake_zenity(dir, "printf '/home/op/图片 目录/a.png\\n'");
  EXPECT_EQ(zenity_file_dialog(kRequest, program), fs::path("/home/op/图片 目录/a.png"));
  EXPECT_EQ(read_all(dir / "args"),
            "--file-selection\n--title=选择图片\n--file-filter=图片 | *.[pP][nN][gG] *.[wW][eE][bB][pP]\n");
}

TEST(ZenityFileDialog, CancelFailureAndMissingProgramAreNoChoice) {
  testing::TempDir dir;
  EXPECT_EQ(zenity_file_dialog(kRequest, fake_zenity(dir, "exit 1")), std::nullopt);           // cancelled
  // A nonzero status discards the path even though one was printed.
  EXPECT_EQ(zenity_file_dialog(kRequest, fake_zenity(dir, "echo /x.png; exit 5")), std::nullopt);  // broken
  EXPECT_EQ(zenity_file_dialog(kRequest, dir / "no-such-zenity"), std::nullopt);
}

}  // namespace
}  // namespace zelk
