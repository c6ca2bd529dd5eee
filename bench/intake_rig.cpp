/*
 * Builds and drives a benchmark harness around the program's message intake. The free functions
 * lay out the store (open_bench_store, then open_games) and make numbered bet messages whose
 * number travels in the local id. IntakeRig wires a fake chat server, a lottery set to an open
 * issue and the shared states into an App, then runs the intake workers on io_context threads of
 * its own. Every handled message, whether handled at once or finished after a shard's commit,
 * passes through Impl::handled_one, which feeds the counter that wait_handled blocks on. start
 * must run before pushed messages can be handled, and stop or the destructor joins the threads.
 */
#include "intake_rig.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/monitor_rooms.h"
#include "db/score_transfer.h"
#include "handler/handler_ctx.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/intake.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"
#include "runtime/stop_signal.h"
#include "state/app_state.h"
#include "support/net/fake_http_server.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"

namespace zelk::bench {
namespace {

// A failed benchmark precondition cannot be recovered from, so the reason goes to stderr and the
// process aborts rather than throwing.
void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "intake rig: %s\n", what.c_str());
    std::abort();
  }
}

// Issue 1's period began this long before the run, so that every bet is
// sent within it (a bet sent before its period began is refused).
constexpr std::int64_t kPeriodBegunSecs = 10;

}  // namespace

// Group ids depend only on the index, so open_games and bet_text agree: group 5 is "R:bench5" in
// both.
std::string group_id(int g) { return fmt::format("R:bench{}", g); }

std::string player_id(Players players, int g, int p) {
  // With kInEveryGroup the ids repeat across groups ("p3" in each group); otherwise the group is
  // part of the id ("g5p3").
  return players == Players::kInEveryGroup ? fmt::format("p{}", p) : fmt::format("g{}p{}", g, p);
}

std::shared_ptr<Database> open_bench_store(const ScratchDir& dir) {
  auto db = Database::open(dir.path() / "vond_assistant.db");
  // The error text is built only when the open failed; on success the message is an unused empty
  // string.
  check(db.has_value(), db ? "" : db.error().full());
  return *db;
}

void open_games(Database& db, Players players) {
  for (int g = 0; g < kRigGroups; ++g) {
    MonitorRoom room;
    room.room_wxid = group_id(g);
    room.room_name = room.room_wxid;
    room.enabled = true;
    check(store::upsert_room(db, room).has_value(), "upsert_room");
    GameConfig config;
    config.room_wxid = group_id(g);
    config.enabled = true;
    check(store::save_game_config(db, config).has_value(), "save_game_config");
    // Every group's current issue is 1, the issue the rig's lottery state leaves open.
    check(store::set_current_issue(db, group_id(g), 1).has_value(), "set_current_issue");
    for (int p = 0; p < kRigPlayersPerGroup; ++p) {
      const std::string player = player_id(players, g, p);
      // Every player is credited 1e12 points labelled "bench"; with kInEveryGroup the same player
      // id is credited once per group.
      check(store::adjust_score(db, group_id(g), player, player, 1e12, "bench", "bench", "bench").has_value(),
            "adjust_score");
    }
  }
}

int next_run() {
  // The counter is process-wide and starts at zero, so the first call returns 1 and no two calls,
  // from any thread, return the same number.
  static std::atomic<int> runs{0};
  return ++runs;
}

IncomingText bet_text(int run, int seq, Players players, double stake) {
  // Messages cycle through the groups. For example, seq 130 goes to group 130 % 64 = 2 with player
  // index (130 / 64) % 50 = 2. Being even, it bets on 双, as in "双10" for a stake of 10.
  const int g = seq % kRigGroups;
  const std::string player = player_id(players, g, (seq / kRigGroups) % kRigPlayersPerGroup);
  return IncomingText{.conversation_id = group_id(g),
                      .sender = player,
                      .sender_name = player,
                      .content = fmt::format("{}{:.0f}", (seq & 1) ? "单" : "双", stake),
                      .server_id = fmt::format("s{}-{}", run, seq),
                      .local_id = fmt::format("l{}-{}", run, seq),
                      .at_list = {},
                      .send_time = now_ts()};
}

int seq_of(const ChatMessage& message) {
  // Parses the digits after the last '-', so "l3-130" gives 130; std::stoi throws if no number
  // follows.
  return std::stoi(message.local_id.substr(message.local_id.rfind('-') + 1));
}

