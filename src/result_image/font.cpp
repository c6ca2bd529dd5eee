/*
 * Loads the one CJK font all images share. It finds candidate files by name in the system and user
 * font folders, reads the first one that exists whole into memory, parses it with FreeType and
 * wraps it in a cairo font face. That face's user data owns the FreeType library, the face and the
 * file bytes. The size ratios are worked out once at parse time, so renderers can turn a line
 * height into cairo's em and a top-to-baseline distance. A mutex-guarded slot keeps the first font
 * that loads; ScopedFontCandidates swaps the candidate list and the slot for tests and restores
 * both when it is destroyed.
 */
#include "result_image/font.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <cairo-ft.h>
#include <cairo.h>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace zelk {

namespace fs = std::filesystem;

// The result of a parse, handed to Font's constructor; the Font takes over the face's one
// reference and releases it in its destructor.
struct Font::Loaded {
  cairo_font_face_t* face;
  double em_per_size;
  double ascent_per_size;
};

Font::Font(Loaded loaded)
    : face_(loaded.face), em_per_size_(loaded.em_per_size), ascent_per_size_(loaded.ascent_per_size) {}

Font::~Font() { cairo_font_face_destroy(face_); }

namespace {

// What the FreeType face needs for as long as cairo uses it; cairo may keep
// the face in its caches after our Font is gone, so cairo frees this.
struct FreeTypeHolder {
  // FreeType reads the memory face straight from this buffer, so the bytes must stay alive as long
  // as the face does.
  std::string bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

// Cairo tells user data apart by the address of this object, not by its contents.
const cairo_user_data_key_t kHolderKey{};

void destroy_holder(void* data) {
  auto* holder = static_cast<FreeTypeHolder*>(data);
  // The face goes before the library that created it; null members are skipped, so a half-built
  // holder can be freed too.
  if (holder->face != nullptr) FT_Done_Face(holder->face);
  if (holder->library != nullptr) FT_Done_FreeType(holder->library);
  delete holder;
}

// The parser's text of every refusal, as the images have always reported it.
constexpr const char* kInvalidFont = "InvalidFont";

Result<FontPtr> parse_font(std::string bytes) {
  auto* holder = new FreeTypeHolder{std::move(bytes)};
  if (FT_Init_FreeType(&holder->library) != 0) {
    destroy_holder(holder);
    return Error("FreeType 初始化失败");
  }
  if (FT_New_Memory_Face(holder->library, reinterpret_cast<const FT_Byte*>(holder->bytes.data()),
                         static_cast<FT_Long>(holder->bytes.size()), 0, &holder->face) != 0) {
    // On failure the face is cleared so that destroy_holder never releases a face that was not
    // created.
    holder->face = nullptr;
    destroy_holder(holder);
    return Error(kInvalidFont);
  }
  // The line height (ascender minus descender) is what a size measures; a
  // face without usable vertical metrics counts its em instead.
  const FT_Face face = holder->face;
  // Worked example: units_per_EM 2048, ascender 1854, descender -434 give a line of 2288,
  // em_per_size 0.895 and ascent_per_size 0.810. At size 20 that is an em of 17.9 and a baseline
  // 16.2 below the top.
  const double em = face->units_per_EM > 0 ? face->units_per_EM : 1000.0;
  const double line = face->ascender - face->descender > 0 ? face->ascender - face->descender : em;
  const double ascender = face->ascender > 0 ? face->ascender : 0.8 * line;
  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_DEFAULT);
  // Until the user data is attached, the holder belongs to this function, so either failure frees
  // it here, after the cairo face.
  if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(cairo_face, &kHolderKey, holder, destroy_holder) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cairo_face);
    destroy_holder(holder);
    return Error(kInvalidFont);
  }
  // From here on, the holder lives until cairo drops its last reference to the face.
  return std::make_shared<const Font>(Font::Loaded{cairo_face, em / line, ascender / line});
}

// The whole file, or the system's reason.
Result<std::string> read_whole_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Error(std::generic_category().message(errno));
  std::string bytes;
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
    bytes.append(buffer.data(), n);
    // A short read means end of file or an error; ferror below tells the two apart.
    if (n < buffer.size()) break;
  }
  const bool failed = std::ferror(file) != 0;
  // errno is taken before fclose, which may change it.
  const int reason = errno;
  std::fclose(file);
  if (failed) return Error(std::generic_category().message(reason));
  return ok_text(std::move(bytes));
}

