#include "result_image/canvas.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include <cairo.h>
#include <fmt/format.h>
#include <zlib.h>

#include "util/private_files.h"
#include "util/text.h"
#include "result_image/font.h"

namespace zelk {

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  ~Impl() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
  void set_colour(Rgb c) const { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }
};

namespace {

constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max();

Error canvas_error(std::uint32_t width, std::uint32_t height, std::string_view reason) {
  return Error(fmt::format("画布 {}x{} 无法分配: {}", width, height, reason));
}

}  // namespace

Canvas::Canvas(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

Result<Canvas> Canvas::create(std::uint32_t width, std::uint32_t height, Rgb background) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return canvas_error(width, height, "尺寸无效");
  }
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (const auto status = cairo_surface_status(impl->surface); status != CAIRO_STATUS_SUCCESS) {
    return canvas_error(width, height, cairo_status_to_string(status));
  }
  impl->cr = cairo_create(impl->surface);
  if (const auto status = cairo_status(impl->cr); status != CAIRO_STATUS_SUCCESS) {
    return canvas_error(width, height, cairo_status_to_string(status));
  }
  // Unhinted grey anti-aliasing keeps glyph shapes and widths as the font
  // draws them at every size.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(impl->cr, options);
  cairo_font_options_destroy(options);
  impl->set_colour(background);
  cairo_paint(impl->cr);
  return Canvas(std::move(impl));
}

std::uint32_t Canvas::width() const { return impl_->width; }
std::uint32_t Canvas::height() const { return impl_->height; }

void Canvas::fill_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb colour) {
  if (w <= 0 || h <= 0) return;
  impl_->set_colour(colour);
  cairo_rectangle(impl_->cr, static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
                  static_cast<double>(h));
  cairo_fill(impl_->cr);
}

void Canvas::fill_disc(double cx, double cy, double radius, Rgb colour) {
  if (!(radius > 0)) return;
  impl_->set_colour(colour);
  cairo_new_path(impl_->cr);
  cairo_arc(impl_->cr, cx, cy, radius, 0, 2 * 3.14159265358979323846);
  cairo_fill(impl_->cr);
}

void Canvas::draw_text(const Font& font, double x, double y, double size, std::string_view text, Rgb colour) {
  if (text.empty()) return;
  const std::string shown = valid_utf8(text);
  impl_->set_colour(colour);
  cairo_set_font_face(impl_->cr, font.cairo_face());
  cairo_set_font_size(impl_->cr, font.em_size(size));
  cairo_move_to(impl_->cr, x, y + font.ascent(size));
  cairo_show_text(impl_->cr, shown.c_str());
  cairo_new_path(impl_->cr);
}

Result<Canvas> Canvas::scaled(std::uint32_t width, std::uint32_t height) const {
  auto target = Canvas::create(width, height, palette::kWhite);
  if (!target) return target;
  if (auto drawn = draw_scaled(*this, *target, static_cast<double>(width) / impl_->width,
                               static_cast<double>(height) / impl_->height, 0);
      !drawn) {
    return std::move(drawn).error();
  }
  return target;
}

Result<void> Canvas::paint_scaled(const Canvas& source, double scale, double top) {
  return draw_scaled(source, *this, scale, scale, top);
}

