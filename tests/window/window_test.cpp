// The window on a virtual X display (Xvfb) that each test starts for
// itself; skipped where the build has no window or Xvfb is missing.
#include "platform/window.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/settings.h"
#include "platform/app.h"
#include "platform/page_bridge.h"
#include "platform/page_fixture.h"
#include "platform/page_server.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

#ifdef ZELK_HAVE_WEBKIT
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#endif

// GTK and WebKit keep caches for the life of the process and never free
// them; that is theirs, not a leak of ours.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Only a guard against a hang, generous because the tests run on busy machines.
constexpr std::chrono::seconds kDeadline{120};

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return std::nullopt;
}

// An X server of the test's own, 1920 x 1080, reachable through its Unix
// socket only. Xvfb picks a free display number itself (-displayfd) and
// reports it once it accepts clients, so the test neither guesses a number
// nor polls. It dies with the test process, however that ends.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const auto xvfb = find_program("Xvfb");
    if (!xvfb) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const char* argv[] = {xvfb->c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", "1920x1080x24",
                            "-nolisten", "tcp", "-noreset", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto until = Clock::now() + kDeadline;
    while (number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[16];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when Xvfb is missing or did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A data folder whose background tasks stay off the network: a lottery
// source that refuses at once and a chat client that is not on this machine.
void quiet_data_folder(const fs::path& dir) {
  testing::ScopedEnv appdata("APPDATA", dir.string());
  auto db = Database::open(db_file_path());
  ASSERT_TRUE(db) << db.error().full();
  ASSERT_TRUE(store::set_setting(**db, "lottery_url", "http://127.0.0.1:9/"));
  ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", "http://[::1]:9"));
}

TEST(WindowTest, ProgramWithoutADisplayServesThePageOnly) {
  testing::TempDir dir;
  quiet_data_folder(dir.path());
  testing::ProgramProcess program(ZELK_BINARY, dir.path(), {"--port", "0"}, {"DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_TRUE(program.wait_for_page_address(kDeadline)) << program.output();
}

#ifdef ZELK_HAVE_WEBKIT

// The page's script uses the bridge as the real page does: the secret from
// the address's fragment, commands as POSTs with the bearer token, events
// from the event stream. Once the stream is open it calls "hello", hands
// hello's answer back through "answered", and answers the event "ping" with
// "pong" carrying the event's payload. The script is a file of its own: the
// page's content security policy allows no inline script.
constexpr const char* kProbeScript = R"JS(
const token = new URLSearchParams(location.hash.slice(1)).get('token');
const call = (name, args) => fetch('/ipc/' + name, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
  body: JSON.stringify(args),
}).then((r) => r.json());
const events = new EventSource('/ipc/events?token=' + encodeURIComponent(token));
events.addEventListener('ping', (e) => { call('pong', JSON.parse(e.data)); });
events.onopen = () => { call('hello', {}).then((answer) => call('answered', answer)); };
)JS";

// What the page sent, filled on the runtime's thread.
struct Calls {
  std::mutex mu;
  bool hello = false;
  nlohmann::json answered;
  nlohmann::json pong;
};

gboolean close_all_windows(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
  g_list_free(windows);
  return G_SOURCE_REMOVE;
}

TEST(WindowTest, PageInTheWindowReachesTheBridgeThroughInvokesAndEvents) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  testing::ScopedEnv x11("DISPLAY", display.name());
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::ScopedEnv x11_only("GDK_BACKEND", "x11");
  ASSERT_TRUE(Window::connect_display());

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  const App app = App::create(io.get_executor(), AppPaths{});
  testing::FakePage page({{"/index.html",
                           "<!doctype html><meta charset=\"utf-8\"><title>probe</title>"
                           "<script src=\"/assets/probe.js\"></script>"},
                          {"/assets/probe.js", kProbeScript}});
  Calls calls;
  PageServerConfig config{.port = 0, .secret = make_page_secret(), .files = page.files(), .handler = [&](IpcCall& call) {
    std::lock_guard hold(calls.mu);
    if (call.name == "hello") {
      calls.hello = true;
      call.reply.resolve(R"({"n":7})");
      app.emit("ping", nlohmann::json{{"seq", 42}});
    } else if (call.name == "answered") {
      calls.answered = call.payload.json;
      call.reply.resolve("null");
    } else if (call.name == "pong") {
      calls.pong = call.payload.json;
      call.reply.resolve("null");
      g_idle_add(&close_all_windows, nullptr);  // the operator closes the window
    } else {
      return false;
    }
    return true;
  }};
  auto server = PageServer::start(io.get_executor(), app, std::move(config));
  ASSERT_TRUE(server) << server.error().full();
  std::thread runtime([&io] { io.run(); });

  WindowOptions options;
  options.title = "probe";
  options.width = 640;
  options.height = 480;
  options.min_width = 320;
  options.min_height = 240;
  options.url = (*server)->page_url();
  auto window = Window::open(std::move(options));
  ASSERT_TRUE(window) << window.error().full();
  // Should the page never get through, the test still ends: the window is
  // closed at the deadline and the checks below fail.
  std::atomic<bool> timed_out = false;
  const guint deadline = g_timeout_add_seconds(
      static_cast<guint>(kDeadline.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<std::atomic<bool>*>(flag) = true;
        return close_all_windows(nullptr);
      },
      &timed_out);
  (*window)->run_until_closed();
  if (!timed_out) g_source_remove(deadline);

  (*server)->stop();
  work.reset();
  io.stop();
  runtime.join();

  std::lock_guard hold(calls.mu);
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(calls.hello);
  EXPECT_EQ(calls.answered, (nlohmann::json{{"n", 7}}));
  EXPECT_EQ(calls.pong, (nlohmann::json{{"seq", 42}}));
}

// ---- the program itself, seen from the X server as a desktop sees it ----

std::string text_property(Display* x, ::Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

long cardinal_property(Display* x, ::Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long out = -1;
  if (XGetWindowProperty(x, w, XInternAtom(x, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) out = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return out;
}

// Waits for X events up to `until`; false at the deadline.
bool next_event(Display* x, XEvent* event, Clock::time_point until) {
  while (XPending(x) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{ConnectionNumber(x), POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  }
  XNextEvent(x, event);
  return true;
}

TEST(WindowTest, ProgramOpensMainCentredAtItsSizeAndEndsWhenItIsClosed) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  testing::TempDir dir;
  quiet_data_folder(dir.path());

  Display* x = XOpenDisplay(display.name().c_str());
  ASSERT_NE(x, nullptr);
  const ::Window root = DefaultRootWindow(x);
  XSelectInput(x, root, SubstructureNotifyMask);
  XSync(x, False);

  testing::ProgramProcess program(ZELK_BINARY, dir.path(), {"--port", "0"},
                                  {"DISPLAY=" + display.name(), "WAYLAND_DISPLAY=", "GDK_BACKEND=x11"});
  const auto until = Clock::now() + kDeadline;
  ::Window shown = 0;
  XEvent event;
  while (shown == 0 && next_event(x, &event, until)) {
    if (event.type != MapNotify || event.xmap.event != root) continue;
    const ::Window w = event.xmap.window;
    if (cardinal_property(x, w, "_NET_WM_PID") == program.pid() && text_property(x, w, "_NET_WM_NAME") == "ZELK助手") {
      shown = w;
    }
  }
  ASSERT_NE(shown, 0u) << program.output();

  XWindowAttributes attributes;
  ASSERT_NE(XGetWindowAttributes(x, shown, &attributes), 0);
  EXPECT_EQ(attributes.width, 1760);
  EXPECT_EQ(attributes.height, 900);
  EXPECT_EQ(attributes.x, (1920 - 1760) / 2);
  EXPECT_EQ(attributes.y, (1080 - 900) / 2);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x, shown, &hints, &supplied), 0);
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 1200);
  EXPECT_EQ(hints.min_height, 760);

  // As a window manager does when the operator clicks the close button.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = shown;
  close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, shown, False, NoEventMask, &close);
  XFlush(x);

  EXPECT_EQ(program.wait_for_exit(kDeadline), 0) << program.output();
  // The window shows the page; its secret never went to the console.
  EXPECT_EQ(program.output().find("#token="), std::string::npos) << program.output();
  XCloseDisplay(x);
}

#else

TEST(WindowTest, BuildWithoutWebKitHasNoWindow) {
  EXPECT_FALSE(window_built());
  EXPECT_FALSE(Window::connect_display());
}

#endif

}  // namespace
}  // namespace zelk
