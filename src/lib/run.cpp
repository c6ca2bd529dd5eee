#include "lib/run.h"

#include <pthread.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "app_context/app_context.h"
#include "avatar/avatar_cache.h"
#include "db/checkpointer.h"
#include "db/database.h"
#include "db/settings.h"
#include "handler/sends/group_replies.h"
#include "handler/sends/group_send_queue.h"
#include "handler/sends/send_signals.h"
#include "handler/sends/send_watch.h"
#include "handler/handler_ctx.h"
#include "handler/intake/background_replies.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/message_handler.h"
#include "handler/commands/private_bills.h"
#include "handler/intake/msg_queue.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_timing.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/round_telling.h"
#include "handler/rounds/round_tick.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "lib/detect.h"
#include "lib/dispatch.h"
#include "lib/round_image_pruner.h"
#include "lib/win_archive_backfiller.h"
#include "listener/listener_guard.h"
#include "listener/relay_launcher.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "platform/app.h"
#include "platform/descriptors.h"
#include "platform/page_bridge.h"
#include "platform/page_server.h"
#include "platform/window.h"
#include "result_image/image_files.h"
#include "runtime/allocator_tuning.h"
#include "runtime/sleeper.h"
#include "state/app_state.h"
#include "wxapi/wx_api_client.h"

namespace zelk {
namespace {

constexpr int kFatalExit = 101;
constexpr int kUsageExit = 2;
constexpr std::uint16_t kDefaultPort = 8780;
// The application configuration is built on a thread with a stack this big.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Threads that run the async runtime beside the main thread.
constexpr unsigned kRuntimeThreads = 3;

struct Options {
  bool headless = false;
  std::uint16_t port = kDefaultPort;
};

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--port") {
      if (i + 1 >= argc) return Error("--port needs a number");
      const std::string_view text = argv[++i];
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return Error(fmt::format("--port: not a port number: {}", text));
      }
      options.port = static_cast<std::uint16_t>(value);
    } else {
      return Error(fmt::format("unknown option: {}", arg));
    }
  }
  return options;
}

int fatal(std::string_view text, const Error& err) {
  fmt::print(stderr, "{}: {}\n", text, err.full());
  std::fflush(stderr);
  return kFatalExit;
}

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits
// for it.
Result<AppContext> build_context_on_big_stack() {
  struct Job {
    AppContext context;
  } job;
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return Error(std::strerror(rc));
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        pthread_setname_np(pthread_self(), "zelk-context");
        static_cast<Job*>(arg)->context = build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return Error(std::strerror(rc));
  pthread_join(thread, nullptr);
  return job.context;
}

// A lasting text given up, or the chat client answering again after an
// outage, queues the telling jobs: what the groups were not told goes out as
// soon as it can. The listeners hold the send queue weakly, since the queue
// keeps them for its life.
void tell_untold_on_send_signals(const RoundFlow& flow) {
  if (!flow.sends) return;
  RoundFlow without_queue = flow;
  without_queue.sends = nullptr;
  std::weak_ptr<GroupSendQueue> queue = flow.sends;
  auto tell = [without_queue, queue] {
    RoundFlow again = without_queue;
    again.sends = queue.lock();
    if (again.sends) tell_untold_soon(again);
  };
  flow.sends->signals().on_given_up([tell](const std::string&, const SendTag&) { tell(); });
  flow.sends->signals().on_answers_again(tell);
}

