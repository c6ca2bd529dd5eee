/*
 * Helpers that let tests read back the PNG files a renderer wrote and compare their pixels with
 * palette colours. A file is read as raw bytes and decoded by stb_image into an 8-bit RGBA buffer,
 * whatever the stored channel count. Png::at indexes that buffer row by row at 4 bytes per pixel.
 * count_not counts pixels that differ from a background colour inside a rectangle.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "result_image/canvas.h"

namespace zelk::testing {

// A decoded PNG file, for checking what a renderer drew.
struct Png {
  int width = 0;
  int height = 0;
  // The decoded buffer always has 4 channels because the decode call requests 4. This field keeps
  // the count stb reports for the file itself.
  int file_channels = 0;  // as stored in the file
  std::vector<std::uint8_t> rgba;

  // Alpha is ignored and the coordinates are not checked against the image size.
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return Rgb{rgba[i], rgba[i + 1], rgba[i + 2]};
  }
  // Pixels of the rectangle whose colour is not `background`.
  int count_not(Rgb background, int x0, int y0, int x1, int y1) const {
    int n = 0;
    // The rectangle is half-open, [x0, x1) × [y0, y1), and it is cut off at the image's right and
    // bottom edges.
    for (int y = y0; y < y1 && y < height; ++y) {
      for (int x = x0; x < x1 && x < width; ++x) n += at(x, y) == background ? 0 : 1;
    }
    return n;
  }
};

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::optional<Png> decode_png_bytes(const std::string& bytes) {
  Png png;
  stbi_uc* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &png.width,
                            &png.height, &png.file_channels, 4);
  // A failed decode gives nullopt, which callers turn into an empty Png with value_or.
  if (pixels == nullptr) return std::nullopt;
  // The pixels are copied out before stb's buffer is freed, so the Png owns its own data.
  png.rgba.assign(pixels, pixels + static_cast<std::size_t>(png.width) * png.height * 4);
  stbi_image_free(pixels);
  return png;
}

// If the file cannot be opened, read_bytes returns an empty string, and the result then depends on
// decoding empty input.
inline std::optional<Png> decode_png(const std::filesystem::path& path) { return decode_png_bytes(read_bytes(path)); }

}  // namespace zelk::testing
