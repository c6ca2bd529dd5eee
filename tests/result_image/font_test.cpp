/*
 * Tests CJK font loading. load_font_from tries candidate paths in order: it skips absent ones,
 * stops at one that cannot be read, and otherwise reports the last parser error if none parses.
 * load_cjk_font searches the default candidates, or the ones a ScopedFontCandidates sets, and
 * hands back the same shared font once one has loaded. The fixture keeps the first default
 * candidate as a real font for the tests that need one.
 */
#include "result_image/font.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

class FontTest : public ::testing::Test {
 protected:
  FontTest() {
    const auto defaults = default_font_candidates();
    if (!defaults.empty()) real_font = defaults.front();
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TempDir dir;
  fs::path real_font;
};

TEST_F(FontTest, TheSystemHasAUsableCjkFont) {
  ASSERT_FALSE(real_font.empty()) << "no CJK font installed (scripts/setup installs one)";
  auto font = load_cjk_font();
  ASSERT_TRUE(font) << font.error().full();
  auto again = load_cjk_font();
  ASSERT_TRUE(again);
  EXPECT_EQ(font->get(), again->get());  // loaded once, then shared
  EXPECT_GT((*font)->ascent(20), 10);
  EXPECT_LT((*font)->ascent(20), 20);
}

TEST_F(FontTest, AbsentCandidatesAreSkippedSilently) {
  ASSERT_FALSE(real_font.empty());
  auto font = load_font_from({dir / "simhei.ttf", dir / "STSONG.TTF", real_font});
  EXPECT_TRUE(font) << font.error().full();
}

// The junk file exists but fails to parse, so its error becomes the last error; the absent
// candidate after it leaves that error in place. With only absent candidates the last error reads
// None.
TEST_F(FontTest, NoUsableCandidateNamesTheLastParserError) {
  const fs::path junk = write("simhei.ttf", "not a font");
  auto font = load_font_from({junk, dir / "absent.ttc"});
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error().full(),
            "找不到可用的中文 TrueType 字体（最后错误：Some(\"" + junk.string() + ": InvalidFont\")）");

  auto none = load_font_from({dir / "a.ttf", dir / "b.ttf"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full(), "找不到可用的中文 TrueType 字体（最后错误：None）");
}

// A folder exists but cannot be read as a file, which ends the search before the real font is ever
// tried.
TEST_F(FontTest, AnUnreadableCandidateStopsTheSearch) {
  ASSERT_FALSE(real_font.empty());
  fs::create_directory(dir / "folder.ttf");
  auto font = load_font_from({dir / "folder.ttf", real_font});
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error().to_string(), "read " + (dir / "folder.ttf").string());
  ASSERT_NE(font.error().cause(), nullptr);
}

// A failed search is not remembered, so each call searches again. Once the candidates include the
// real font, the next call succeeds.
TEST_F(FontTest, AFailedLoadStoresNothing) {
  ASSERT_FALSE(real_font.empty());
  {
    ScopedFontCandidates none({dir / "absent.ttf"});
    EXPECT_FALSE(load_cjk_font());
    EXPECT_FALSE(load_cjk_font());  // searched again, still nothing
  }
  {
    ScopedFontCandidates some({dir / "absent.ttf", real_font});
    EXPECT_TRUE(load_cjk_font());
  }
  EXPECT_TRUE(load_cjk_font());
}

}  // namespace
}  // namespace zelk
