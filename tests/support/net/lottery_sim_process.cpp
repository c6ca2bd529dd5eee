#include "support/net/lottery_sim_process.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/process.h"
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
  if (!options.token.empty()) {
    spec.args.push_back("--token");
    spec.args.push_back(options.token);
  }
  auto pid = spawn_detached(spec);
  if (!pid) throw std::runtime_error("cannot start node: " + pid.error().full());
  pid_ = *pid;
  port_ = ready.wait_for_report();
  if (port_ == 0) throw std::runtime_error(fmt::format("the lottery stand-in did not report its port within {} s (is {}:{} taken?)",
                                        kStandInPatience.count(), options.host, options.port));
}

LotterySimProcess::~LotterySimProcess() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);  // reaped by the spawn helper's thread
}

std::string LotterySimProcess::base_url() const { return fmt::format("http://{}:{}", host_, port_); }

}  // namespace zelk::testing
