#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/file_dialog.h"
#include "util/error.h"

namespace zelk {

// Task command body: asks the operator for one image file through the
// desktop's dialog and answers its path as text (parts that are not valid
// UTF-8 replaced by U+FFFD), or none when he chose nothing. Never fails.
boost::asio::awaitable<Result<std::optional<std::string>>> pick_image_file();

// The same with `dialog` in place of the desktop's (tests).
boost::asio::awaitable<Result<std::optional<std::string>>> pick_image_file_with(FileDialog dialog);

}  // namespace zelk
