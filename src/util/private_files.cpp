#include "util/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace zelk {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupOtherBits = 0077;

Error not_created(const fs::path& folder, int err) {
  return Error(fmt::format("create folder {}", folder.string()), system_error_text(err));
}

// The kind of a failure with errno `err`: kDiskFull for no space (or no
// quota) left, else kOther.
ErrorKind kind_of_errno(int err) {
  // A quota that is used up leaves the program as little room as a full disk.
  if (err == ENOSPC || err == EDQUOT) return ErrorKind::kDiskFull;
  return ErrorKind::kOther;
}

}  // namespace

Error system_error_text(int err) {
  const std::string text = std::generic_category().message(err);
  // The operator's words for what he must put right himself, the system's
  // own text beside them.
  if (err == ENOSPC) return Error(fmt::format("磁盘已满（{}）", text), ErrorKind::kDiskFull);
  if (err == EDQUOT) return Error(fmt::format("磁盘配额已用完（{}）", text), ErrorKind::kDiskFull);
  return Error(text, kind_of_errno(err));
}

Result<void> make_private_folder(const fs::path& folder) {
  // The missing folders, nearest to the root first.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return not_created(at, ENOTDIR);  // a file stands in its place
      break;
    }
    if (errno != ENOENT) return not_created(at, errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return not_created(*it, errno);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return not_created(folder, errno);
  if (!S_ISDIR(st.st_mode)) return not_created(folder, ENOTDIR);
  // The umask may have taken owner bits from a new folder; an old one may
  // have been made readable by others.
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    return Error(fmt::format("无法把文件夹设为仅本人可用（0700）: {}", folder.string()),
                 Error(std::generic_category().message(errno)));
  }
  return {};
}

int open_private_file(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kPrivateFileMode && ::fchmod(fd, kPrivateFileMode) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  const int fd = open_private_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return system_error_text(errno);
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return system_error_text(err);
  return {};
}

void keep_file_private(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & kGroupOtherBits) == 0) return;
  // Best effort: a file that is not ours to change stays as it is, behind
  // its private folder.
  (void)::chmod(path.c_str(), st.st_mode & 07777 & ~kGroupOtherBits);
}

}  // namespace zelk
