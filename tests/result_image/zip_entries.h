/*
 * Reads a zip archive held in a string into a map from entry name to content. It scans backward
 * for the end-of-central-directory record, walks the central directory entries it lists, finds
 * each entry's data through its local header, and then either copies the data or raw-inflates it
 * with zlib. Every field is read little-endian. A read past the end, an unknown method or a failed
 * inflate throws std::runtime_error.
 */
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include <zlib.h>

namespace zelk::testing {

// The entries of a zip archive (an xlsx workbook), name to content, read
// from its central directory; stored and deflated entries only.
inline std::map<std::string, std::string> zip_entries(const std::string& zip) {
  // Each read is bounds-checked. u32 is built from two u16 reads, so it throws on truncation too.
  const auto u16 = [&](std::size_t at) {
    if (at + 2 > zip.size()) throw std::runtime_error("zip: truncated");
    return static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::size_t end = std::string::npos;
  // The end record is at least 22 bytes, so the scan starts 22 bytes before the end. Breaking at 0
  // keeps the unsigned index from wrapping; an archive shorter than 22 bytes makes u32 throw
  // "truncated".
  for (std::size_t at = zip.size() >= 22 ? zip.size() - 22 : 0;; --at) {
    if (u32(at) == 0x06054b50) {
      end = at;
      break;
    }
    if (at == 0) break;
  }
  if (end == std::string::npos) throw std::runtime_error("zip: no end record");
  // The end record holds the entry count at offset 10 and the central directory's start at offset
  // 16.
  const std::uint32_t count = u16(end + 10);
  std::size_t entry = u32(end + 16);
  std::map<std::string, std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (u32(entry) != 0x02014b50) throw std::runtime_error("zip: bad directory entry");
    // Central-directory offsets: method at 10, compressed size at 20, uncompressed size at 24,
    // name, extra and comment lengths at 28, 30 and 32, local header offset at 42, and the name at
    // 46.
    const std::uint32_t method = u16(entry + 10);
    const std::uint32_t packed = u32(entry + 20);
    const std::uint32_t size = u32(entry + 24);
    const std::uint32_t name_len = u16(entry + 28);
    const std::uint32_t extra_len = u16(entry + 30);
    const std::uint32_t comment_len = u16(entry + 32);
    const std::size_t local = u32(entry + 42);
    const std::string name = zip.substr(entry + 46, name_len);
    // Data begins after the 30-byte local header plus that header's own name and extra lengths,
    // which can differ from the central copy.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    const std::string raw = zip.substr(data, packed);
    std::string content;
    if (method == 0) {
      content = raw;
    } else if (method == 8) {
      // The output buffer is sized from the recorded uncompressed size. A window of -15 selects
      // raw deflate with no zlib header, as zip stores it.
      content.resize(size);
      z_stream z{};
      if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("zip: inflate init");
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
      z.avail_in = static_cast<uInt>(raw.size());
      z.next_out = reinterpret_cast<Bytef*>(content.data());
      z.avail_out = static_cast<uInt>(content.size());
      const int rc = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      // A single Z_FINISH call must reach the end of the stream; anything else, such as too small
      // a buffer, throws.
      if (rc != Z_STREAM_END) throw std::runtime_error("zip: inflate " + name);
    } else {
      throw std::runtime_error("zip: method " + std::to_string(method));
    }
    out[name] = content;
    // The next entry follows the 46 fixed bytes and this entry's three variable-length fields.
    entry += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

}  // namespace zelk::testing
