#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "util/error.h"

namespace zelk {

// What the window looks like and what it shows. Sizes are logical pixels.
struct WindowOptions {
  std::string title;
  int width = 0;  // inner size at creation
  int height = 0;
  int min_width = 0;  // the inner size never goes below this
  int min_height = 0;
  bool centered = true;
  bool resizable = true;
  // A square RGBA icon, row by row; empty for the desktop's default. The
  // bytes are copied.
  std::span<const std::uint8_t> icon_rgba;
  int icon_side = 0;
  // The page: the bridge's address with its secret. The window stays on
  // this origin: a link, a redirect or a dropped file that would lead
  // elsewhere is refused, so the operator never loses the page.
  std::string url;
  // Where the web view keeps the page's storage and its cache; none keeps
  // them in memory only.
  std::optional<std::filesystem::path> storage_dir;
};

// True when this build was made with WebKitGTK, i.e. can open a window.
bool window_built();

// The application window: a GTK window holding a web view on the page,
// which reaches the program through the page bridge exactly as a browser
// does. Every call, and the display's event loop, belong to the thread that
// connected to the display (the main thread); the GLib default context is
// the one that loop runs, so GTK dialogs from other threads can be handed
// to it.
class Window {
 public:
  // Connects to the display (X11 or Wayland). False when the build has no
  // window or no display can be opened; the program then serves the page
  // only. Call once, before open().
  static bool connect_display();

  // Creates the window on `options.url`, shows it and starts loading the
  // page; the page loads while run_until_closed() runs the event loop.
  // Requires connect_display() to have succeeded.
  [[nodiscard]] static Result<std::unique_ptr<Window>> open(WindowOptions options);

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs the display's event loop on the calling thread until the operator
  // closes the window (or it is destroyed otherwise); returns then.
  void run_until_closed();

  struct Impl;

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelk
