#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace zelk {

class Font;

// An opaque colour; every colour of the images is fully opaque.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Every colour of every image.
namespace palette {
inline constexpr Rgb kNavy{0x12, 0x23, 0x46};  // title, header and totals bands
inline constexpr Rgb kPage{0xF5, 0xF6, 0xF8};  // page background, bill summary rows
inline constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};
inline constexpr Rgb kRule{0xDC, 0xE0, 0xE6};     // the line under body and summary rows
inline constexpr Rgb kDark{0x14, 0x14, 0x1C};     // default cell text
inline constexpr Rgb kGrey{0x6E, 0x76, 0x82};     // numbers, time, notices, zero amounts
inline constexpr Rgb kGreen{0x2F, 0x9E, 0x44};    // positive amounts, group profit
inline constexpr Rgb kRed{0xD3, 0x2F, 0x2F};      // negative amounts, rake, negative balances
inline constexpr Rgb kDirRed{0xD6, 0x28, 0x28};   // "单", "小" and any other direction
inline constexpr Rgb kDirBlue{0x28, 0x46, 0xD2};  // "双", "大"
inline constexpr Rgb kTrendGrid{0x8C, 0x94, 0x9E};
inline constexpr Rgb kDiceGrid{0x6E, 0x74, 0x7C};
inline constexpr Rgb kOddRing{0xFF, 0x00, 0x00};
inline constexpr Rgb kEvenRing{0x00, 0x00, 0xDC};
inline constexpr Rgb kBlack{0x00, 0x00, 0x00};
}  // namespace palette

// The longest side a canvas can have: cairo refuses image surfaces beyond
// it. A table that grows with its data is split to stay within it.
inline constexpr std::int64_t kMaxCanvasSide = 32767;

// An in-memory RGBA image of 8 bits per channel, origin at the top-left
// corner, x to the right, y downwards. Every drawing operation is clipped to
// the canvas. Owned by one thread at a time.
class Canvas {
 public:
  // A width x height canvas filled with `background`. A canvas that cannot
  // be had (a side of 0, beyond the library's limit, not enough memory)
  // fails with "画布 {w}x{h} 无法分配: {reason}" instead of ending the
  // program: some charts grow with their data.
  [[nodiscard]] static Result<Canvas> create(std::uint32_t width, std::uint32_t height, Rgb background);

  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;
  ~Canvas();

  std::uint32_t width() const;
  std::uint32_t height() const;

  void fill_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, Rgb colour);
  void fill_disc(double cx, double cy, double radius, Rgb colour);
  // `text` with the top of its line at `y` and its start at `x`, its line
  // `size` pixels high (malformed UTF-8 shows as U+FFFD).
  void draw_text(const Font& font, double x, double y, double size, std::string_view text, Rgb colour);

  // This canvas resized to width x height with a linear filter.
  [[nodiscard]] Result<Canvas> scaled(std::uint32_t width, std::uint32_t height) const;
  // Paints `source` scaled by `scale` (the filter of `scaled`, edges padded)
  // over this whole canvas, the source's top row landing `top` pixels below
  // this canvas's first row (negative: above). For a band of a larger scaled
  // image: a source that covers the filter's reach past the band's rows gives
  // the pixels the whole image scaled at once would have there.
  [[nodiscard]] Result<void> paint_scaled(const Canvas& source, double scale, double top);

  // The pixels as RGBA, rows top to bottom, no padding.
  std::vector<std::uint8_t> rgba() const;

  // Whether every drawing so far took effect: the library stops drawing on
  // a canvas after its first failure (such as a font it cannot use).
  [[nodiscard]] Result<void> status() const;

 private:
  friend class PngEncoder;
  struct Impl;
  explicit Canvas(std::unique_ptr<Impl> impl);
  // Paints `source` onto `target` scaled by (sx, sy), moved `top` target
  // pixels down.
  static Result<void> draw_scaled(const Canvas& source, Canvas& target, double sx, double sy, double top);
  std::unique_ptr<Impl> impl_;
};


// A PNG built a few rows at a time, so that an image larger than memory
// wants never has to exist whole: only the compressed bytes grow. Built with
// add_row and add_rows alone, the bytes are those encode_png gives for the
// same pixels.
class PngEncoder {
 public:
  // Fails for a side of 0 or a channel count outside 1..4.
  [[nodiscard]] static Result<PngEncoder> create(std::uint32_t width, std::uint32_t height, int channels);

  PngEncoder(PngEncoder&&) noexcept;
  PngEncoder& operator=(PngEncoder&&) noexcept;
  ~PngEncoder();

  // The next row: width x channels bytes.
  [[nodiscard]] Result<void> add_row(const std::uint8_t* row);
  // Every row of `canvas` as RGBA (an encoder of 4 channels and the canvas's
  // width), top to bottom.
  [[nodiscard]] Result<void> add_rows(const Canvas& canvas);
  // `count` rows at `rows` (each width x channels bytes), added `times` times
  // over. From the third time on the rows cost no compression: the second
  // time is compressed on its own and its bytes are repeated. The pixels are
  // those of adding the rows one by one; the bytes differ a little.
  [[nodiscard]] Result<void> add_repeated_rows(const std::uint8_t* rows, std::uint32_t count, std::uint32_t times);
  // The PNG, once every row was added.
  [[nodiscard]] Result<std::string> finish();

 private:
  struct Impl;
  explicit PngEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes `bytes` to `path`, creating it for its owner alone (0600) or
// truncating it; the system's error alone on failure.
[[nodiscard]] Result<void> write_file(const std::filesystem::path& path, const std::string& bytes);

// `pixels` (rows top to bottom, `channels` bytes a pixel: 1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA) as the bytes of an 8-bit PNG of that colour type.
[[nodiscard]] Result<std::string> encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                             int channels);

// Writes `canvas` as an 8-bit RGBA PNG file at `path`, creating or
// truncating it, and gives back the bytes it wrote: encoded once, in
// memory, so they are byte for byte the file's. Any failure (a canvas whose
// drawing failed too, a write that did not complete) is "save {path}" over
// the cause, and no bytes come back.
[[nodiscard]] Result<std::string> save_png(const Canvas& canvas, const std::filesystem::path& path);

}  // namespace zelk
