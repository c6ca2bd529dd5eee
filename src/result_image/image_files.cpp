/*
 * Finds the program's base folder and the round-image folder under it, gives new PNG files unique
 * names there, writes canvases to them and removes old ones. save_image goes through
 * round_image_path, which creates the folder with make_private_folder and takes a stamp from
 * unique_stamp_ns, then hands the canvas to save_png. is_round_image_name accepts only the name
 * shape round_image_path builds, and prune_round_images uses it to decide what it may remove. The
 * one shared state is last_stamp_ns, advanced by compare-and-swap so that callers on any thread
 * get distinct, rising stamps.
 */
#include "result_image/image_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "result_image/canvas.h"
#include "util/private_files.h"
#include "util/text.h"

namespace zelk {

namespace fs = std::filesystem;

// APPDATA counts only when it is set, valid UTF-8 and not blank. Otherwise the base is the folder
// of the executable, as the /proc/self/exe link names it.
std::optional<fs::path> program_base_dir() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && is_valid_utf8(appdata) && !is_blank(appdata)) {
    return fs::path(appdata) / "vond_assistant";
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // A failed link read, or a path with no parent, gives none rather than an empty path.
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

fs::path program_base_dir_or_cwd() {
  if (auto base = program_base_dir()) return *base;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // When even the working folder cannot be read, the relative "." is returned, so later paths
  // resolve against whatever the working folder is at use.
  if (ec) return ".";
  return cwd;
}

namespace {

// Every kind of image there is, as its file names begin.
constexpr std::string_view kRoundImageKinds[] = {"roundbill", "bill", "betlist", "trend", "dice_trend"};

// The last nanosecond stamp handed out, so that two images named in one
// nanosecond still get two names.
std::atomic<std::int64_t> last_stamp_ns{0};

// Each call returns a value strictly above the last one handed out: the clock's now when it has
// passed the last stamp, else last + 1. For example, with last at 100 and now at 100 the call
// gives 101, and a second call in the same nanosecond gives 102. On failure compare_exchange_weak
// reloads `last`, so the choice is made again against the newer value.
std::int64_t unique_stamp_ns() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t last = last_stamp_ns.load();
  std::int64_t stamp = now;
  do {
    stamp = now > last ? now : last + 1;
  } while (!last_stamp_ns.compare_exchange_weak(last, stamp));
  return stamp;
}

}  // namespace

fs::path round_image_folder() { return program_base_dir_or_cwd() / "data" / "round-images"; }

bool is_round_image_name(std::string_view name) {
  std::string_view rest;
  bool known = false;
  for (std::string_view kind : kRoundImageKinds) {
    // A kind matches only when an underscore follows it. So "dice_trend_…" is taken by
    // "dice_trend" and never by "trend".
    if (name.size() > kind.size() && name.starts_with(kind) && name[kind.size()] == '_') {
      rest = name.substr(kind.size() + 1);
      known = true;
      break;
    }
  }
  if (!known) return false;
  // Each 'd' needs one ASCII digit and every other character must match exactly: 8+1+6+1+9+4 = 29
  // characters after the kind's underscore.
  constexpr std::string_view kShape = "dddddddd_dddddd_ddddddddd.png";
  if (rest.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = rest[i] >= '0' && rest[i] <= '9';
    if (kShape[i] == 'd' ? !digit : rest[i] != kShape[i]) return false;
  }
  return true;
}

Result<RoundImagePrune> prune_round_images(const fs::path& folder, std::chrono::system_clock::time_point now) {
  RoundImagePrune pass;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return pass;
    return Error(fmt::format("读取 {}", folder.string()), system_error_text(errno));
  }
  // Closes the directory on every return from here on.
  const std::unique_ptr<DIR, int (*)(DIR*)> closing(dir, &::closedir);
  // The cutoff is in whole seconds and only tv_sec is compared, so a file written in the cutoff's
  // own second is kept.
  const std::time_t cutoff = std::chrono::system_clock::to_time_t(now - kRoundImageKeep);
  std::size_t looked_at = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // This runs after readdir has returned a further entry, so `more` is set only when an entry is
    // really left. Every entry counts toward looked_at, including "." and ".." and files of other
    // names.
    if (pass.removed == kRoundImagePruneBatch || looked_at == 10 * kRoundImagePruneBatch) {
      pass.more = true;
      break;
    }
    ++looked_at;
    const std::string_view name = entry->d_name;
    if (!is_round_image_name(name)) continue;
    struct stat st {};
    // Not followed: a link of such a name, whatever it points at, stays.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec >= cutoff) continue;
    // A failed unlink is not an error: the file stays and is not counted.
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++pass.removed;
  }
  return pass;
}

Result<fs::path> round_image_path(std::string_view kind) {
  const fs::path folder = round_image_folder();
  if (auto made = make_private_folder(folder); !made) return std::move(made).error();
  const std::int64_t stamp = unique_stamp_ns();
  // For a stamp before the epoch, C++ division truncates toward zero and leaves a negative
  // remainder. The fix-up moves one second down, so -1 ns becomes second -1 with 999999999 ns, and
  // {:09d} always gets 0..999999999.
  std::int64_t seconds = stamp / 1'000'000'000;
  std::int64_t nanos = stamp % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char when[32] = "";
  // When localtime_r fails, `when` stays empty and the name becomes "{kind}__{ns}.png".
  // is_round_image_name rejects that shape, so prune_round_images never removes such a file.
  if (localtime_r(&t, &local) != nullptr) std::strftime(when, sizeof when, "%Y%m%d_%H%M%S", &local);
  return ok_path(folder / fmt::format("{}_{}_{:09d}.png", kind, when, nanos));
}

Result<RenderedImage> save_image(const Canvas& canvas, std::string_view kind) {
  auto path = round_image_path(kind);
  if (!path) return std::move(path).error();
  auto png = save_png(canvas, *path);
  if (!png) return std::move(png).error();
  return ok_image(RenderedImage{std::move(*path), std::move(*png)});
}

}  // namespace zelk
