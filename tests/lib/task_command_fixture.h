#pragma once

// Task commands through the dispatcher: their bodies run on the fixture's
// io_context, so a test awaits the one answer inside run().

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "lib/command_fixture.h"
#include "runtime/notifier.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"

namespace zelk::testing {

class TaskCommandTest : public CommandTest {
 protected:
  void run(std::function<boost::asio::awaitable<void>()> body) {
    run_async(io_, std::move(body));
  }

  // Dispatches `name` and returns once its task has answered.
  boost::asio::awaitable<CommandAnswer> command(std::string name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<CommandAnswer>();
    auto answered = std::make_shared<Notifier>();
    IpcCall call{name, IpcPayload::from_json(std::move(args)), recording_reply(answer, [answered] { answered->notify(); })};
    answer->handled = dispatch_command(ctx(), call);
    if (answer->handled && !answer->answered) co_await answered->wait();
    co_return *answer;
  }

  // The same from outside a coroutine.
  CommandAnswer run_command(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    CommandAnswer out;
    run([&]() -> boost::asio::awaitable<void> { out = co_await command(name, args); });
    return out;
  }

  // A stand-in's control request: POST with a JSON body, or GET without one;
  // the answer's JSON (null when it is none).
  boost::asio::awaitable<nlohmann::json> control(std::string url, std::optional<nlohmann::json> body) {
    Result<HttpResponse> res = Error("not sent");
    if (body) {
      std::optional<std::string> text = body->dump();
      res = co_await control_http_.post(std::move(url), std::move(text));
    } else {
      res = co_await control_http_.get(std::move(url));
    }
    EXPECT_TRUE(res) << res.error().full();
    if (!res) co_return nlohmann::json();
    EXPECT_EQ(res->status, 200u) << res->body;
    co_return nlohmann::json::parse(res->body, nullptr, false);
  }

  HttpClient control_http_{HttpOptions{.timeout = testing::kStandInPatience}};
};

}  // namespace zelk::testing
