#include "platform/open_folder.h"

#include "platform/app.h"
#include "platform/process.h"

namespace zelk {

void open_folder(const std::filesystem::path& folder) {
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.args.push_back(folder.string());
  // Dropped on purpose: the file manager is a convenience, and its absence
  // is no fault of the command that wrote the file.
  (void)spawn_detached(spec);
}

void show_folder(const App& app, const std::filesystem::path& folder) {
  if (auto opener = app.try_state<FolderOpener>(); opener && opener->open) {
    opener->open(folder);
    return;
  }
  open_folder(folder);
}

}  // namespace zelk
