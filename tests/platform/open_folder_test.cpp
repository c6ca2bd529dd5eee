/*
 * Tests open_folder and show_folder with PATH replaced by a temporary folder holding a fake
 * xdg-open that only touches a mark file, so the mark's existence shows whether an opener ran.
 * Cases cover no display, no opener on PATH, and show_folder warning just once when called
 * repeatedly without a desktop.
 */
#include "platform/open_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/app.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// A folder on PATH whose xdg-open leaves a mark when it runs.
class OpenFolder : public ::testing::Test {
 protected:
  // dir_ is declared before path_, so the folder exists when path_ puts it on PATH for the
  // fixture's whole life.
  OpenFolder() {
    const fs::path opener = dir_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\ntouch '" << mark().string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
  }

  fs::path mark() const { return dir_.path() / "opened"; }

  testing::TempDir dir_;
  testing::ScopedEnv path_{"PATH", dir_.path().string()};
};

TEST_F(OpenFolder, NothingStartsWithoutADisplay) {
  struct Case {
    std::optional<std::string> x11, wayland;
  };
  // Both unset and empty display variables must count as no display.
  const Case cases[] = {{std::nullopt, std::nullopt}, {"", ""}};
  for (const Case& c : cases) {
    testing::ScopedEnv x11("DISPLAY", c.x11);
    testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    EXPECT_FALSE(open_folder(dir_.path()));
  }
  // Checked after the loop, once both cases have had their chance to start the script.
  EXPECT_FALSE(fs::exists(mark()));  // nothing was started that could leave it later
}

TEST_F(OpenFolder, NothingStartsWithoutAnOpener) {
  testing::ScopedEnv x11("DISPLAY", ":0");
  // The empty subfolder is never created, so no opener is found even with a display set.
  testing::ScopedEnv path("PATH", (dir_.path() / "empty").string());
  EXPECT_FALSE(open_folder(dir_.path()));
}

TEST_F(OpenFolder, WithoutADesktopTheOperatorIsToldOnce) {
  testing::ScopedEnv x11("DISPLAY", std::nullopt);
  testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec(app);
  show_folder(app, dir_.path());
  // The second call is expected to add no further log; the warning names the folder where the file
  // stays.
  show_folder(app, dir_.path());
  EXPECT_EQ(rec.count_log("warn", "没有桌面，无法打开文件夹（文件已保存在 " + dir_.path().string() + "）"), 1u);
  EXPECT_EQ(rec.logs().size(), 1u);
  EXPECT_FALSE(fs::exists(mark()));
}

}  // namespace
}  // namespace zelk
