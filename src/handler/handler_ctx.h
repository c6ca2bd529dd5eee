#pragma once

#include <memory>

#include "handler/intake/msg_queue.h"
#include "platform/app.h"
#include "util/error.h"

namespace zelk {

class AppState;
class BackgroundReplies;
class Clock;
class Database;
class GroupReplies;
class SeenDeliveries;
class WxApiClient;
class LotteryClient;
class PageChangeBatch;
class VoidStore;

// What the intake tasks, the message handlers, the round flow, the
// event-stream listener and the commands carry: the application handle and
// the one instance of each shared state the shell registered at start-up.
// The running program builds it once, at start-up, and hands copies on.
// Copying takes one more reference on each state and one more sending end of
// the intake channel; copies are independent and may live on different
// tasks. Holds no lock and no mutable state of its own.
//
// Database calls lock the store's mutex and run on the calling thread: every
// handler that reads or writes the store blocks its runtime thread for that
// call (never across a wait), as the headers of the handlers say.
struct HandlerCtx {
  App app;
  std::shared_ptr<AppState> state;
  std::shared_ptr<Database> db;
  std::shared_ptr<WxApiClient> wx;
  std::shared_ptr<LotteryClient> lottery;
  std::shared_ptr<VoidStore> voids;
  IntakeSender queue;
  std::shared_ptr<SeenDeliveries> seen{};   // the message ids of the last hour
  std::shared_ptr<GroupReplies> replies{};  // the background mention replies
  std::shared_ptr<Clock> clock{};  // "now" of the bet handler's clock tests; null: the system clock
  // Set by the intake for the finishes of one batch: their "data:changed"
  // goes out once, after the batch. Null: each goes out at once.
  std::shared_ptr<PageChangeBatch> changes{};
  // The slots of the intake's replies that wait for the chat client; null:
  // those replies run without a bound (see spawn_background_reply).
  std::shared_ptr<BackgroundReplies> background{};

  // The context of the shared states registered with `app`: AppState,
  // Database, WxApiClient, LotteryClient, VoidStore, MsgQueue,
  // SeenDeliveries and GroupReplies, each required (the first one missing,
  // in that order, fails it with kNotFound and its name), and BetClock and
  // BackgroundReplies where there are. Called once, at start-up, after every
  // state is registered and before anything is served, so that a missing
  // state fails the start rather than a later call.
  [[nodiscard]] static Result<HandlerCtx> from_app(const App& app);
};

// The clock the bet handler judges the lock window by: an optional shared
// state (tests run the lottery's time on a manual clock); without it, the
// system clock.
struct BetClock {
  std::shared_ptr<Clock> clock{};
};

// Queues `message` into the context's intake channel without waiting; once
// the intake has gone the message is dropped without a report.
void push_event(const HandlerCtx& ctx, ChatMessage message);

}  // namespace zelk