// Starts the background tasks once, on the program's context.
void setup_hook(const HandlerCtx& ctx, IntakeReceiver receiver) {
  const App& app = ctx.app;
  start_chat_intake(ctx, std::move(receiver));

  auto time = std::make_shared<RealTime>();
  LotteryLoopDeps deps{.app = ctx.app, .db = ctx.db, .lottery = ctx.lottery, .sleeper = time, .clock = time};
  const RoundFlow flow = real_round_flow(ctx);
  deps.tick = make_round_tick(flow);
  tell_untold_on_send_signals(flow);
  // The lock comes on time even while the lottery site does not answer.
  start_round_clock(flow);
  deps.max_lock_lead = [db = ctx.db](const LotterySource& source) {
    return max_lock_lead_secs(*db, [&db, &source](std::int64_t base) { return lock_lead_secs(*db, source, base); });
  };
  start_lottery_loop(std::move(deps));

  App relay_app = app;
  std::shared_ptr<Sleeper> sleeper = time;
  app.spawn("relay_autostart", [relay_app, sleeper]() { return relay_autostart_task(relay_app, sleeper); });
  // The status says, while it lasts, that the chat client leaves sends unanswered.
  app.spawn("send_watch", [ctx, time]() { return send_watch_task(ctx, time, time, std::nullopt); });
  // Old round images go; the runtime never waits for the disk for it.
  app.spawn("round_image_pruning",
            [app, time]() { return round_image_pruning_task(app, round_image_folder(), time, time, std::nullopt); });
}

// The window "main" as the application configuration describes it, on the
// bridge's page address; the web view keeps its storage in the program's
// data folder.
WindowOptions main_window_options(const AppContext& context, std::string url, const App& app) {
  const WindowConfig& w = context.window;
  WindowOptions options{.title = std::string(w.title),
                        .width = w.inner_size.width,
                        .height = w.inner_size.height,
                        .min_width = w.min_inner_size.width,
                        .min_height = w.min_inner_size.height,
                        .centered = w.centered,
                        .resizable = w.resizable,
                        .icon_rgba = context.icon,
                        .icon_side = kWindowIconSide,
                        .url = std::move(url),
                        .storage_dir = std::nullopt};
  if (auto dir = app.app_data_dir()) options.storage_dir = *dir / "webview";
  return options;
}

// The win archive's backfill, once the page is up; a failure leaves the
// archive's reads saying that it is not complete. Between two chunks it lets
// the log catch up (when the checkpointer runs), so that the log is started
// again by a pass, not emptied at its bound inside a bet's wait.
std::unique_ptr<WinArchiveBackfiller> start_win_archive_backfill(const App& app, Checkpointer* checkpoints) {
  WinArchiveBackfiller::Options options;
  if (checkpoints != nullptr) options.after_chunk = [checkpoints] { checkpoints->let_log_catch_up(); };
  return std::make_unique<WinArchiveBackfiller>(
      app.state<Database>(),
      [app](const Error& why) {
        const std::string text = fmt::format("补录中奖记录失败: {}", why.full());
        fmt::print(stderr, "{}\n", text);
        emit_log(app, "error", text);
      },
      std::move(options));
}

}  // namespace

