#include "result_image/canvas.h"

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
  cairo_surface_flush(impl_->surface);
  cairo_t* cr = target->impl_->cr;
  cairo_save(cr);
  cairo_scale(cr, static_cast<double>(width) / impl_->width, static_cast<double>(height) / impl_->height);
  cairo_set_source_surface(cr, impl_->surface, 0, 0);
  cairo_pattern_t* source = cairo_get_source(cr);
  cairo_pattern_set_filter(source, CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(source, CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
  if (const auto status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
    return Error(fmt::format("缩放画布失败: {}", cairo_status_to_string(status)));
  }
  return target;
}

Result<void> Canvas::status() const {
  if (const auto status = cairo_status(impl_->cr); status != CAIRO_STATUS_SUCCESS) {
    return Error(fmt::format("绘制失败: {}", cairo_status_to_string(status)));
  }
  return {};
}

std::vector<std::uint8_t> Canvas::rgba() const {
  cairo_surface_flush(impl_->surface);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(impl_->width) * impl_->height * 4);
  std::uint8_t* dst = out.data();
  for (std::uint32_t row = 0; row < impl_->height; ++row) {
    const auto* src = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(row) * stride);
    for (std::uint32_t col = 0; col < impl_->width; ++col, dst += 4) {
      // Native-endian premultiplied ARGB; every colour drawn is opaque, but
      // undo the premultiplication anyway for anything that is not.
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

// How much a filtered row is expected to cost: the sum of its bytes read as
// signed values, the usual heuristic for choosing a filter.
std::uint64_t row_cost(const std::uint8_t* row, std::size_t n) {
  std::uint64_t cost = 0;
  for (std::size_t i = 0; i < n; ++i) cost += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(row[i])));
  return cost;
}

}  // namespace

Result<std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int channels) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || channels < 1 || channels > 4) {
    return Error("PNG 编码失败: 尺寸无效");
  }
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  // Each row filtered with "none" or "up" (the row above subtracted),
  // whichever looks cheaper: tables and charts repeat mostly from row to row.
  std::string filtered;
  filtered.resize((stride + 1) * height);
  std::vector<std::uint8_t> up(stride);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + stride * y;
    auto* out = reinterpret_cast<std::uint8_t*>(filtered.data()) + (stride + 1) * y;
    if (y == 0) {
      out[0] = 0;
      std::memcpy(out + 1, row, stride);
      continue;
    }
    const std::uint8_t* above = row - stride;
    for (std::size_t i = 0; i < stride; ++i) up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
    const std::uint64_t up_cost = row_cost(up.data(), stride);
    if (up_cost == 0 || up_cost < row_cost(row, stride)) {
      out[0] = 2;
      std::memcpy(out + 1, up.data(), stride);
    } else {
      out[0] = 0;
      std::memcpy(out + 1, row, stride);
    }
  }
  uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(filtered.data()),
                static_cast<uLong>(filtered.size()), kPngCompression) != Z_OK) {
    return Error("PNG 编码失败");
  }
  packed.resize(packed_size);

  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  header += static_cast<char>(8);  // bits per channel
  header += static_cast<char>(kColourTypes[channels - 1]);
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return ok_text(std::move(png));
}

Result<void> save_png(const Canvas& canvas, const std::filesystem::path& path) {
  const auto failed = [&](Error cause) { return Error(fmt::format("save {}", path.string()), std::move(cause)); };
  if (auto drawn = canvas.status(); !drawn) return failed(std::move(drawn).error());
  const std::vector<std::uint8_t> pixels = canvas.rgba();
  auto png = encode_png(pixels.data(), canvas.width(), canvas.height(), 4);
  if (!png) return failed(std::move(png).error());
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return failed(Error(std::generic_category().message(errno)));
  const bool written = std::fwrite(png->data(), 1, png->size(), file) == png->size();
  const int write_errno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return failed(Error(std::generic_category().message(written ? errno : write_errno)));
  return {};
}

}  // namespace zelk
