// The program's own chat client stand-in: started at start-up on the port
// of the configured address, and gone with the program however it ends.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/settings.h"
#include "http/http_client.h"
#include "support/net/async_test.h"
#include "support/net/kesp_process.h"
#include "support/net/ports.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// Only a guard against a hang: the wait ends when the program prints.
constexpr std::chrono::seconds kStartDeadline{120};

TEST(RunRelay, TheStandInStartsOnTheConfiguredPortAndEndsWhenTheProgramIsKilled) {
  testing::TempDir dir;
  // The shipped folder, where the program looks beside its working folder.
  fs::create_directories(dir / "resources");
  fs::create_directory_symlink(testing::kesp_dir(), dir / "resources" / "kesp");
  const unsigned short port = testing::free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  {
    testing::ScopedEnv appdata("APPDATA", dir.path().string());
    auto db = Database::open(db_file_path());
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", base + "/"));
  }

  testing::ReadyListener ready;
  std::optional<testing::ProgramProcess> program;
  program.emplace(ZELK_BINARY, dir.path(), std::vector<std::string>{"--headless", "--port", "0"},
                  std::vector<std::string>{"KESP_READY_PORT=" + std::to_string(ready.port())});
  ASSERT_TRUE(program->wait_for_page_address(kStartDeadline)) << program->output();
  EXPECT_EQ(ready.wait_for_report(), port) << program->output();

  boost::asio::io_context io;
  const HttpClient http(HttpOptions{.timeout = testing::kStandInPatience});
  bool ended = false;
  testing::run_async(io, [&]() -> awaitable<void> {
    auto events = co_await http.open_stream(base + "/api/events");
    EXPECT_TRUE(events) << (events ? "" : events.error().full());
    if (!events) co_return;
    // Killed: no step of its own runs, and the stand-in goes all the same.
    ::kill(program->pid(), SIGKILL);
    for (;;) {
      auto piece = co_await events->next();
      if (!piece || !*piece) break;
    }
    ended = true;
  });
  EXPECT_TRUE(ended) << program->output();
}

}  // namespace
}  // namespace zelk
