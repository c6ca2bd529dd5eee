#pragma once

#include <filesystem>
#include <functional>

namespace zelk {

class App;

// Shows `folder` in the desktop's file manager: starts "xdg-open" with the
// folder as its one argument (an argument vector, no shell), detached, and
// returns without waiting; the child is reaped when it ends. Never fails: a
// missing xdg-open or a refused start leaves no trace, since a folder that
// does not pop up costs the operator nothing he cannot do by hand.
void open_folder(const std::filesystem::path& folder);

// Another way of showing folders, registered as a shared state of the
// application handle where xdg-open must not run (the tests record the
// folders instead). The shell registers none.
struct FolderOpener {
  std::function<void(const std::filesystem::path& folder)> open;
};

// Shows `folder` with the handle's FolderOpener when one is registered,
// else with open_folder. Never fails.
void show_folder(const App& app, const std::filesystem::path& folder);

}  // namespace zelk
