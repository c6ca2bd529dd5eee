#include "avatar/png_bounds.h"

#include <array>
#include <cstddef>

#include <zlib.h>

namespace zelk {

namespace {

constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::size_t kChunkFrame = 12;  // length, type, CRC
constexpr std::size_t kHeaderData = 13;

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// One chunk of a PNG file, viewing its bytes.
struct Chunk {
  std::string_view type;
  std::string_view data;
};

// The chunk at `at`, none when it runs past the end.
std::optional<Chunk> chunk_at(std::string_view bytes, std::size_t at) {
  if (bytes.size() - at < kChunkFrame) return std::nullopt;
  const std::uint32_t length = be32(bytes, at);
  if (bytes.size() - at - kChunkFrame < length) return std::nullopt;
  return Chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)};
}

// Samples per pixel of a colour type; 0 for an unknown one.
unsigned samples_of(std::uint8_t colour_type) {
  switch (colour_type) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
  }
}

bool allowed_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default: return depth == 8 || depth == 16;
  }
}

// Saturates rather than wraps: a header may announce 2^32 - 1 by 2^32 - 1.
std::uint64_t rows_bytes(const PngHeader& h, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return 0;
  const std::uint64_t row_bits = width * samples_of(h.colour_type) * h.bit_depth;  // below 2^39
  const std::uint64_t row = 1 + (row_bits + 7) / 8;
  if (row > UINT64_MAX / height) return UINT64_MAX;
  return row * height;
}

// The bytes of `data` fed through one inflate stream, counted against
// `limit`: false once the output would pass it, or on broken data.
class BoundedInflate {
 public:
  BoundedInflate(bool raw_deflate, std::uint64_t limit) : limit_(limit) {
    ok_ = inflateInit2(&stream_, raw_deflate ? -MAX_WBITS : MAX_WBITS) == Z_OK;
  }
  ~BoundedInflate() {
    if (ok_) inflateEnd(&stream_);
  }
  BoundedInflate(const BoundedInflate&) = delete;
  BoundedInflate& operator=(const BoundedInflate&) = delete;

  // False when the stream is broken or over the limit; data after the
  // stream's end is ignored, as decoders do.
  bool feed(std::string_view data) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    while (ok_ && !ended_ && stream_.avail_in > 0) {
      stream_.next_out = scratch_.data();
      stream_.avail_out = static_cast<uInt>(scratch_.size());
      const int status = inflate(&stream_, Z_NO_FLUSH);
      produced_ += scratch_.size() - stream_.avail_out;
      if (produced_ > limit_) return fail();
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status != Z_OK && !(status == Z_BUF_ERROR && stream_.avail_in == 0)) {
        return fail();
      }
    }
    return ok_;
  }
  // True once the whole stream has come, within the limit.
  bool ended() const { return ok_ && ended_; }

 private:
  bool fail() {
    inflateEnd(&stream_);
    ok_ = false;
    return false;
  }

  z_stream stream_{};
  std::array<Bytef, 64 * 1024> scratch_{};
  const std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  bool ok_ = false;
  bool ended_ = false;
};

}  // namespace

bool has_png_signature(std::string_view bytes) { return bytes.starts_with(kSignature); }

std::optional<PngHeader> read_png_header(std::string_view bytes) {
  if (!has_png_signature(bytes)) return std::nullopt;
  std::size_t at = kSignature.size();
  PngHeader header;
  auto chunk = chunk_at(bytes, at);
  if (chunk && chunk->type == "CgBI") {
    header.raw_deflate = true;
    at += kChunkFrame + chunk->data.size();
    chunk = chunk_at(bytes, at);
  }
  if (!chunk || chunk->type != "IHDR" || chunk->data.size() != kHeaderData) return std::nullopt;
  const std::string_view d = chunk->data;
  header.width = be32(d, 0);
  header.height = be32(d, 4);
  header.bit_depth = static_cast<std::uint8_t>(d[8]);
  header.colour_type = static_cast<std::uint8_t>(d[9]);
  const auto interlace = static_cast<std::uint8_t>(d[12]);
  if (samples_of(header.colour_type) == 0 || !allowed_depth(header.colour_type, header.bit_depth) || interlace > 1) {
    return std::nullopt;
  }
  header.interlaced = interlace == 1;
  return header;
}

std::uint64_t png_inflated_bytes(const PngHeader& header) {
  if (!header.interlaced) return rows_bytes(header, header.width, header.height);
  // The seven passes of Adam7: each starts at an offset and steps by a
  // spacing, across and down.
  constexpr std::array<unsigned, 7> kColumn{0, 4, 0, 2, 0, 1, 0};
  constexpr std::array<unsigned, 7> kRow{0, 0, 4, 0, 2, 0, 1};
  constexpr std::array<unsigned, 7> kColumnStep{8, 8, 4, 4, 2, 2, 1};
  constexpr std::array<unsigned, 7> kRowStep{8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < 7; ++p) {
    const std::uint64_t width = (std::uint64_t{header.width} + kColumnStep[p] - 1 - kColumn[p]) / kColumnStep[p];
    const std::uint64_t height = (std::uint64_t{header.height} + kRowStep[p] - 1 - kRow[p]) / kRowStep[p];
    const std::uint64_t pass = rows_bytes(header, width, height);
    total = pass > UINT64_MAX - total ? UINT64_MAX : total + pass;
  }
  return total;
}

bool png_inflates_within_header(std::string_view bytes) {
  const auto header = read_png_header(bytes);
  if (!header) return false;
  BoundedInflate inflater(header->raw_deflate, png_inflated_bytes(*header));
  std::size_t at = kSignature.size();
  // Every chunk up to IEND must lie within the file: the decoder reserves
  // what an image-data chunk announces before it reads a byte of it, so a
  // last chunk that claims gigabytes past the end would cost them there.
  while (auto chunk = chunk_at(bytes, at)) {
    if (chunk->type == "IEND") return inflater.ended();
    // Only the one read with the header may say raw deflate: the decoder
    // takes a CgBI chunk anywhere before IEND as saying so.
    if (chunk->type == "CgBI" && at != kSignature.size()) return false;
    if (chunk->type == "IDAT" && !inflater.feed(chunk->data)) return false;
    at += kChunkFrame + chunk->data.size();
  }
  return false;  // a chunk runs past the end, or no IEND
}

}  // namespace zelk