// Members are built in declaration order, so io exists before the work guard, fake server and App
// that take its executor.
struct IntakeRig::Impl {
  explicit Impl(std::shared_ptr<Database> store)
      : db(std::move(store)),
        work(boost::asio::make_work_guard(io)),
        chat(io.get_executor(), [](const testing::FakeRequest&) { return testing::FakeReply{200, "{}"}; }),
        app(App::create(io.get_executor(), {})) {}

  // Ends the handling of message `seq`: told to the benchmark, then counted.
  void handled_one(int seq) {
    // The callback runs before the count rises, so once wait_handled returns, the callbacks for
    // every counted message have already been made.
    if (handled) handled(seq);
    handled_count.fetch_add(1);
    // Taking the mutex before notifying means a waiter that has just checked the count under it is
    // already waiting, so the wake-up is not lost.
    std::lock_guard hold(handled_mu);
    handled_cv.notify_all();
  }

  static boost::asio::awaitable<void> timed(Impl* rig, HandlerCtx ctx, ChatMessage message) {
    // The seq is read before the message is moved into the handler.
    const int seq = seq_of(message);
    co_await handle_hook_event(std::move(ctx), std::move(message));
    rig->handled_one(seq);
  }

  // An event stored in a shard's shared transaction is done once its
  // finish, which runs after the commit, is.
  static boost::asio::awaitable<void> timed_finish(Impl* rig, int seq, IntakeFinish finish, HandlerCtx ctx,
                                                   Result<void> commit) {
    co_await finish(std::move(ctx), std::move(commit));
    rig->handled_one(seq);
  }

  std::optional<IntakeFinish> timed_stage(const HandlerCtx& c, const ChatMessage& message) {
    // If the event is not staged, nullopt is passed on unchanged; otherwise its finish is wrapped
    // so the count rises only after the commit's finish has run.
    std::optional<IntakeFinish> finish = stage_hook_event(c, message);
    if (!finish) return std::nullopt;
    // The wrapper captures this, so the Impl has to outlive every staged finish; stop() joins the
    // runtime threads before the Impl is destroyed.
    return IntakeFinish([this, seq = seq_of(message), f = std::move(*finish)](HandlerCtx c2, Result<void> commit) {
      return timed_finish(this, seq, f, std::move(c2), std::move(commit));
    });
  }

  const std::shared_ptr<Database> db;
  boost::asio::io_context io;
  // Keeps io.run() from returning while no work is queued; stop() resets it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  testing::FakeHttpServer chat;
  App app;
  IntakeChannel intake = make_intake_channel();
  // Empty until the constructor has registered the shared states with app and built the context
  // from them.
  std::optional<HandlerCtx> ctx;
  // Set by start(), so stop() fires it only if start() ran.
  std::optional<StopSource> stop;
  std::mutex log_mu;
  std::string first_complaint;  // guarded by log_mu
  Handled handled;              // set before the runtime starts
  std::atomic<int> handled_count{0};
  std::mutex handled_mu;
  std::condition_variable handled_cv;
  std::vector<std::thread> runtime;
  // Makes stop() run once, whether it is called directly or by the destructor.
  bool stopped = false;
};

