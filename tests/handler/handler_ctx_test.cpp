/*
 * Checks that HandlerCtx::from_app gathers the program's shared states from an App. States opens a
 * real database in a temporary folder and builds one instance of every other state, and
 * register_with hands all of them but one to an App. The first test removes each state in turn and
 * expects from_app to fail with kNotFound, naming the missing one. The second registers everything
 * and expects the context to hold those same instances and to feed the registered intake channel.
 */
#include "handler/handler_ctx.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "db/database.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "lottery/lottery_client.h"
#include "state/app_state.h"
#include "support/temp_dir.h"
#include "wxapi/wx_api_client.h"

namespace zelk {
namespace {

// The states of a running program, each registered by name, so that a test
// can leave one out.
struct States {
  States() {
    auto opened = Database::open(dir.path() / "zelk.db");
    // Throwing here stops the test at once, instead of running on with a null database.
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
    auto created = LotteryClient::create();
    if (!created) throw std::runtime_error(created.error().full());
    lottery = std::move(*created);
  }

  // Registers every state but `left_out` with `app`.
  void register_with(const App& app, const std::string& left_out) const {
    // Each entry delays its manage call, so the loop can skip one entry by name; the names match
    // the text that from_app's error gives.
    const std::vector<std::pair<std::string, std::function<void()>>> all = {
        {"AppState", [&] { app.manage(state); }},
        {"Database", [&] { app.manage(db); }},
        {"WxApiClient", [&] { app.manage(wx); }},
        {"LotteryClient", [&] { app.manage(lottery); }},
        {"VoidStore", [&] { app.manage(voids); }},
        {"MsgQueue", [&] { app.manage(intake.queue); }},
        {"SeenDeliveries", [&] { app.manage(seen); }},
        {"GroupReplies", [&] { app.manage(replies); }},
    };
    for (const auto& [name, manage] : all) {
      // An empty left_out matches no name, so all eight states are registered.
      if (name != left_out) manage();
    }
  }

  // dir is declared first, so it is destroyed last, after the database opened inside it.
  testing::TempDir dir;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<Database> db;
  std::shared_ptr<WxApiClient> wx = std::make_shared<WxApiClient>();
  std::shared_ptr<LotteryClient> lottery;
  std::shared_ptr<VoidStore> voids = std::make_shared<VoidStore>();
  IntakeChannel intake = make_intake_channel();
  std::shared_ptr<SeenDeliveries> seen = std::make_shared<SeenDeliveries>();
  std::shared_ptr<GroupReplies> replies = std::make_shared<GroupReplies>();
};

TEST(HandlerCtx, AStartWithoutOneOfItsStatesFailsNamingIt) {
  const States states;
  for (const std::string missing : {"AppState", "Database", "WxApiClient", "LotteryClient", "VoidStore", "MsgQueue",
                                    "SeenDeliveries", "GroupReplies"}) {
    // Each missing name gets a fresh io_context and App, so registrations from the previous pass
    // do not carry over.
    boost::asio::io_context io;
    const App app = App::create(io.get_executor(), AppPaths{});
    states.register_with(app, missing);
    auto ctx = HandlerCtx::from_app(app);
    ASSERT_FALSE(ctx) << missing;
    EXPECT_EQ(ctx.error().kind(), ErrorKind::kNotFound) << missing;
    EXPECT_EQ(ctx.error().to_string(), "shared state not registered: " + missing);
  }
}

TEST(HandlerCtx, HoldsTheOneInstanceOfEachState) {
  States states;
  boost::asio::io_context io;
  const App app = App::create(io.get_executor(), AppPaths{});
  states.register_with(app, "");
  auto ctx = HandlerCtx::from_app(app);
  ASSERT_TRUE(ctx) << ctx.error().full();
  // These compare shared_ptr addresses: the context holds the registered instances, not copies.
  EXPECT_EQ(ctx->state, states.state);
  EXPECT_EQ(ctx->db, states.db);
  EXPECT_EQ(ctx->wx, states.wx);
  EXPECT_EQ(ctx->lottery, states.lottery);
  EXPECT_EQ(ctx->voids, states.voids);
  EXPECT_EQ(ctx->seen, states.seen);
  EXPECT_EQ(ctx->replies, states.replies);
  // Neither state was registered, so from_app leaves both null.
  EXPECT_EQ(ctx->clock, nullptr) << "no BetClock: the system clock";
  EXPECT_EQ(ctx->background, nullptr) << "no BackgroundReplies: replies without a bound";

  // Its queue is the registered channel's.
  push_event(*ctx, ChatMessage{});
  // The event went through the context's queue sender, so receiving it here shows that the sender
  // and this receiver share one channel.
  EXPECT_TRUE(states.intake.receiver.try_recv());
}

}  // namespace
}  // namespace zelk