Result<void> Canvas::draw_scaled(const Canvas& source, Canvas& target, double sx, double sy, double top) {
  cairo_surface_flush(source.impl_->surface);
  cairo_t* cr = target.impl_->cr;
  cairo_save(cr);
  cairo_translate(cr, 0, top);
  cairo_scale(cr, sx, sy);
  cairo_set_source_surface(cr, source.impl_->surface, 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  if (const auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    return Error(fmt::format("缩放画布失败: {}", cairo_status_to_string(status)));
  }
  return {};
}

Result<void> Canvas::status() const {
  if (const auto status = cairo_status(impl_->cr); status != CAIRO_STATUS_SUCCESS) {
    return Error(fmt::format("绘制失败: {}", cairo_status_to_string(status)));
  }
  return {};
}

namespace {

// One row of native-endian premultiplied ARGB as RGBA. Every colour drawn is
// opaque, but the premultiplication is undone anyway for anything that is not.
void argb_row_to_rgba(const std::uint32_t* src, std::uint32_t width, std::uint8_t* dst) {
  bool opaque = true;
  for (std::uint32_t col = 0; col < width; ++col) opaque &= (src[col] >> 24) == 0xFF;
  if (opaque) {  // the usual case, in a loop the compiler can vectorise
    for (std::uint32_t col = 0; col < width; ++col) {
      const std::uint32_t p = src[col];
      dst[4 * col] = static_cast<std::uint8_t>(p >> 16);
      dst[4 * col + 1] = static_cast<std::uint8_t>(p >> 8);
      dst[4 * col + 2] = static_cast<std::uint8_t>(p);
      dst[4 * col + 3] = 0xFF;
    }
    return;
  }
  for (std::uint32_t col = 0; col < width; ++col, dst += 4) {
    const std::uint32_t p = src[col];
    const unsigned a = p >> 24;
    unsigned r = (p >> 16) & 0xFF;
    unsigned g = (p >> 8) & 0xFF;
    unsigned b = p & 0xFF;
    if (a != 0 && a != 255) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    dst[0] = static_cast<std::uint8_t>(r);
    dst[1] = static_cast<std::uint8_t>(g);
    dst[2] = static_cast<std::uint8_t>(b);
    dst[3] = static_cast<std::uint8_t>(a);
  }
}

}  // namespace

std::vector<std::uint8_t> Canvas::rgba() const {
  cairo_surface_flush(impl_->surface);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  const std::size_t row_bytes = static_cast<std::size_t>(impl_->width) * 4;
  std::vector<std::uint8_t> out(row_bytes * impl_->height);
  for (std::uint32_t row = 0; row < impl_->height; ++row) {
    argb_row_to_rgba(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride),
                     impl_->width, out.data() + row_bytes * row);
  }
  return out;
}

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// Fast deflate: the images are flat colours and text, which the filters
// already make cheap to compress; stronger levels cost far more time than
// they save bytes.
constexpr int kPngCompression = 3;

// The PNG colour type of 1 to 4 channels: grey, grey and alpha, RGB, RGBA.
constexpr unsigned char kColourTypes[] = {0, 4, 2, 6};

// Compressed bytes are taken from zlib in pieces of this size.
constexpr std::size_t kDeflateChunk = 64 * 1024;

// How much a filtered row is expected to cost: the sum of its bytes read as
// signed values, the usual heuristic for choosing a filter.
std::uint64_t row_cost(const std::uint8_t* row, std::size_t n) {
  // Summed in blocks small enough for 32 bits, which the compiler vectorises.
  constexpr std::size_t kBlock = std::size_t{1} << 24;
  std::uint64_t cost = 0;
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    std::uint32_t block = 0;
    for (std::size_t i = start; i < end; ++i) {
      block += static_cast<std::uint32_t>(std::abs(static_cast<std::int32_t>(static_cast<std::int8_t>(row[i]))));
    }
    cost += block;
  }
  return cost;
}

}  // namespace

struct PngEncoder::Impl {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::size_t stride = 0;
  std::uint32_t rows_added = 0;
  std::vector<std::uint8_t> above;     // the previous row as given
  std::vector<std::uint8_t> filtered;  // the row being compressed: filter byte, then the row
  std::vector<std::uint8_t> up;        // the row minus the one above
  std::vector<std::uint8_t> rgba;      // a canvas row being converted
  std::string packed;                  // the zlib stream so far: header, then deflate's bytes
  // The checksum of every byte given to deflate. The encoder writes the zlib
  // header and checksum itself, so that bytes compressed once can be
  // repeated in the stream with their checksum combined.
  uLong adler = adler32(0, nullptr, 0);
  z_stream zs{};
  bool zs_open = false;

  ~Impl() {
    if (zs_open) deflateEnd(&zs);
  }

