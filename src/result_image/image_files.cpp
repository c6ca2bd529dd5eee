#include "result_image/image_files.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "result_image/canvas.h"
#include "util/private_files.h"
#include "util/text.h"

namespace zelk {

namespace fs = std::filesystem;

std::optional<fs::path> program_base_dir() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata != nullptr && is_valid_utf8(appdata) && !is_blank(appdata)) {
    return fs::path(appdata) / "vond_assistant";
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

fs::path program_base_dir_or_cwd() {
  if (auto base = program_base_dir()) return *base;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return ".";
  return cwd;
}

namespace {

// The last nanosecond stamp handed out, so that two images named in one
// nanosecond still get two names.
std::atomic<std::int64_t> last_stamp_ns{0};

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

Result<fs::path> round_image_path(std::string_view kind) {
  const fs::path folder = program_base_dir_or_cwd() / "data" / "round-images";
  if (auto made = make_private_folder(folder); !made) return std::move(made).error();
  const std::int64_t stamp = unique_stamp_ns();
  std::int64_t seconds = stamp / 1'000'000'000;
  std::int64_t nanos = stamp % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char when[32] = "";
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
