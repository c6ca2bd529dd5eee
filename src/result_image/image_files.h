#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "result_image/rendered_image.h"
#include "util/error.h"

namespace zelk {

class Canvas;

// A Result<path> cannot take a bare path implicitly (an Error can be made of
// its text too); this says it is the value.
inline Result<std::filesystem::path> ok_path(std::filesystem::path path) {
  return Result<std::filesystem::path>(boost::system::in_place_value, std::move(path));
}

// The folder that holds the program's "data" folder, the same one the store
// uses: "vond_assistant" in APPDATA when that is set and not blank (tests
// point it at a temporary folder), else the folder of the running
// executable; none when neither is known (callers fall back as their rules
// say).
std::optional<std::filesystem::path> program_base_dir();

// The base folder with the fallbacks of the images and the workbook: the
// current working folder when the program's folder is unknown, else ".".
std::filesystem::path program_base_dir_or_cwd();

// The path of the PNG file to write for an image of `kind` ("roundbill",
// "bill", "betlist", "trend", "dice_trend"): "{kind}_{%Y%m%d_%H%M%S}_{ns}.png"
// with the local time and the nanoseconds of its second in nine digits, in
// data/round-images, which is created when missing (a failure is the
// system's error alone). Names are never repeated within the process, even
// for two images of one nanosecond.
[[nodiscard]] Result<std::filesystem::path> round_image_path(std::string_view kind);

// The folder of every rendered image: data/round-images in the program's
// base folder (program_base_dir_or_cwd). Creates nothing.
std::filesystem::path round_image_folder();

// How long a rendered image is kept after it was last written. No file is
// read back once its send has begun: every sender posts the bytes the
// renderer handed over (RenderedImage), the page's previews are data
// addresses, and bills are drawn afresh from the store. A send whose turn
// is kept back (a chat client that hangs) carries those bytes with it. So a
// file is only the operator's copy to look at; two days of them stay.
inline constexpr std::chrono::hours kRoundImageKeep{48};
// The most images one pass removes, and ten times as many the most folder
// entries it looks at: a pass stays short however many files piled up, and
// the next passes take the rest.
inline constexpr std::size_t kRoundImagePruneBatch = 2000;

// Whether `name` is a file name round_image_path gives: one of the five
// kinds, "_", eight digits, "_", six digits, "_", nine digits, ".png".
bool is_round_image_name(std::string_view name);

// What one pass of prune_round_images did.
struct RoundImagePrune {
  std::size_t removed = 0;
  bool more = false;  // it stopped at a bound: another pass may find more to remove
};

// One pass over `folder`: removes the regular files of round-image names
// (is_round_image_name; anything else, links and folders are never touched)
// last written more than kRoundImageKeep before `now`, within the bounds of
// kRoundImagePruneBatch. A missing folder has nothing to remove; a folder
// that cannot be read fails with "读取 {folder}" over the system's reason.
// A file that cannot be removed is left for the next pass. Blocking: run it
// on the pool of blocking threads.
[[nodiscard]] Result<RoundImagePrune> prune_round_images(const std::filesystem::path& folder,
                                                         std::chrono::system_clock::time_point now);

// The last step of every renderer: saves `canvas` under a new name of
// `kind` (round_image_path) and returns the path with the bytes written
// there; the folder's error unchanged, the saving error as save_png gives it.
[[nodiscard]] Result<RenderedImage> save_image(const Canvas& canvas, std::string_view kind);

}  // namespace zelk
