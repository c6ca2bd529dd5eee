#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk {

// What a PNG file's header (its IHDR chunk) says about the image.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t colour_type = 0;
  bool interlaced = false;
  // A file in the variant whose image data is raw deflate, without the zlib
  // wrapper (its CgBI chunk comes before the header).
  bool raw_deflate = false;
};

// Whether `bytes` begin with the eight bytes of the PNG signature: what
// makes the decoder read them as a PNG, whatever follows.
bool has_png_signature(std::string_view bytes);

// The header of `bytes` when they begin with the PNG signature and a well
// formed IHDR chunk (a known colour type and a bit depth PNG allows for it);
// read from those bytes alone, whatever size they announce.
std::optional<PngHeader> read_png_header(std::string_view bytes);

// The bytes the image data inflates to for an image of that header: each
// row's filter byte and pixels, per pass when interlaced.
std::uint64_t png_inflated_bytes(const PngHeader& header);

// Whether the image data of `bytes` (the IDAT chunks before IEND, joined)
// is one whole zlib stream that inflates to no more than its header allows.
// Inflation stops as soon as it would pass that, and the output is counted,
// never kept: a few megabytes of zeros that would inflate to gigabytes cost
// a few kilobytes here. False too when there is no header, the data is
// broken, cut short or missing, a chunk before IEND claims more bytes than
// the file holds after it (the decoder would reserve them unread), there is
// no IEND, or a CgBI chunk comes after the header (the decoder would then
// read the data as raw deflate, not as checked here).
bool png_inflates_within_header(std::string_view bytes);

}  // namespace zelk
