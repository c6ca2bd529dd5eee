#include "support/net/lottery_sim_process.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/loopback_http.h"
#include "support/net/kesp_process.h"
#include "support/temp_dir.h"

namespace zelk::testing {

std::filesystem::path lottery_sim_dir() {
  return test_source_dir().parent_path() / "tools" / "lottery-sim";
}

LotterySimProcess::LotterySimProcess(LotterySimOptions options) : host_(options.host) {
  ReadyListener ready;
  ProcessSpec spec{"node",
                   {(lottery_sim_dir() / "server.js").string(), "--host", options.host, "--port",
                    std::to_string(options.port), "--interval", std::to_string(options.interval.count())},
                   lottery_sim_dir(),
                   {{"LOTTERY_SIM_READY_PORT", std::to_string(ready.port())}, {"LOTTERY_SIM_EXIT_WITH_PARENT", "1"}}};
  // An empty token leaves --token out entirely.
  if (!options.token.empty()) {
    spec.args.push_back("--token");
    spec.args.push_back(options.token);
  }
  auto pid = spawn_detached(spec);
  if (!pid) throw std::runtime_error("cannot start node: " + pid.error().full());
  pid_ = *pid;
  port_ = ready.wait_for_report();
  // A fixed nonzero port already bound by someone else is a likely cause, hence the host and port
  // in the message.
  if (port_ == 0) throw std::runtime_error(fmt::format("the lottery stand-in did not report its port within {} s (is {}:{} taken?)",
                                        kStandInPatience.count(), options.host, options.port));
}

LotterySimProcess::~LotterySimProcess() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);  // reaped by the spawn helper's thread
}

std::string LotterySimProcess::base_url() const { return fmt::format("http://{}:{}", host_, port_); }

void LotterySimProcess::lay_cadence(std::int64_t code, std::chrono::seconds spacing) {
  // Each control call must answer 200; EXPECT_EQ records a failure and goes on, so the later calls
  // still run.
  const auto call = [this](const std::string& path, const std::string& body) {
    const HttpAnswer answer = http_call_at(host_, port_, "POST", path, body);
    EXPECT_EQ(answer.status, 200) << path << " " << body << ": " << answer.body;
  };
  // The stand-in's clock names the moments of both draws: unix milliseconds.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The older draw comes first: with spacing 60 s the clock is set to now-120 s and a draw made,
  // then to now-60 s and another, leaving two draws 60 s apart.
  for (const auto ago : {2 * spacing, spacing}) {
    call("/_sim/clock", fmt::format(R"({{"now":{}}})", (now - ago).count()));
    call("/_sim/draw", fmt::format(R"({{"code":{}}})", code));
  }
  call("/_sim/clock", "{}");
}

}  // namespace zelk::testing