  // Feeds `n` bytes at `data` to the stream; `flush` Z_FULL_FLUSH makes the
  // bytes so far decodable without what follows and what follows without
  // them, Z_FINISH ends the stream.
  Result<void> deflate_bytes(const std::uint8_t* data, std::size_t n, int flush) {
    if (n != 0) adler = adler32_z(adler, data, n);
    zs.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const-correct; it does not write
    zs.avail_in = static_cast<uInt>(n);
    for (;;) {
      const std::size_t had = packed.size();
      packed.resize(had + kDeflateChunk);
      zs.next_out = reinterpret_cast<Bytef*>(packed.data() + had);
      zs.avail_out = static_cast<uInt>(kDeflateChunk);
      const int rc = deflate(&zs, flush);
      packed.resize(had + kDeflateChunk - zs.avail_out);
      if (rc == Z_STREAM_END) return {};
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Error("PNG 编码失败");
      if (flush != Z_FINISH && zs.avail_in == 0 && zs.avail_out != 0) return {};
    }
  }
};

namespace {

// The two bytes zlib opens its stream with at `level`, for a 32 KB window.
void put_zlib_header(std::string& out, int level) {
  const unsigned level_flags = level < 2 ? 0 : (level < 6 ? 1 : (level == 6 ? 2 : 3));
  unsigned header = (0x78u << 8) | (level_flags << 6);
  header += 31 - header % 31;
  out += static_cast<char>(header >> 8);
  out += static_cast<char>(header & 0xFF);
}

}  // namespace

PngEncoder::PngEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;
PngEncoder::~PngEncoder() = default;

Result<PngEncoder> PngEncoder::create(std::uint32_t width, std::uint32_t height, int channels) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || channels < 1 || channels > 4) {
    return Error("PNG 编码失败: 尺寸无效");
  }
  auto impl = std::make_unique<Impl>();
  impl->width = width;
  impl->height = height;
  impl->channels = channels;
  impl->stride = std::size_t{width} * static_cast<std::size_t>(channels);
  impl->above.resize(impl->stride);
  impl->filtered.resize(impl->stride + 1);
  impl->up.resize(impl->stride);
  // Raw deflate with zlib's defaults (window of 32 KB, memory level 8).
  if (deflateInit2(&impl->zs, kPngCompression, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error("PNG 编码失败");
  }
  impl->zs_open = true;
  put_zlib_header(impl->packed, kPngCompression);
  return PngEncoder(std::move(impl));
}

Result<void> PngEncoder::add_row(const std::uint8_t* row) {
  Impl& e = *impl_;
  if (e.rows_added >= e.height) return Error("PNG 编码失败: 行数超出");
  // Each row filtered with "none" or "up" (the row above subtracted),
  // whichever looks cheaper: tables and charts repeat mostly from row to row.
  std::uint8_t* out = e.filtered.data();
  out[0] = 0;
  if (e.rows_added == 0) {
    std::memcpy(out + 1, row, e.stride);
  } else if (std::memcmp(row, e.above.data(), e.stride) == 0) {
    out[0] = 2;  // the row above again: "up" gives nothing but zeros
    std::memset(out + 1, 0, e.stride);
  } else {
    // Through plain pointers: stores through a byte pointer may alias the
    // vectors' own members, which kept the loop from being vectorised.
    std::uint8_t* const up = e.up.data();
    const std::uint8_t* const above = e.above.data();
    const std::size_t n = e.stride;
    for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    const std::uint64_t up_cost = row_cost(e.up.data(), e.stride);
    if (up_cost == 0 || up_cost < row_cost(row, e.stride)) {
      out[0] = 2;
      std::memcpy(out + 1, e.up.data(), e.stride);
    } else {
      std::memcpy(out + 1, row, e.stride);
    }
  }
  std::memcpy(e.above.data(), row, e.stride);
  ++e.rows_added;
  return e.deflate_bytes(e.filtered.data(), e.filtered.size(), Z_NO_FLUSH);
}

