#include "avatar/png_bounds.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/png_files.h"

namespace zelk {
namespace {

using testing::blank_grey_png;
using testing::grey_png;
using testing::png_chunk;
using testing::png_header;
using testing::png_with_cut_last_chunk;
using testing::zlib_of_zero_mebibytes;
using testing::zlib_of_zeros;

TEST(PngBounds, TheHeaderSaysHowMuchTheDataInflatesTo) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t inflated;
  };
  const Case cases[] = {
      {"grey 1 x 1", png_header(1, 1), 2},
      {"RGBA of 16 bits, 3 x 2", png_header(3, 2, 16, 6), (1 + 3 * 8) * 2},
      {"palette of 1 bit, 10 x 1", png_header(10, 1, 1, 3), 1 + 2},
      {"grey 8 x 8", png_header(8, 8), 9 * 8},
      // Adam7's seven passes: 1x1, 1x1, 2x1, 2x2, 4x2, 4x4, 8x4 pixels.
      {"grey 8 x 8 interlaced", png_header(8, 8, 8, 0, 1), 2 + 2 + 3 + 6 + 10 + 20 + 36},
      {"grey 1 x 1 interlaced", png_header(1, 1, 8, 0, 1), 2},
      {"the largest announced saturates", png_header(0xFFFFFFFF, 0xFFFFFFFF, 16, 6), UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_png_header(c.bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(png_inflated_bytes(*header), c.inflated);
  }

  const auto huge = read_png_header(png_header(100000, 100000));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->width, 100000u);
  EXPECT_EQ(huge->height, 100000u);
  for (const std::string& bad : {png_header(1, 1, 8, 0, 2), png_header(1, 1).substr(0, 30), std::string("GIF89a")}) {
    EXPECT_FALSE(read_png_header(bad));
  }
}

// PNG allows grey at 1, 2, 4, 8 and 16 bits, a palette at 1 to 8, and RGB,
// grey and alpha, and RGBA at 8 and 16 only; every other pair is refused
// (the decoder would read some of them, with no size to bound them by).
TEST(PngBounds, OnlyTheColourTypesAndDepthsPngAllowsRead) {
  const std::set<std::pair<int, int>> allowed{{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  for (int colour = 0; colour <= 8; ++colour) {
    for (const int depth : {0, 1, 2, 3, 4, 5, 8, 12, 16, 32}) {
      SCOPED_TRACE(::testing::Message() << "colour type " << colour << ", depth " << depth);
      const auto header = read_png_header(png_header(1, 1, static_cast<std::uint8_t>(depth),
                                                     static_cast<std::uint8_t>(colour)));
      EXPECT_EQ(header.has_value(), allowed.contains({colour, depth}));
    }
  }
}

TEST(PngBounds, DataMayInflateToWhatTheHeaderAllowsAndNoMore) {
  const std::string whole = zlib_of_zeros(15);  // 4 x 3 grey: three rows of a filter byte and 4 pixels
  const std::string raw = whole.substr(2, whole.size() - 6);  // without the zlib header and check
  const std::string end = png_chunk("IEND", "");
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string cgbi("\x50\x00\x20\x06", 4);
  struct Case {
    const char* name;
    std::string bytes;
    bool within;
  };
  const Case cases[] = {
      {"exactly the header's size", grey_png(4, 3, whole), true},
      {"less than it", grey_png(4, 3, zlib_of_zeros(14)), true},
      {"one byte more", grey_png(4, 3, zlib_of_zeros(16)), false},
      {"a gigabyte behind a 1 x 1 header", grey_png(1, 1, zlib_of_zero_mebibytes(1024)), false},
      {"split over two chunks", png_header(4, 3) + png_chunk("IDAT", whole.substr(0, 5)) +
                                    png_chunk("IDAT", whole.substr(5)) + end, true},
      {"data after IEND is not read", png_header(4, 3) + end + png_chunk("IDAT", whole), false},
      {"a stream cut short", grey_png(4, 3, whole.substr(0, whole.size() - 3)), false},
      {"no data", png_header(4, 3) + end, false},
      {"broken data", grey_png(4, 3, "\x78\x01garbage"), false},
      {"no header", "\x89PNG\r\n\x1a\n" + png_chunk("IDAT", whole) + end, false},
      {"raw deflate after a leading CgBI", signature + png_chunk("CgBI", cgbi) + png_header(4, 3).substr(8) +
                                               png_chunk("IDAT", raw) + end, true},
      {"zlib data after a leading CgBI", signature + png_chunk("CgBI", cgbi) + png_header(4, 3).substr(8) +
                                             png_chunk("IDAT", whole) + end, false},
      // The decoder would take the data for raw deflate: checked as zlib, it
      // could be made to read as a small stream there and a bomb here.
      {"a CgBI after the header", png_header(4, 3) + png_chunk("CgBI", cgbi) + png_chunk("IDAT", whole) + end,
       false},
      {"a larger image", blank_grey_png(400, 300), true},
      // The whole stream came, but the decoder would reserve what the last
      // chunk claims before it finds the file's end.
      {"a last chunk that claims more than the file holds", png_with_cut_last_chunk(), false},
      {"no IEND", png_header(4, 3) + png_chunk("IDAT", whole), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(png_inflates_within_header(c.bytes), c.within);
  }
}

}  // namespace
}  // namespace zelk
