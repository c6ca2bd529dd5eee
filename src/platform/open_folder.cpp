#include "platform/open_folder.h"

#include <atomic>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/app.h"
#include "platform/process.h"
#include "util/utf8_lossy.h"

namespace zelk {
namespace {

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether the operator was told that this machine shows no folders. The
// machine's desktop is a fact of the whole process, so the telling is too.
std::atomic_flag told_no_desktop = ATOMIC_FLAG_INIT;

}  // namespace

bool open_folder(const std::filesystem::path& folder) {
  if (!set_in_environment("DISPLAY") && !set_in_environment("WAYLAND_DISPLAY")) return false;
  const auto program = find_on_path("xdg-open");
  if (!program) return false;
  ProcessSpec spec;
  spec.program = *program;
  spec.args.push_back(folder.string());
  // Dropped on purpose (see the header); what the opener prints is no
  // business of the terminal this program runs in.
  (void)spawn_detached(spec, ChildStdio::kNull);
  return true;
}

void show_folder(const App& app, const std::filesystem::path& folder) {
  if (auto opener = app.try_state<FolderOpener>(); opener && opener->open) {
    opener->open(folder);
    return;
  }
  if (open_folder(folder)) return;
  if (told_no_desktop.test_and_set()) return;
  emit_log(app, "warn", fmt::format("没有桌面，无法打开文件夹（文件已保存在 {}）", to_utf8_lossy(folder.native())));
}

}  // namespace zelk
