#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "util/error.h"

struct _cairo_font_face;

namespace zelk {

// The CJK font of every image: one TrueType or OpenType face (face 0 of the
// file, so a collection yields its first face), parsed from the whole file
// held in memory. Immutable once loaded and shared by all renderers on all
// threads: cairo serialises its own use of the underlying face.
class Font {
 public:
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  // The face for cairo; valid for as long as this object.
  _cairo_font_face* cairo_face() const { return face_; }

  // A text's size S is its line's height in pixels, from the ascender to the
  // descender, the same horizontally and vertically; cairo's size is the em.
  double em_size(double size) const { return em_per_size_ * size; }
  // Distance from the top of a text's line to its baseline at size S: the
  // positions of the renderers are tops, cairo draws from the baseline.
  double ascent(double size) const { return ascent_per_size_ * size; }

  struct Loaded;
  explicit Font(Loaded loaded);

 private:
  _cairo_font_face* face_;  // one reference of ours; the FreeType face goes with cairo's last one
  double em_per_size_;
  double ascent_per_size_;
};

using FontPtr = std::shared_ptr<const Font>;

// The files tried for the shared font, in order: the three CJK fonts the
// images were designed with (simhei.ttf, STSONG.TTF, msyh.ttc), wherever
// the system font folders hold them, then the CJK fonts a Linux system
// installs (WenQuanYi Micro Hei and Zen Hei, Noto Sans CJK SC). Looks at
// the folders at each call.
std::vector<std::filesystem::path> default_font_candidates();

// The first candidate that parses, without touching the shared slot. A
// candidate whose metadata cannot be read is skipped; one that exists but
// cannot be read stops the search with "read {path}" over the system's
// reason; one that does not parse is remembered as the last error. None
// parsing gives "找不到可用的中文 TrueType 字体（最后错误：{}）" with the last
// error as None or Some("{path}: {parser's text}").
[[nodiscard]] Result<FontPtr> load_font_from(const std::vector<std::filesystem::path>& candidates);

// The shared font: the stored one, else the first usable default candidate,
// stored for the rest of the process (when two threads load at once, the
// first to store wins). A failed load stores nothing, so the next call
// searches again. Renderers call it once per image, before drawing text.
[[nodiscard]] Result<FontPtr> load_cjk_font();

// For tests: while alive, load_cjk_font searches `candidates` instead of the
// defaults, starting from an empty slot; the previous slot and list come
// back afterwards. Fonts already handed out stay valid. Not for the program.
class ScopedFontCandidates {
 public:
  explicit ScopedFontCandidates(std::vector<std::filesystem::path> candidates);
  ~ScopedFontCandidates();
  ScopedFontCandidates(const ScopedFontCandidates&) = delete;
  ScopedFontCandidates& operator=(const ScopedFontCandidates&) = delete;

 private:
  std::optional<std::vector<std::filesystem::path>> old_candidates_;
  FontPtr old_font_;
};

}  // namespace zelk
