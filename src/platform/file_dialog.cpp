#include "platform/file_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/process.h"

#ifdef ZELK_HAVE_GTK
#include <gtk/gtk.h>
#endif

extern char** environ;

namespace zelk {

namespace asio = boost::asio;
using Choice = std::optional<std::filesystem::path>;

namespace {

// A path is far shorter; anything beyond this is not a path.
constexpr std::size_t kMaxZenityOutput = 64 * 1024;

// "*.[pP][nN][gG]": the desktop's patterns are case-sensitive, the
// operator's files often are not named in lower case.
std::string any_case_pattern(const std::string& extension) {
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool display_present() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

#ifdef ZELK_HAVE_GTK

// Outcome of trying GTK: kUnavailable sends the caller on to zenity.
enum class GtkOutcome { kUnavailable, kDone };

// Shows the chooser on the thread that owns GLib's default context.
Choice run_chooser(const FileDialogRequest& request) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(request.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                  g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Open"),
                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, request.filter_name.c_str());
  for (const auto& ext : request.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
  Choice choice;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      choice = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return choice;
}

// Handing the dialog to a GTK main loop that another thread runs (the
// window's), and waiting for it.
struct Handover {
  const FileDialogRequest* request = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;          // guarded by mu
  GtkOutcome outcome{};       // guarded by mu
  Choice choice;              // guarded by mu
};

gboolean run_handed_over(gpointer data) {
  auto* h = static_cast<Handover*>(data);
  GtkOutcome outcome = GtkOutcome::kUnavailable;
  Choice choice;
  if (gtk_init_check(nullptr, nullptr)) {
    choice = run_chooser(*h->request);
    outcome = GtkOutcome::kDone;
  }
  {
    std::lock_guard hold(h->mu);
    h->outcome = outcome;
    h->choice = std::move(choice);
    h->done = true;
  }
  h->cv.notify_one();
  return G_SOURCE_REMOVE;
}

// Orders taking GLib's default context against giving it back, so that a
// dialog handed to the thread that holds it is never left in a context that
// nobody runs any more.
std::mutex& context_mutex() {
  static std::mutex mu;
  return mu;
}

std::pair<GtkOutcome, Choice> gtk_file_dialog(const FileDialogRequest& request) {
  if (!display_present()) return {GtkOutcome::kUnavailable, std::nullopt};
  GMainContext* context = g_main_context_default();
  Handover handover;
  handover.request = &request;
  {
    std::unique_lock hold(context_mutex());
    if (!g_main_context_acquire(context)) {
      // A main loop runs elsewhere (the window's, or another dialog's): it
      // shows this dialog too.
      g_main_context_invoke(context, &run_handed_over, &handover);
      hold.unlock();
      std::unique_lock wait(handover.mu);
      handover.cv.wait(wait, [&] { return handover.done; });
      return {handover.outcome, std::move(handover.choice)};
    }
  }
  // Nobody runs GTK in this process: this thread does, for the dialog's life.
  std::pair<GtkOutcome, Choice> result{GtkOutcome::kUnavailable, std::nullopt};
  if (gtk_init_check(nullptr, nullptr)) result = {GtkOutcome::kDone, run_chooser(request)};
  std::lock_guard hold(context_mutex());
  // Lets the closed window go, and shows the dialogs handed over meanwhile.
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  g_main_context_release(context);
  return result;
}

#endif  // ZELK_HAVE_GTK

std::vector<std::string> zenity_args(const FileDialogRequest& request) {
  std::string filter = request.filter_name + " |";
  for (const auto& ext : request.extensions) filter += " " + any_case_pattern(ext);
  return {"--file-selection", "--title=" + request.title, "--file-filter=" + filter};
}

// Starts `program args...` with its output into `out_fd`, input and error
// output on /dev/null, and none of our other descriptors.
pid_t spawn_with_output(const std::filesystem::path& program, const std::vector<std::string>& args, int out_fd) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

}  // namespace

Choice zenity_file_dialog(const FileDialogRequest& request, const std::filesystem::path& program) {
  std::filesystem::path resolved = program;
  if (program.string().find('/') == std::string::npos) {
    auto found = find_on_path(program.string());
    if (!found) return std::nullopt;
    resolved = *found;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  FdCloser read_end{fds[0]};
  const pid_t pid = [&] {
    FdCloser write_end{fds[1]};  // ours closes once the child has its copy
    return spawn_with_output(resolved, zenity_args(request), fds[1]);
  }();
  if (pid < 0) return std::nullopt;

  std::string output;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(read_end.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < kMaxZenityOutput) output.append(chunk, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
  }
  // Exit status 1 is the operator's cancel; anything but 0 means no file.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output.size() >= kMaxZenityOutput) return std::nullopt;
  if (!output.empty() && output.back() == '\n') output.pop_back();
  if (output.empty()) return std::nullopt;
  return std::filesystem::path(std::move(output));
}

Choice native_file_dialog(const FileDialogRequest& request) {
#ifdef ZELK_HAVE_GTK
  auto [outcome, choice] = gtk_file_dialog(request);
  if (outcome == GtkOutcome::kDone) return choice;
#endif
  if (!display_present()) return std::nullopt;
  return zenity_file_dialog(request);
}

namespace {

struct ChooseInitiation {
  FileDialog dialog;
  FileDialogRequest request;

  template <class Handler>
  void operator()(Handler handler) {
    // Keeps the caller's executor from running out of work while the
    // thread waits for the operator.
    auto executor = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    std::thread([dialog = std::move(dialog), request = std::move(request), handler = std::move(handler),
                 executor = std::move(executor)]() mutable {
      Choice choice;
      try {
        choice = dialog(request);
      } catch (const std::exception&) {
        choice.reset();  // a broken dialog is no choice
      }
      // The work guard travels with the answer and ends on the caller's
      // thread: released here, it could reach an io_context that the
      // answer has already let finish. For the same reason the answer waits
      // until this thread is out of post(): it goes on waking the caller's
      // threads after the answer is queued, and nothing else orders that
      // before the io_context goes away.
      auto handed_over = std::make_shared<std::latch>(1);
      {
        auto target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
        asio::post(target, [handler = std::move(handler), choice = std::move(choice), work = std::move(executor),
                            handed_over]() mutable {
          handed_over->wait();
          std::move(handler)(std::move(choice));
        });
      }
      handed_over->count_down();
    }).detach();
  }
};

}  // namespace

asio::awaitable<Choice> choose_file(FileDialog dialog, FileDialogRequest request) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(Choice)>(
      ChooseInitiation{std::move(dialog), std::move(request)}, asio::use_awaitable);
}

}  // namespace zelk
