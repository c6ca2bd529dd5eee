#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "util/error.h"

namespace zelk {

// One image a renderer drew: the PNG file it wrote and the very bytes it
// wrote there, so that a sender posts them without reading the file back
// (which may be gone or changed by then). The bytes are the image's only
// copy in memory: move them on to their send and let them go with it.
struct RenderedImage {
  std::filesystem::path path;
  std::string png;
};

// A Result<RenderedImage> spelled out as the value.
inline Result<RenderedImage> ok_image(RenderedImage image) {
  return Result<RenderedImage>(boost::system::in_place_value, std::move(image));
}

}  // namespace zelk
