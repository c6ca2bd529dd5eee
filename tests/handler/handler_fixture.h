#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/settings.h"
#include "handler/handler_ctx.h"
#include "handler/sends/group_replies.h"
#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/void_store.h"
#include "platform/app.h"
#include "state/app_state.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

// The message handlers against a real store in a temporary folder and a fake
// chat client that records what it is sent and answers as `answer` says
// (200 {} unless a test changes it). The link starts down: connect() raises
// the flag the send paths read.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    auto opened = Database::open(dir / "zelk.db");
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
    wx->set_base_url(chat.base_url());
  }

  // Built by hand: the lottery client plays no part in these handlers.
  HandlerCtx ctx() const {
    return HandlerCtx{app, state, db, wx, nullptr, voids, intake.queue->sender(), seen, replies};
  }

  void connect() { wx->set_connected(true); }
  void log_in_bot(const std::string& id) { (void)state->set_logged_in(id, "Bot", ""); }

  void run(std::function<boost::asio::awaitable<void>()> body) { run_async(io, std::move(body)); }

  // The bodies the chat client got on /api/send and /api/send-image, in order.
  std::vector<nlohmann::json> sends() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : chat.requests()) {
      if (r.target == "/api/send" || r.target == "/api/send-image") out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  std::vector<std::string> sent_texts() const {
    std::vector<std::string> out;
    for (const auto& s : sends()) out.push_back(s.value("text", ""));
    return out;
  }

  void set_setting(const std::string& key, const std::string& value) {
    auto done = store::set_setting(*db, key, value);
    ASSERT_TRUE(done) << done.error().full();
  }

  TempDir dir;  // outlives the io_context, whose suspended tasks may hold the store
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  RecordingApp rec{app};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<Database> db;
  std::shared_ptr<WxApiClient> wx = std::make_shared<WxApiClient>();
  std::shared_ptr<VoidStore> voids = std::make_shared<VoidStore>();
  std::shared_ptr<SeenDeliveries> seen = std::make_shared<SeenDeliveries>();
  std::shared_ptr<GroupReplies> replies = std::make_shared<GroupReplies>();
  IntakeChannel intake = make_intake_channel();
  std::function<FakeReply(const FakeRequest&)> answer = [](const FakeRequest&) { return FakeReply{200, "{}"}; };
  FakeHttpServer chat{io.get_executor(), [this](const FakeRequest& r) { return answer(r); }};
};

}  // namespace zelk::testing
