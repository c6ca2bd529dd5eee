#include "result_image/canvas.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "result_image/png_probe.h"

namespace zelk {
namespace {

// Rows of RGBA that differ from one another and do not compress away.
std::vector<std::uint8_t> noisy_rows(std::uint32_t width, std::uint32_t rows, std::uint32_t seed) {
  std::vector<std::uint8_t> out(std::size_t{width} * rows * 4);
  std::uint32_t state = seed;
  for (auto& byte : out) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

// Whether the zlib stream of `png`'s image data inflates to `size` bytes
// with its checksum right (the image decoder does not check it).
bool inflates_whole(const std::string& png, std::size_t size) {
  std::string stream;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i])); };
    const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    if (png.compare(at + 4, 4, "IDAT") == 0) stream.append(png, at + 8, length);
    at += 12 + length;
  }
  std::vector<unsigned char> out(size + 1);
  uLongf out_size = static_cast<uLongf>(out.size());
  const int rc = uncompress(out.data(), &out_size, reinterpret_cast<const Bytef*>(stream.data()),
                            static_cast<uLong>(stream.size()));
  return rc == Z_OK && out_size == size;
}

// A run of rows added many times over decodes to the very pixels of adding
// each row one by one, between rows of its own before and after: the
// repeated compressed bytes refer to nothing outside themselves, and the
// checksum covers every row.
TEST(PngEncoderTest, RepeatedRowsDecodeAsTheRowsAddedOneByOne) {
  struct Case {
    std::uint32_t width;
    std::uint32_t count;
    std::uint32_t times;
  };
  const Case cases[] = {{5, 3, 0}, {5, 3, 1}, {5, 3, 2}, {5, 3, 3}, {5, 3, 7}, {7, 1, 9},
                        // compressed pieces larger than the encoder takes from zlib at once
                        {4000, 6, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " wide, " << c.count << " rows " << c.times << " times");
    const std::size_t row_bytes = std::size_t{c.width} * 4;
    const auto before = noisy_rows(c.width, 1, 1);
    const auto repeated = noisy_rows(c.width, c.count, 2);
    const auto after = noisy_rows(c.width, 1, 3);

    auto encoder = PngEncoder::create(c.width, 2 + c.count * c.times, 4);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE(encoder->add_row(before.data()));
    ASSERT_TRUE(encoder->add_repeated_rows(repeated.data(), c.count, c.times));
    ASSERT_TRUE(encoder->add_row(after.data()));
    auto png = encoder->finish();
    ASSERT_TRUE(png) << png.error().full();

    std::vector<std::uint8_t> expected = before;
    for (std::uint32_t t = 0; t < c.times; ++t) expected.insert(expected.end(), repeated.begin(), repeated.end());
    expected.insert(expected.end(), after.begin(), after.end());
    auto decoded = testing::decode_png_bytes(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(static_cast<std::size_t>(decoded->height) * row_bytes, expected.size());
    EXPECT_TRUE(decoded->rgba == expected);
    EXPECT_TRUE(inflates_whole(*png, (2 + std::size_t{c.count} * c.times) * (row_bytes + 1)));
  }
}

TEST(PngEncoderTest, RepeatedRowsBeyondTheHeightAreRefused) {
  const auto rows = noisy_rows(4, 2, 5);
  auto encoder = PngEncoder::create(4, 5, 4);
  ASSERT_TRUE(encoder);
  auto added = encoder->add_repeated_rows(rows.data(), 2, 3);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().full(), "PNG 编码失败: 行数超出");
  ASSERT_TRUE(encoder->add_repeated_rows(rows.data(), 2, 2));
  EXPECT_FALSE(encoder->finish());  // a row short
  ASSERT_TRUE(encoder->add_row(rows.data()));
  EXPECT_TRUE(encoder->finish());
}

}  // namespace
}  // namespace zelk
