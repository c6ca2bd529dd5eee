#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "lib/command_fixture.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"
#include "wxapi/http_client.h"
#include "wxapi/wx_api_client.h"

namespace zelk::testing {

// The command fixture with the chat client stand-in behind a real
// WxApiClient, for the commands that run as tasks and talk to the chat.
class ChatCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    wx_->set_base_url(kesp_.base_url());
    app_.manage(wx_);
  }

  // Calls a task command through the dispatcher and runs the io_context
  // until it has answered.
  CommandAnswer run_command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<CommandAnswer>();
    IpcCall c{name, IpcPayload::from_json(std::move(args)), IpcReply([answer](IpcAnswer a) {
                answer->answered = true;
                answer->ok = a.ok;
                if (a.ok) {
                  answer->value = nlohmann::ordered_json::parse(a.body);
                } else {
                  answer->error = a.body;
                }
              })};
    answer->handled = dispatch_command(app_, c);
    // A safety net against a hung command, never a wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    io_.restart();
    while (answer->handled && !answer->answered && std::chrono::steady_clock::now() < give_up) {
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answer->answered) << name;
    return *answer;
  }

  // A request to the stand-in's control interface; its JSON answer.
  nlohmann::json sim(std::string path, std::optional<nlohmann::json> body = std::nullopt) {
    nlohmann::json out;
    io_.restart();
    run_async(io_, [&]() -> boost::asio::awaitable<void> {
      const std::string url = kesp_.base_url() + path;
      Result<HttpResponse> res = Error("not sent");
      if (body) {
        res = co_await http_.post(url, body->dump());
      } else {
        res = co_await http_.get(url);
      }
      EXPECT_TRUE(res) << path;
      if (!res) co_return;
      EXPECT_EQ(res->status, 200u) << path << " " << res->body;
      out = nlohmann::json::parse(res->body, nullptr, false);
    });
    return out;
  }

  void log_in() { sim("/_sim/login", nlohmann::json{{"uid", "bot1"}, {"nick", "Bot"}}); }
  void set_groups(nlohmann::json groups) { sim("/_sim/groups", nlohmann::json{{"groups", std::move(groups)}}); }
  void fault(const std::string& path, int status, int count = 1) {
    sim("/_sim/fault", nlohmann::json{{"path", path}, {"status", status}, {"count", count}});
  }
  // What the bot sent, in order.
  nlohmann::json sent() { return sim("/_sim/sent").value("sent", nlohmann::json::array()); }

  KespProcess kesp_;
  HttpClient http_{HttpOptions{.timeout = std::chrono::seconds(5)}};
  std::shared_ptr<WxApiClient> wx_ = std::make_shared<WxApiClient>();
};

}  // namespace zelk::testing
