#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace zelk::testing {

// The folder of the lottery site stand-in in the source tree.
std::filesystem::path lottery_sim_dir();

struct LotterySimOptions {
  std::string host = "127.0.0.1";  // any loopback address
  unsigned short port = 0;         // 0: a free one
  std::chrono::seconds interval{180};
  std::string token{};  // the GetHistoryList form's token; empty: no check
};

// The lottery site stand-in, started with node from PATH; the constructor
// returns once it listens (and throws when it cannot, e.g. the port is
// taken). Stopped with the object, and it exits by itself should the test
// process die. Its time zone is this process's TZ.
class LotterySimProcess {
 public:
  explicit LotterySimProcess(LotterySimOptions options = {});
  ~LotterySimProcess();
  LotterySimProcess(const LotterySimProcess&) = delete;
  LotterySimProcess& operator=(const LotterySimProcess&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const;  // "http://{host}:{port}"

  // Lays the newest draws of `code` on a cadence of `spacing`: two draws
  // brought forward on its clock set back for them, `spacing` apart and the
  // newer one `spacing` ago, then its clock back to real time. The program
  // expects the next draw after the shorter of the two newest gaps, so a
  // draw brought forward after this (within the interval less `spacing`,
  // when the stand-in draws by itself again) opens a round that expects its
  // draw `spacing` after it, wherever the stand-in's own draws fall against
  // the clock. For a test before the program first reads the stand-in;
  // fails the test when the stand-in refuses.
  void lay_cadence(std::int64_t code, std::chrono::seconds spacing);

 private:
  std::string host_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

}  // namespace zelk::testing
