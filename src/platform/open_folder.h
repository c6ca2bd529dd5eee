#pragma once

#include <filesystem>
#include <functional>

namespace zelk {

class App;

// Shows `folder` in the desktop's file manager: starts "xdg-open" with the
// folder as its one argument (an argument vector, no shell), detached, its
// output thrown away, and returns without waiting; the child is reaped when
// it ends. Answers false, starting nothing, where no folder can be shown: no
// display to show it on (neither DISPLAY nor WAYLAND_DISPLAY) or no xdg-open.
// A refused start answers true all the same: the file manager is a
// convenience, and its failure is no fault of the command that wrote the file.
bool open_folder(const std::filesystem::path& folder);

// Another way of showing folders, registered as a shared state of the
// application handle where xdg-open must not run (the tests record the
// folders instead). The shell registers none.
struct FolderOpener {
  std::function<void(const std::filesystem::path& folder)> open;
};

// Shows `folder` with the handle's FolderOpener when one is registered,
// else with open_folder. Where no folder can be shown, the operator's log
// says so, and where the files are ("warn", "没有桌面，无法打开文件夹（文件已
// 保存在 {folder}）"), the first time in this process only.
// Never fails.
void show_folder(const App& app, const std::filesystem::path& folder);

}  // namespace zelk
