#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/page_files.h"

namespace zelk {

// Who the program is, as the shell reports it.
struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // names the application's own data folder
};

// Sizes are logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
};

// The one window the shell opens. Everything not listed takes the window
// system's defaults: resizable, decorated, visible, focused.
struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view page;  // request path of the page it shows
  WindowSize inner_size;
  WindowSize min_inner_size;
  bool centered = true;
  bool resizable = true;
};

inline constexpr int kWindowIconSide = 16;
// RGBA, row by row, 8 bits per channel.
using WindowIcon = std::array<std::uint8_t, kWindowIconSide * kWindowIconSide * 4>;

// The fixed description from which the shell builds the window and serves
// the page. What the page may call is the bridge's business: every command of
// the dispatcher and the page events, nothing of the shell itself.
struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  WindowIcon icon{};
  PageFiles page_files;
};

// The configuration of this program: "ZELK助手" 0.2.25, the window "main"
// at 1760 x 900 (at least 1200 x 760), centred, on "/index.html", and the
// page files this build embedded. Cannot fail.
AppContext build_app_context();

}  // namespace zelk
