#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "handler/handler_ctx.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "lib/detect.h"
#include "lib/dispatch.h"
#include "lottery/lottery_client.h"
#include "platform/app.h"
#include "platform/ipc.h"
#include "state/app_state.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

// What a command answered: its JSON value, or its error text.
struct CommandAnswer {
  bool handled = false;  // false: the name is not in the table
  bool answered = false;
  bool ok = false;
  nlohmann::ordered_json value;  // key order as sent
  std::string error;
};

// A reply that records the one answer into `answer`, then runs `then`.
inline IpcReply recording_reply(std::shared_ptr<CommandAnswer> answer, std::function<void()> then = {}) {
  return IpcReply([answer = std::move(answer), then = std::move(then)](IpcAnswer a) {
    answer->answered = true;
    answer->ok = a.ok;
    if (a.ok) {
      answer->value = nlohmann::ordered_json::parse(a.body);
    } else {
      answer->error = a.body;
    }
    if (then) then();
  });
}

// Calls `name` with `args` through `handler` and collects the one answer
// (immediate commands answer before the call returns).
template <class Handler>
CommandAnswer call_command(Handler&& handler, const std::string& name, IpcPayload payload) {
  auto answer = std::make_shared<CommandAnswer>();
  IpcCall call{name, std::move(payload), recording_reply(answer)};
  answer->handled = handler(call);
  return *answer;
}

// A real store in a temporary folder, an application handle with the shared
// states the commands take, and a recorder of its page events. APPDATA
// points into the temporary folder, so db_file_path() lies there too.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(db_file_path());
    ASSERT_TRUE(opened) << opened.error().full();
    db_ = std::move(*opened);
    app_.manage(state_);
    app_.manage(detect_);
    app_.manage(db_);
  }

  CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return call_command([this](IpcCall& c) { return dispatch_command(ctx(), c); }, name,
                        IpcPayload::from_json(std::move(args)));
  }

  // Asserts a success and gives its value.
  nlohmann::ordered_json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    CommandAnswer a = call(name, std::move(args));
    EXPECT_TRUE(a.handled && a.answered && a.ok) << name << ": " << a.error;
    return a.value;
  }

  // The context the program's dispatcher carries, of the states this test
  // registered (one it left out is null), on the fixture's intake channel.
  HandlerCtx ctx() const {
    return HandlerCtx{app_,
                      state_,
                      db_,
                      app_.try_state<WxApiClient>(),
                      app_.try_state<LotteryClient>(),
                      app_.try_state<VoidStore>(),
                      intake_.queue->sender(),
                      app_.try_state<SeenDeliveries>(),
                      app_.try_state<GroupReplies>()};
  }

  std::size_t changes() const { return rec_.events("data:changed").size(); }

  Database& db() { return *db_; }

  TempDir dir_;
  ScopedEnv appdata_{"APPDATA", dir_.path().string()};
  boost::asio::io_context io_;
  App app_ = App::create(io_.get_executor(), AppPaths{});
  RecordingApp rec_{app_};
  std::shared_ptr<Database> db_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<Detect> detect_ = std::make_shared<Detect>();
  IntakeChannel intake_ = make_intake_channel();
};

}  // namespace zelk::testing
