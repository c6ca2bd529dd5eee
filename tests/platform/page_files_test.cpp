/*
 * Tests the static page helpers on their own: find_page_file mapping request paths to stored files
 * with a fallback to the document, content_type_of by extension, decompress_page_file with its
 * size cap and a truncated stream, and percent_decode with good and malformed escapes.
 */
#include "platform/page_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/page_fixture.h"

namespace zelk {
namespace {

TEST(PageFiles, LookupFallsBackToTheDocument) {
  testing::FakePage page(testing::sample_page());
  // Empty and slash give the document; an escape is decoded before lookup; a path without
  // extension tries .html and then /index.html, with or without a trailing slash; an unknown route
  // gets the document.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index%2Dabc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/games/room/42", "/index.html"},  // a route of the page itself
  };
  for (const auto& [request, served] : cases) {
    const PageFile* f = find_page_file(page.files(), request);
    ASSERT_NE(f, nullptr) << request;
    EXPECT_EQ(f->path, served) << request;
  }
  // A malformed escape gives null rather than the fallback.
  EXPECT_EQ(find_page_file(page.files(), "/%zz"), nullptr);
  testing::FakePage no_index(std::vector<std::pair<std::string, std::string>>{{"/a.js", "x"}});
  // Without an /index.html there is nothing to fall back to, so an unknown path gives null.
  EXPECT_EQ(find_page_file(no_index.files(), "/b.js"), nullptr);
}

TEST(PageFiles, ContentTypesComeFromTheExtension) {
  EXPECT_EQ(content_type_of("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_of("/assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_of("/assets/a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_of("/logo.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_of("/blob"), "application/octet-stream");
}

TEST(PageFiles, DecompressesAndRefusesBrokenOrOversizedStreams) {
  const std::string big(100000, 'z');
  testing::FakePage page(std::vector<std::pair<std::string, std::string>>{{"/index.html", big}});
  auto plain = decompress_page_file(page.files()[0]);
  ASSERT_TRUE(plain) << plain.error().full();
  EXPECT_EQ(*plain, big);
  // The same file with its output capped at 1000 bytes is refused, since it decompresses to
  // 100000.
  EXPECT_FALSE(decompress_page_file(page.files()[0], 1000));

  const std::string& packed = page.compressed(0);
  const PageFile truncated{"/index.html", reinterpret_cast<const unsigned char*>(packed.data()), packed.size() / 2};
  // Half of the compressed stream must fail rather than yield partial text.
  EXPECT_FALSE(decompress_page_file(truncated));
}

TEST(PageFiles, PercentDecoding) {
  // A plus sign stays as it is and lowercase hex is accepted.
  EXPECT_EQ(percent_decode("a%20b+c%2f"), "a b+c/");
  EXPECT_EQ(percent_decode("%E4%B8%AD"), "中");
  // A trailing percent sign, a single hex digit and a non-hex digit are each refused.
  EXPECT_EQ(percent_decode("50%"), std::nullopt);
  EXPECT_EQ(percent_decode("%4"), std::nullopt);
  EXPECT_EQ(percent_decode("%g0"), std::nullopt);
}

}  // namespace
}  // namespace zelk