IntakeRig::IntakeRig(std::shared_ptr<Database> db) : impl_(std::make_unique<Impl>(std::move(db))) {
  Impl& rig = *impl_;
  // Payloads of "bot:log" events are parsed without exceptions. An object whose level is missing
  // or not "ok" becomes the complaint if none is kept yet, while unparsable payloads are neither
  // printed nor kept.
  rig.app.subscribe([&rig](std::string_view name, std::string_view payload) {
    if (name != "bot:log") return;
    auto line = nlohmann::json::parse(payload, nullptr, false);
    if (std::getenv("BENCH_TRACE") && line.is_object()) std::fprintf(stderr, "%s\n", std::string(payload).c_str());
    if (line.is_object() && line.value("level", "") != "ok") {
      std::lock_guard hold(rig.log_mu);
      if (rig.first_complaint.empty()) rig.first_complaint = std::string(payload);
    }
  });
  auto wx = std::make_shared<WxApiClient>();
  // Sends go to the in-process fake server, which answers every request with status 200 and "{}".
  wx->set_base_url(rig.chat.base_url());
  wx->set_connected(true);
  auto lottery = LotteryClient::create();
  check(lottery.has_value(), "LotteryClient::create");
  // Bets in a lottery room wait for the lottery's first answer: issue 0
  // drawn, issue 1 (every room's current one) open and its draw far beyond
  // the run (a bet on an issue whose draw time is unknown is refused).
  const std::int64_t period = (*lottery)->source().frequency_sec;
  // The period must exceed kPeriodBegunSecs plus 120 s, that is, 130 s.
  check(period > kPeriodBegunSecs + 120, fmt::format("a lottery period of {} s is too short for the run", period));
  LotteryState drawn;
  drawn.pre_draw_issue = 0;
  drawn.draw_issue = 1;
  // The draw time is now + period - 10. With a 300 s period, for example, the draw falls 290 s
  // after set-up, and issue 1 stays open until then.
  drawn.draw_time = format_local(now_ts() + period - kPeriodBegunSecs, "%Y-%m-%d %H:%M:%S");
  (*lottery)->set_state(drawn);
  rig.app.manage(std::make_shared<AppState>());
  rig.app.manage(rig.db);
  rig.app.manage(wx);
  rig.app.manage(*lottery);
  rig.app.manage(std::make_shared<VoidStore>());
  rig.app.manage(rig.intake.queue);
  rig.app.manage(std::make_shared<SeenDeliveries>());
  rig.app.manage(std::make_shared<GroupReplies>());
  // The context is built from the states managed above.
  auto ctx = HandlerCtx::from_app(rig.app);
  check(ctx.has_value(), ctx ? "" : ctx.error().full());
  rig.ctx = std::move(*ctx);
}

IntakeRig::~IntakeRig() { stop(); }

const App& IntakeRig::app() const { return impl_->app; }
const HandlerCtx& IntakeRig::ctx() const { return *impl_->ctx; }
boost::asio::any_io_executor IntakeRig::executor() const { return impl_->io.get_executor(); }

void IntakeRig::start(unsigned threads, Handled handled) {
  Impl& rig = *impl_;
  // handled is stored before any runtime thread exists, so those threads read it without locking.
  rig.handled = std::move(handled);
  auto [stop, stop_token] = make_stop_signal();
  rig.stop.emplace(std::move(stop));
  // The workers are started before the threads that run io. One handler covers messages handled at
  // once, and the other covers messages staged into a shard's shared transaction.
  start_intake_workers(
      *rig.ctx, std::move(rig.intake.receiver),
      [r = &rig](HandlerCtx c, ChatMessage m) { return Impl::timed(r, std::move(c), std::move(m)); },
      [r = &rig](const HandlerCtx& c, const ChatMessage& m) { return r->timed_stage(c, m); }, stop_token);
  // Each thread runs the same io_context until it is stopped.
  for (unsigned n = 0; n < threads; ++n) rig.runtime.emplace_back([&rig] { rig.io.run(); });
}

void IntakeRig::push(ChatMessage message) const { push_event(impl_->intake.queue->sender(), std::move(message)); }

void IntakeRig::wait_handled(int count) const {
  Impl& rig = *impl_;
  std::unique_lock hold(rig.handled_mu);
  // The predicate is rechecked on every notify from handled_one and returns once handled_count
  // reaches count.
  rig.handled_cv.wait(hold, [&] { return rig.handled_count.load() >= count; });
}

void IntakeRig::stop() {
  Impl& rig = *impl_;
  if (rig.stopped) return;
  rig.stopped = true;
  // The intake is told to stop first. Dropping the work guard and stopping io then makes run()
  // return on every thread, and the threads are joined.
  if (rig.stop) rig.stop->fire();
  rig.work.reset();
  rig.io.stop();
  for (auto& t : rig.runtime) t.join();
}

void IntakeRig::check_staked(double expected) const {
  double staked = 0;
  for (int g = 0; g < kRigGroups; ++g) {
    auto bets = store::current_round_bets(*impl_->db, group_id(g));
    check(bets.has_value(), "current_round_bets");
    // Sums the stakes of every group's current-round bets.
    for (const auto& b : *bets) staked += b.amount;
  }
  std::string complaint;
  {
    std::lock_guard hold(impl_->log_mu);
    // Copied under the lock because runtime threads may still be setting it.
    complaint = impl_->first_complaint;
  }
  // The comparison is exact: the stored total must equal expected bit for bit.
  check(staked == expected, fmt::format("stored {} of {} points staked; first complaint: {}", staked, expected, complaint));
}

}  // namespace zelk::bench
