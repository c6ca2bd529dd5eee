#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace zelk {

// The program's data folder holds every player's figures and the key that
// seals its secrets: the folder and every folder below it are its owner's
// alone (0700), every file in them is its owner's to read and write alone
// (0600). The modes are given where each file and folder is made, whatever
// the process's umask; the umask is left alone, since the programs this one
// starts inherit it.

// Creates `folder` and every missing folder above it, each 0700, and makes
// `folder` 0700 also when it exists with another mode. A failure says what
// could not be done to which folder, and the system's reason.
[[nodiscard]] Result<void> make_private_folder(const std::filesystem::path& folder);

// open(2) of `path` with `flags`, which include O_CREAT: a file it creates is
// 0600 whatever the umask, and an existing file it opens loses group and
// other bits. Never follows a link at `path`. The descriptor, or -1 with
// errno set.
int open_private_file(const std::filesystem::path& path, int flags);

// Writes `bytes` as the whole of the file at `path` (created 0600, or
// replaced in place). A failure is the system's reason.
[[nodiscard]] Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// Takes group and other bits off the file at `path` that a library made
// itself; a file that is missing, not a plain file or not ours is left.
void keep_file_private(const std::filesystem::path& path);

// The system's text for errno `err` ("磁盘已满（No space left on device）"
// with the operator's words where he must act), of kind kDiskFull for no
// space (or no quota) left, else kOther.
Error system_error_text(int err);

}  // namespace zelk
