#include "app_context/app_context.h"

#include "app_context/embedded_page.h"
#include "platform/app.h"

namespace zelk {

namespace {

// A 16 x 16 icon drawn here rather than shipped: a rounded blue tile with a
// white dot, so the window is recognisable in a task bar.
WindowIcon draw_icon() {
  WindowIcon icon{};
  constexpr int kSide = kWindowIconSide;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const auto at = static_cast<std::size_t>((y * kSide + x) * 4);
      const bool corner = (x == 0 || x == kSide - 1) && (y == 0 || y == kSide - 1);
      const int dx = 2 * x - (kSide - 1);
      const int dy = 2 * y - (kSide - 1);
      const bool dot = dx * dx + dy * dy <= 36;
      icon[at + 0] = dot ? 255 : 37;
      icon[at + 1] = dot ? 255 : 99;
      icon[at + 2] = dot ? 255 : 235;
      icon[at + 3] = corner ? 0 : 255;
    }
  }
  return icon;
}

}  // namespace

AppContext build_app_context() {
  AppContext ctx;
  ctx.identity = AppIdentity{"ZELK助手", "0.2.25", kAppIdentifier};
  ctx.window.label = "main";
  ctx.window.title = "ZELK助手";
  ctx.window.page = "/index.html";
  ctx.window.inner_size = WindowSize{1760, 900};
  ctx.window.min_inner_size = WindowSize{1200, 760};
  ctx.window.centered = true;
  ctx.window.resizable = true;
  ctx.icon = draw_icon();
  ctx.page_files = embedded_page_files();
  return ctx;
}

}  // namespace zelk
