#include "lib/image_picker_commands.h"

#include <utility>

#include "util/utf8_lossy.h"

namespace zelk {

namespace asio = boost::asio;

namespace {

// The dialog the page's image picker opens: "选择图片", one filter "图片"
// of png, jpg, jpeg, gif, bmp and webp.
FileDialogRequest image_file_request() {
  return FileDialogRequest{"选择图片", "图片", {"png", "jpg", "jpeg", "gif", "bmp", "webp"}};
}

}  // namespace

asio::awaitable<Result<std::optional<std::string>>> pick_image_file() {
  FileDialog dialog = &native_file_dialog;
  auto picking = pick_image_file_with(std::move(dialog));
  co_return co_await std::move(picking);
}

asio::awaitable<Result<std::optional<std::string>>> pick_image_file_with(FileDialog dialog) {
  FileDialogRequest request = image_file_request();
  auto choosing = choose_file(std::move(dialog), std::move(request));
  auto chosen = co_await std::move(choosing);
  std::optional<std::string> path;
  if (chosen) path = to_utf8_lossy(chosen->string());
  co_return path;
}

}  // namespace zelk
