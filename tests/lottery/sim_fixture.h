#pragma once

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/http_client.h"
#include "lottery/lottery_client.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"
#include "support/net/lottery_sim_process.h"

namespace zelk::testing {

// Local times of the tests are those of one fixed zone without clock changes.
inline void use_test_time_zone() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

// 2024-03-10 12:00:00 in the test zone: exactly draw 9500240 of a 180 s
// lottery on the stand-in's clock.
inline constexpr std::int64_t kNoon = 1710043200;
inline constexpr std::int64_t kNoonIssue = kNoon / 180;
inline constexpr const char* kToday = "2024-03-10";
inline constexpr const char* kYesterday = "2024-03-09";
inline constexpr const char* kSimToken = "tok-123";

// One lottery site stand-in for the whole suite, reset before each test with
// its clock at kNoon.
class SimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    use_test_time_zone();
    sim_ = new LotterySimProcess(LotterySimOptions{.token = kSimToken});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(sim_, nullptr);
    control("/_sim/reset", nlohmann::json::object());
    control("/_sim/clock", {{"now", kNoon * 1000}});
  }

  // A control call; its answer.
  nlohmann::json control(const std::string& path, const nlohmann::json& body) {
    return control_at(sim_->base_url(), path, body);
  }
  nlohmann::json control_at(const std::string& base, const std::string& path, const nlohmann::json& body) {
    nlohmann::json out;
    run([&]() -> boost::asio::awaitable<void> {
      std::string url = base + path;
      std::optional<std::string> text = body.dump();
      auto answer = co_await control_http_.post(std::move(url), std::move(text));
      EXPECT_TRUE(answer) << answer.error().full();
      if (!answer) co_return;
      EXPECT_EQ(answer->status, 200u) << answer->body;
      out = nlohmann::json::parse(answer->body);
    });
    return out;
  }
  void fault(nlohmann::json spec) { control("/_sim/fault", spec); }

  // The paths the stand-in was asked for since the last reset, in order.
  std::vector<std::string> requested() { return requested_at(sim_->base_url()); }
  std::vector<std::string> requested_at(const std::string& base) {
    std::vector<std::string> out;
    run([&]() -> boost::asio::awaitable<void> {
      std::string url = base + "/_sim/requests";
      auto answer = co_await control_http_.get(std::move(url));
      EXPECT_TRUE(answer) << answer.error().full();
      if (!answer) co_return;
      const nlohmann::json listed = nlohmann::json::parse(answer->body);
      for (const auto& r : listed.at("requests")) {
        out.push_back(r.at("path").get<std::string>() + r.at("query").get<std::string>());
      }
    });
    return out;
  }

  void run(std::function<boost::asio::awaitable<void>()> body) { run_async(io_, std::move(body)); }

  // The stand-in's result-page URL for a kind.
  static std::string url(std::uint32_t category, std::uint32_t code) {
    return sim_->base_url() + "/lottery/" + std::to_string(category) + "/" + std::to_string(code);
  }

  static std::shared_ptr<LotteryClient> client_for(const std::string& url,
                                                   LotteryClientOptions options = LotteryClientOptions{}) {
    auto made = LotteryClient::create(options);
    EXPECT_TRUE(made) << made.error().full();
    (*made)->set_url(url);
    return *made;
  }

  static inline LotterySimProcess* sim_ = nullptr;
  boost::asio::io_context io_;
  HttpClient control_http_{HttpOptions{.timeout = testing::kStandInPatience}};
};

}  // namespace zelk::testing
