#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "handler/intake/msg_queue.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/void_store.h"
#include "handler/sends/group_replies.h"
#include "http/http_client.h"
#include "lib/task_command_fixture.h"
#include "lottery/lottery_client.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

// The command fixture with the chat client stand-in behind a real
// WxApiClient, for the commands that run as tasks and talk to the chat.
class ChatCommandTest : public TaskCommandTest {
 protected:
  void SetUp() override {
    TaskCommandTest::SetUp();
    wx_->set_base_url(kesp_.base_url());
    app_.manage(wx_);
  }

  // A request to the stand-in's control interface; its JSON answer.
  nlohmann::json sim(const std::string& path, std::optional<nlohmann::json> body = std::nullopt) {
    nlohmann::json out;
    run([&]() -> boost::asio::awaitable<void> {
      std::string url = kesp_.base_url() + path;
      out = co_await control(std::move(url), body);
    });
    return out;
  }

  // Everything a handler context takes besides the chat client, so that the
  // program's own handler bodies run. Call under ASSERT_NO_FATAL_FAILURE.
  void manage_handler_states() {
    auto lottery = LotteryClient::create();
    ASSERT_TRUE(lottery);
    app_.manage(*lottery);
    app_.manage(std::make_shared<VoidStore>());
    app_.manage(intake_.queue);
    app_.manage(std::make_shared<SeenDeliveries>());
    app_.manage(std::make_shared<GroupReplies>());
    app_.manage(std::make_shared<RoundFlowShares>());
  }

  void log_in() { sim("/_sim/login", nlohmann::json{{"uid", "bot1"}, {"nick", "Bot"}}); }
  void set_groups(nlohmann::json groups) { sim("/_sim/groups", nlohmann::json{{"groups", std::move(groups)}}); }
  void fault(const std::string& path, int status, int count = 1) {
    sim("/_sim/fault", nlohmann::json{{"path", path}, {"status", status}, {"count", count}});
  }
  // What the bot sent, in order.
  nlohmann::json sent() { return sim("/_sim/sent").value("sent", nlohmann::json::array()); }

  KespProcess kesp_;
  std::shared_ptr<WxApiClient> wx_ = std::make_shared<WxApiClient>();
};

}  // namespace zelk::testing