// A text in the debug form of a quoted string: backslashes, quotes and
// control characters escaped.
std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::vector<fs::path> font_folders() {
  std::vector<fs::path> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  // Relative paths from the environment are ignored.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
    folders.emplace_back(fs::path(data_home) / "fonts");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    folders.emplace_back(fs::path(home) / ".local/share/fonts");
    folders.emplace_back(fs::path(home) / ".fonts");
  }
  return folders;
}

std::mutex slot_mutex;
FontPtr slot;                                              // guarded by slot_mutex
std::optional<std::vector<fs::path>> override_candidates;  // guarded by slot_mutex; tests only

}  // namespace

std::vector<fs::path> default_font_candidates() {
  // The designed fonts first, then what Linux systems ship for Chinese text.
  static const std::array<std::string, 7> kNames = {"simhei.ttf",
                                                    "STSONG.TTF",
                                                    "msyh.ttc",
                                                    "wqy-microhei.ttc",
                                                    "wqy-zenhei.ttc",
                                                    "NotoSansCJK-Regular.ttc",
                                                    "NotoSansCJKsc-Regular.otf"};
  // One bucket per name, each sorted by path, so the order follows kNames' priority and does not
  // depend on the order in which directories are walked.
  std::array<std::vector<fs::path>, kNames.size()> found;
  for (const fs::path& folder : font_folders()) {
    std::error_code ec;
    // A folder that is missing or cannot be opened sets ec and is skipped; an error partway
    // through a walk ends that folder's walk.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (same_name_ignoring_case(name, kNames[i])) found[i].push_back(it->path());
      }
    }
  }
  std::vector<fs::path> candidates;
  for (auto& paths : found) {
    std::sort(paths.begin(), paths.end());
    candidates.insert(candidates.end(), paths.begin(), paths.end());
  }
  return candidates;
}

Result<FontPtr> load_font_from(const std::vector<fs::path>& candidates) {
  std::optional<std::string> last_error;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (ec) continue;  // absent: try the next one, keeping the last error as it was
    auto bytes = read_whole_file(candidate);
    // A file that exists but cannot be read ends the whole search, even if later candidates would
    // parse.
    if (!bytes) return Error(fmt::format("read {}", candidate.string()), std::move(bytes).error());
    auto font = parse_font(std::move(*bytes));
    if (font) return font;
    // Only the latest parse failure is kept; earlier ones are overwritten.
    last_error = fmt::format("{}: {}", candidate.string(), font.error().to_string());
  }
  // Gives None when no candidate existed or parsed, else the last failure in debug-quoted form,
  // such as Some("/a.ttf: InvalidFont").
  const std::string shown = last_error ? fmt::format("Some({})", debug_quoted(*last_error)) : "None";
  return Error(fmt::format("找不到可用的中文 TrueType 字体（最后错误：{}）", shown));
}

Result<FontPtr> load_cjk_font() {
  std::optional<std::vector<fs::path>> candidates;
  {
    std::lock_guard hold(slot_mutex);
    // Once a font is stored, every later call returns it without touching the disk.
    if (slot) return slot;
    candidates = override_candidates;
  }
  // Loading runs outside the lock: two first renders may both read a file,
  // and the later one's font is dropped below.
  auto font = load_font_from(candidates ? *candidates : default_font_candidates());
  if (!font) return font;
  std::lock_guard hold(slot_mutex);
  // A thread that loads second drops its own font and returns the one already stored, so all
  // callers share one Font.
  if (!slot) slot = *font;
  return slot;
}

ScopedFontCandidates::ScopedFontCandidates(std::vector<fs::path> candidates) {
  std::lock_guard hold(slot_mutex);
  // The previous list and font are saved first, then the slot is emptied, so the next
  // load_cjk_font searches the new candidates.
  old_candidates_ = std::move(override_candidates);
  old_font_ = std::move(slot);
  override_candidates = std::move(candidates);
  slot.reset();
}

ScopedFontCandidates::~ScopedFontCandidates() {
  std::lock_guard hold(slot_mutex);
  override_candidates = std::move(old_candidates_);
  slot = std::move(old_font_);
}

}  // namespace zelk
