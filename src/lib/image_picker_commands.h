#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/file_dialog.h"
#include "util/error.h"

namespace zelk {

// The dialog the page's image picker opens: "选择图片", one filter "图片"
// of png, jpg, jpeg, gif, bmp and webp.
FileDialogRequest image_file_request();

// Task command body: asks the operator for one image file through the
// desktop's dialog and answers its path as text (parts that are not valid
// UTF-8 replaced by U+FFFD), or none when he chose nothing. Never fails.
boost::asio::awaitable<Result<std::optional<std::string>>> pick_image_file();

// The same with `dialog` in place of the desktop's (tests).
boost::asio::awaitable<Result<std::optional<std::string>>> pick_image_file_with(FileDialog dialog);

}  // namespace zelk
