// The intake's replies that wait for the chat client run in the background,
// within a bound for the whole program.
#include "handler/intake/background_replies.h"

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "handler/handler_ctx.h"
#include "handler/intake/msg_queue.h"
#include "runtime/notifier.h"
#include "runtime/stop_signal.h"
#include "support/net/async_test.h"
#include "support/recording_app.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using Logs = std::vector<std::pair<std::string, std::string>>;

class BackgroundRepliesTest : public ::testing::Test {
 protected:
  // Each call reads the fixture's current background field, so clearing it in a test takes effect
  // for the next spawned reply.
  HandlerCtx ctx() const {
    HandlerCtx c{app, nullptr, nullptr, nullptr, nullptr, nullptr, intake.queue->sender()};
    c.background = background;
    return c;
  }
  // A reply that holds its slot until `gate` opens, as one to a client that
  // hangs does.
  bool spawn_held() {
    // True when the reply was taken into a slot, false when it was refused, as the tests below
    // read the result.
    return spawn_background_reply(ctx(), "held", [this]() { return held(this); });
  }
  // Each step notifies changed, so a coroutine waiting in until re-checks its predicate after
  // every start and end.
  static awaitable<void> held(BackgroundRepliesTest* self) {
    ++self->started;
    self->changed.notify();
    co_await self->gate.second.wait();
    ++self->ended;
    self->changed.notify();
  }
  // Re-checks only when changed is notified; a predicate that depends on anything else would wait
  // forever.
  awaitable<void> until(std::function<bool()> pred) {
    while (!pred()) co_await changed.wait();
  }

  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec{app};
  IntakeChannel intake = make_intake_channel();
  std::shared_ptr<BackgroundReplies> background = std::make_shared<BackgroundReplies>();
  std::pair<StopSource, StopToken> gate = make_stop_signal();
  Notifier changed;
  int started = 0;
  int ended = 0;
};

TEST_F(BackgroundRepliesTest, AtMostTheBoundRunAndARefusalIsToldOnceAStretchWithItsCount) {
  for (std::size_t n = 0; n < kBackgroundReplySlots; ++n) EXPECT_TRUE(spawn_held()) << n;
  EXPECT_FALSE(spawn_held());
  EXPECT_FALSE(spawn_held());
  const std::string full = "发送中的回复已满 " + std::to_string(kBackgroundReplySlots) + " 条，新的回复不再发送";
  EXPECT_EQ(rec.logs(), (Logs{{"warn", full}})) << "two refusals, one stretch";
  // All held replies must have started before the gate fires, and all must have ended before the
  // next spawns, so every slot is free again.
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await until([&] { return started == static_cast<int>(kBackgroundReplySlots); });
    gate.first.fire();
    co_await until([&] { return ended == static_cast<int>(kBackgroundReplySlots); });
  });

  // The old gate has fired, so a new pair is needed to hold the next batch of replies.
  gate = make_stop_signal();
  for (std::size_t n = 0; n < kBackgroundReplySlots; ++n) EXPECT_TRUE(spawn_held()) << "the slots are free again";
  EXPECT_FALSE(spawn_held());
  // The count 2 is the two refusals above; it is logged when a reply is next taken, before the new
  // stretch's refusal.
  const std::string unanswered = "回复已满期间 2 位玩家未收到回复";
  EXPECT_EQ(rec.logs(), (Logs{{"warn", full}, {"warn", unanswered}, {"warn", full}}))
      << "the stretch's count when a reply is started again, then a new stretch";
  gate.first.fire();
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await until([&] { return ended == 2 * static_cast<int>(kBackgroundReplySlots); });
  });
}

TEST_F(BackgroundRepliesTest, WithoutSlotsEveryReplyRuns) {
  // With no BackgroundReplies there is no bound: all kBackgroundReplySlots + 4 replies are taken
  // and nothing is logged.
  background = nullptr;
  for (std::size_t n = 0; n < kBackgroundReplySlots + 4; ++n) EXPECT_TRUE(spawn_held());
  gate.first.fire();
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await until([&] { return ended == static_cast<int>(kBackgroundReplySlots + 4); });
  });
  EXPECT_TRUE(rec.logs().empty());
}

}  // namespace
}  // namespace zelk