Result<void> PngEncoder::add_rows(const Canvas& canvas) {
  Impl& e = *impl_;
  if (e.channels != 4 || canvas.width() != e.width) return Error("PNG 编码失败: 尺寸无效");
  if (auto drawn = canvas.status(); !drawn) return drawn;
  cairo_surface_t* surface = canvas.impl_->surface;
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  e.rgba.resize(e.stride);
  for (std::uint32_t row = 0; row < canvas.height(); ++row) {
    argb_row_to_rgba(reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride), e.width,
                     e.rgba.data());
    if (auto added = add_row(e.rgba.data()); !added) return added;
  }
  return {};
}

Result<void> PngEncoder::add_repeated_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t times) {
  Impl& e = *impl_;
  if (std::uint64_t{count} * times > e.height - e.rows_added) return Error("PNG 编码失败: 行数超出");
  const auto add_all = [&]() -> Result<void> {
    for (std::uint32_t row = 0; row < count; ++row) {
      if (auto added = add_row(rows + e.stride * row); !added) return added;
    }
    return {};
  };
  // The first time, the first row is filtered against the row before it;
  // from the second time on, against the last of these rows, so that every
  // later time filters to the bytes of the second.
  if (times == 0 || count == 0) return {};
  if (auto added = add_all(); !added) return added;
  if (times == 1) return {};
  // Between two full flushes the second time is compressed with no byte
  // outside it to refer to, and nothing after it refers into it: its
  // compressed bytes decode the same wherever they stand.
  if (auto flushed = e.deflate_bytes(nullptr, 0, Z_FULL_FLUSH); !flushed) return flushed;
  const std::size_t start = e.packed.size();
  const uLong before = e.adler;
  e.adler = adler32(0, nullptr, 0);
  if (auto added = add_all(); !added) return added;
  if (auto flushed = e.deflate_bytes(nullptr, 0, Z_FULL_FLUSH); !flushed) return flushed;
  const uLong once = e.adler;
  const auto once_size = static_cast<z_off_t>(std::uint64_t{count} * (e.stride + 1));
  e.adler = adler32_combine(before, once, once_size);
  const std::size_t length = e.packed.size() - start;
  e.packed.reserve(e.packed.size() + length * (times - 2));
  for (std::uint32_t time = 2; time < times; ++time) {
    e.packed.append(e.packed, start, length);
    e.adler = adler32_combine(e.adler, once, once_size);
  }
  e.rows_added += count * (times - 2);
  return {};
}

Result<std::string> PngEncoder::finish() {
  Impl& e = *impl_;
  if (e.rows_added != e.height) return Error("PNG 编码失败: 行数不足");
  if (auto done = e.deflate_bytes(nullptr, 0, Z_FINISH); !done) return std::move(done).error();
  put_be32(e.packed, static_cast<std::uint32_t>(e.adler));
  std::string header;
  put_be32(header, e.width);
  put_be32(header, e.height);
  header += static_cast<char>(8);  // bits per channel
  header += static_cast<char>(kColourTypes[e.channels - 1]);
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", e.packed);
  put_chunk(png, "IEND", "");
  e.packed = std::string();
  return ok_text(std::move(png));
}

Result<std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels) {
  auto encoder = PngEncoder::create(width, height, channels);
  if (!encoder) return std::move(encoder).error();
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (auto added = encoder->add_row(pixels + stride * y); !added) return std::move(added).error();
  }
  return encoder->finish();
}

Result<void> write_file(const std::filesystem::path& path, const std::string& bytes) {
  return write_private_file(path, bytes);
}

Result<std::string> save_png(const Canvas& canvas, const std::filesystem::path& path) {
  const auto failed = [&](Error cause) { return Error(fmt::format("save {}", path.string()), std::move(cause)); };
  if (auto drawn = canvas.status(); !drawn) return failed(std::move(drawn).error());
  // Row by row: no RGBA copy and no filtered copy of the whole canvas.
  auto encoder = PngEncoder::create(canvas.width(), canvas.height(), 4);
  if (!encoder) return failed(std::move(encoder).error());
  if (auto added = encoder->add_rows(canvas); !added) return failed(std::move(added).error());
  auto png = encoder->finish();
  if (!png) return failed(std::move(png).error());
  if (auto written = write_file(path, *png); !written) return failed(std::move(written).error());
  return png;
}

}  // namespace zelk
