#pragma once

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

// The last step of every renderer: saves `canvas` under a new name of
// `kind` (round_image_path) and returns the path with the bytes written
// there; the folder's error unchanged, the saving error as save_png gives it.
[[nodiscard]] Result<RenderedImage> save_image(const Canvas& canvas, std::string_view kind);

}  // namespace zelk
