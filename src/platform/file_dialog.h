#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace zelk {

// One open-file dialog: one existing file, a title, one named filter of
// extensions (without dots), no start folder and no owner window.
struct FileDialogRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;
};

// A dialog that blocks its calling thread until the operator has chosen;
// none when he cancelled or closed it, or no dialog could be shown.
using FileDialog = std::function<std::optional<std::filesystem::path>(const FileDialogRequest&)>;

// The desktop's dialog: GTK's file chooser when the build has GTK and a
// display is present, else `zenity --file-selection`; none when neither can
// be shown. Blocks; call it off the async runtime (see choose_file).
std::optional<std::filesystem::path> native_file_dialog(const FileDialogRequest& request);

// The zenity form alone, started as `program` (found on PATH when a bare
// name) with an argument vector. None on cancel, on any failure of the
// program, or when it is missing.
std::optional<std::filesystem::path> zenity_file_dialog(const FileDialogRequest& request,
                                                        const std::filesystem::path& program = "zenity");

// Runs `dialog` on a thread started for this one call and resumes the
// caller on its own executor once the thread has the choice; the runtime's
// threads stay free meanwhile, and the caller's executor is kept busy (its
// run() does not return) while the dialog is open. An exception escaping
// `dialog` counts as no choice.
boost::asio::awaitable<std::optional<std::filesystem::path>> choose_file(FileDialog dialog,
                                                                         FileDialogRequest request);

}  // namespace zelk