int run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\nusage: zelk [--headless] [--port N]\n", options.error().full());
    return kUsageExit;
  }

  // Every descriptor the system allows: the page server sizes its share
  // from it and leaves the rest to the program's own connections and files.
  (void)raise_descriptor_limit();
  keep_freed_memory_for_reuse();

  const std::filesystem::path db_path = db_file_path();
  // The win archive's backfill runs once the page is up (see below).
  auto db = Database::open(db_path, Database::WinArchiveLater::kYes);
  if (!db) return fatal("数据库打不开", db.error());

  // Its HTTP client is built on first use and cannot fail here.
  auto wx = std::make_shared<WxApiClient>();

  auto avatars = AvatarCache::create();
  if (!avatars) return fatal("头像缓存初始化失败", avatars.error());

  auto lottery = LotteryClient::create();
  if (!lottery) {
    // Its error already begins with "build lottery http client".
    fmt::print(stderr, "{}\n", lottery.error().full());
    return kFatalExit;
  }
  // A setting that cannot be read keeps the client's default; start-up goes on.
  if (auto url = store::lottery_url(**db)) (*lottery)->set_url(*url);
  if (auto token = store::lottery_token(**db)) (*lottery)->set_token(*token);

  auto voids = std::make_shared<VoidStore>();
  IntakeChannel intake = make_intake_channel();

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  const App app = App::create(io.get_executor(), default_app_paths());

  // Without it SQLite checkpoints inside the store's commits, as it does on
  // its own: slower, but nothing is lost, so start-up goes on. A pass that
  // fails is the operator's to know: the log grows until one succeeds.
  Checkpointer::Observer told{.passed = {}, .failed = [app](const Error& why) {
                                fmt::print(stderr, "{}\n", why.full());
                                std::fflush(stderr);
                                emit_log(app, "error", why.full());
                              }};
  auto checkpoints = Checkpointer::start(*db, db_path, Checkpointer::Options{}, std::move(told));
  if (!checkpoints) fmt::print(stderr, "{}\n", checkpoints.error().full());

  app.manage(std::make_shared<AppState>());
  app.manage(std::make_shared<Detect>());
  app.manage(std::make_shared<ListenerGuard>());
  app.manage(intake.queue);
  app.manage(std::move(*db));
  app.manage(std::move(wx));
  app.manage(std::move(*lottery));
  app.manage(std::move(voids));
  app.manage(std::move(*avatars));
  app.manage(std::make_shared<SeenDeliveries>());
  // Remembers the chat client program it started, so that it is started
  // once and its failure told once.
  app.manage(std::make_shared<RelayLauncher>());
  app.manage(std::make_shared<GroupReplies>());
  app.manage(std::make_shared<BackgroundReplies>());
  app.manage(std::make_shared<RoundFlowShares>());
  // The private "账单" reply lives with the bills, which build on the intake.
  app.manage(std::make_shared<PrivateBillsHook>(PrivateBillsHook{[](HandlerCtx c, std::string target) {
    return reply_bills_privately(std::move(c), std::move(target));
  }}));

  // The one context of the handlers, the listener and the commands: a state
  // missing here fails the start, naming it, rather than a later call.
  auto handler_ctx = HandlerCtx::from_app(app);
  if (!handler_ctx) return fatal("error while running application", handler_ctx.error());

  auto context = build_context_on_big_stack();
  if (!context) return fatal("unable to create thread with 8MiB stack", context.error());

  // Without a display (or a build without WebKitGTK) the page is served only.
  const bool windowed = !options->headless && Window::connect_display();
  if (!options->headless && !windowed) {
    fmt::print(stderr, "{}\n", window_built() ? "没有可用的显示器，只提供页面" : "此版本没有窗口，只提供页面");
  }

  PageServerConfig config{.port = options->port,
                          .secret = make_page_secret(),
                          .files = context->page_files,
                          .handler = [ctx = *handler_ctx](IpcCall& call) { return dispatch_command(ctx, call); }};
  auto server = PageServer::start(io.get_executor(), app, std::move(config));
  if (!server) return fatal("error while running application", server.error());
  std::unique_ptr<Window> window;
  if (windowed) {
    auto opened = Window::open(main_window_options(*context, (*server)->page_url(), app));
    if (!opened) return fatal("error while running application", opened.error());
    window = std::move(*opened);
  } else {
    // The secret goes to the console only where no window shows the page.
    fmt::print("{}\n", (*server)->page_url());
    std::fflush(stdout);
  }

  // Before the runtime runs, so that no command is handled before the
  // background tasks exist.
  setup_hook(*handler_ctx, std::move(intake.receiver));
  // Declared after the checkpointer: its thread ends before the
  // checkpointer it waits on.
  const std::unique_ptr<WinArchiveBackfiller> backfill =
      start_win_archive_backfill(app, checkpoints ? checkpoints->get() : nullptr);

  std::vector<std::thread> threads;
  // The window's event loop takes the main thread; one more runtime thread
  // stands in for it.
  const unsigned runtime_threads = windowed ? kRuntimeThreads + 1 : kRuntimeThreads;
  for (unsigned i = 0; i < runtime_threads; ++i) threads.emplace_back([&io] { io.run(); });
  if (window) {
    window->run_until_closed();
    // Closing the window ends the process where it stands: tasks stop in the
    // middle of what they do. The store needs no closing: a transaction cut
    // short is rolled back when the store next opens. The backfill ends
    // after its chunk, so that its share of the work is kept.
    backfill->request_stop();
    backfill->wait();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  }
  io.run();
  for (auto& t : threads) t.join();
  return 0;
}

}  // namespace zelk
