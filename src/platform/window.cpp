#include "platform/window.h"

#include <string_view>
#include <utility>

#ifdef ZELK_HAVE_WEBKIT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#endif

namespace zelk {

#ifdef ZELK_HAVE_WEBKIT

namespace {

// "http://127.0.0.1:8780" of "http://127.0.0.1:8780/#token=...": scheme,
// "://" and the authority.
std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto path = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path));
}

// True for an address on `origin` itself: the origin followed by nothing,
// or by a path, a query or a fragment (so "…:8780" never admits "…:87801").
// Blob addresses the page makes carry its origin after "blob:".
bool on_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, 5) == "blob:") uri.remove_prefix(5);
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

}  // namespace

struct Window::Impl {
  // Never change after open().
  std::string origin;

  // Main thread only.
  GtkWidget* window = nullptr;  // null once destroyed
  GMainLoop* loop = nullptr;    // while run_until_closed() runs

  ~Impl() {
    if (loop != nullptr) g_main_loop_unref(loop);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    if (self->loop != nullptr) g_main_loop_quit(self->loop);
  }

  // Keeps the view on the page: other sites, dropped files and new windows
  // are refused rather than replacing the operator's page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    const auto* self = static_cast<const Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && on_origin(uri, self->origin)) return FALSE;  // WebKit's own handling: load it
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

bool window_built() { return true; }

bool Window::connect_display() {
  // Names the window's class and the web view's processes.
  if (g_get_prgname() == nullptr) g_set_prgname("zelk");
  return gtk_init_check(nullptr, nullptr) != FALSE;
}

Result<std::unique_ptr<Window>> Window::open(WindowOptions options) {
  if (gdk_display_get_default() == nullptr) return Error("没有可用的显示器");
  auto impl = std::make_unique<Impl>();
  impl->origin = origin_of(options.url);

  WebKitWebContext* context = nullptr;
  if (options.storage_dir) {
    const std::string data = (*options.storage_dir / "data").string();
    const std::string cache = (*options.storage_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);  // the context holds it
  } else {
    context = webkit_web_context_new_ephemeral();
  }
  // The view only ever loads the page on this machine's loopback; a proxy
  // from the desktop's settings must not be asked for it.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);  // the view holds it

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_win = GTK_WINDOW(window);
  gtk_window_set_title(gtk_win, options.title.c_str());
  gtk_window_set_default_size(gtk_win, options.width, options.height);
  GdkGeometry geometry{};
  geometry.min_width = options.min_width;
  geometry.min_height = options.min_height;
  gtk_window_set_geometry_hints(gtk_win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(gtk_win, options.resizable ? TRUE : FALSE);
  if (options.centered) gtk_window_set_position(gtk_win, GTK_WIN_POS_CENTER);

  const auto icon_bytes = static_cast<std::size_t>(options.icon_side) * static_cast<std::size_t>(options.icon_side) * 4;
  if (options.icon_side > 0 && options.icon_rgba.size() == icon_bytes) {
    GBytes* bytes = g_bytes_new(options.icon_rgba.data(), icon_bytes);
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options.icon_side,
                                                options.icon_side, options.icon_side * 4);
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  gtk_container_add(GTK_CONTAINER(window), view);
  impl->window = window;
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), impl.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl.get());

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(gtk_win);
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::~Window() {
  if (impl_ && impl_->window != nullptr) gtk_widget_destroy(impl_->window);
}

void Window::run_until_closed() {
  if (impl_->window == nullptr) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
}

#else  // a build without WebKitGTK: every start serves the page only

struct Window::Impl {};

bool window_built() { return false; }

bool Window::connect_display() { return false; }

Result<std::unique_ptr<Window>> Window::open(WindowOptions) { return Error("此版本没有窗口"); }

Window::~Window() = default;

void Window::run_until_closed() {}

#endif

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

}  // namespace zelk
