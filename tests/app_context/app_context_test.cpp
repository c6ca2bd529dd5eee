/*
 * Checks what build_app_context returns: the identity and main window settings, then the embedded
 * page files, each found by path, decompressed and matched against the HTML that names it.
 */
#include "app_context/app_context.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(AppContext, DescribesTheOneWindow) {
  const AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.identity.product_name, "ZELK助手");
  EXPECT_EQ(ctx.identity.version, "0.2.25");
  EXPECT_EQ(ctx.identity.identifier, "local.vond.assistant");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "ZELK助手");
  EXPECT_EQ(ctx.window.inner_size.width, 1760);
  EXPECT_EQ(ctx.window.inner_size.height, 900);
  EXPECT_EQ(ctx.window.min_inner_size.width, 1200);
  EXPECT_EQ(ctx.window.min_inner_size.height, 760);
  EXPECT_TRUE(ctx.window.centered);
  // The icon is checked only by its byte count, not its content.
  EXPECT_EQ(ctx.icon.size(), 1024u);
}

// The page this build embedded: the document with its root element, and the
// one script and one style sheet it names, all three decompressing.
TEST(AppContext, EmbedsThePagesThreeFiles) {
  const AppContext ctx = build_app_context();
  ASSERT_EQ(ctx.page_files.size(), 3u);
  // Asking for "/" yields the file stored as /index.html.
  const PageFile* index = find_page_file(ctx.page_files, "/");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->path, "/index.html");
  auto html = decompress_page_file(*index);
  ASSERT_TRUE(html) << html.error().full();
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(html->find("<title>ZELK助手</title>"), std::string::npos);

  int scripts = 0;
  int styles = 0;
  for (const auto& file : ctx.page_files) {
    // Every other file must sit under /assets/ and be named in the HTML, so an embedded asset the
    // page never loads fails here.
    if (file.path == "/index.html") continue;
    EXPECT_EQ(file.path.substr(0, 8), "/assets/");
    EXPECT_NE(html->find(std::string(file.path)), std::string::npos) << file.path;
    scripts += file.path.ends_with(".js") ? 1 : 0;
    styles += file.path.ends_with(".css") ? 1 : 0;
    auto body = decompress_page_file(file);
    ASSERT_TRUE(body) << body.error().full();
    EXPECT_FALSE(body->empty());
  }
  // With three files in all, these counts mean one script and one style sheet.
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

}  // namespace
}  // namespace zelk
