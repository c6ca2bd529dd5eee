#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

namespace zelk::testing {

// PNG files written byte by byte, so that a test can say anything in their
// headers and data.

inline std::string be32(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A zlib stream of `size` zero bytes.
inline std::string zlib_of_zeros(std::size_t size) {
  const std::string raw(size, '\0');
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 9);
  packed.resize(packed_size);
  return packed;
}

// A zlib stream of `mebibytes` MiB of zeros: one mebibyte deflated once and
// its blocks repeated, so that a gigabyte's stream (a megabyte) is built in
// no time.
inline std::string zlib_of_zero_mebibytes(std::size_t mebibytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string zeros(kMiB, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_RLE);  // raw deflate: the wrapper is written here
  std::string block(deflateBound(&z, kMiB) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);  // byte-aligned, no reference before its start: repeatable
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);

  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
  uLong check = adler32(0, nullptr, 0);
  std::string stream("\x78\x01", 2);
  for (std::size_t i = 0; i < mebibytes; ++i) {
    stream += block;
    check = adler32_combine(check, one, kMiB);
  }
  stream += std::string("\x03\x00", 2);  // an empty final block
  return stream + be32(static_cast<std::uint32_t>(check));
}

// The signature and IHDR chunk of a PNG: a file that announces its size
// and holds no image data.
inline std::string png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                              std::uint8_t colour_type = 0, std::uint8_t interlace = 0) {
  const std::string fields{static_cast<char>(depth), static_cast<char>(colour_type), '\0', '\0',
                           static_cast<char>(interlace)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be32(width) + be32(height) + fields);
}

// A PNG of an 8-bit grey image of width x height whose image data is
// `zlib` (one IDAT chunk).
inline std::string grey_png(std::uint32_t width, std::uint32_t height, const std::string& zlib) {
  return png_header(width, height) + png_chunk("IDAT", zlib) + png_chunk("IEND", "");
}

// A grey PNG of only zeros, which compresses to almost nothing at any size.
inline std::string blank_grey_png(std::uint32_t width, std::uint32_t height) {
  return grey_png(width, height, zlib_of_zeros(static_cast<std::size_t>(width + 1) * height));
}

// 73 bytes: a 4 x 3 grey PNG whose whole image data comes in one chunk,
// followed by the start of an image-data chunk that claims almost 2 GiB,
// where the file ends. A decoder that trusts the length reserves it.
inline std::string png_with_cut_last_chunk() {
  std::string bytes = png_header(4, 3) + png_chunk("IDAT", zlib_of_zeros(15)) + be32(0x7FFFFFF0) + "IDAT";
  bytes.resize(73, '\0');
  return bytes;
}

// A PNG whose header announces width x height, without any image data.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height) { return png_header(width, height); }

}  // namespace zelk::testing
