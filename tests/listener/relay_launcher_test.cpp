#include "listener/relay_launcher.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/settings.h"
#include "http/http_client.h"
#include "platform/process.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/kesp_process.h"
#include "support/net/ports.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using namespace std::chrono_literals;
using Logs = std::vector<std::pair<std::string, std::string>>;

// Runs the test in a folder of its own, so that no "resources/kesp" around
// the build is found by accident.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

fs::path write_script(const fs::path& kesp, const std::string& text) {
  fs::create_directories(kesp / "src");
  std::ofstream(kesp / "src" / "server.js") << text;
  return kesp / "src" / "server.js";
}

TEST(RelayLauncher, TheBaseComesFromTheSettingWithoutBlanksOrSlashes) {
  EXPECT_EQ(relay_base_url("  http://127.0.0.1:9000// "), "http://127.0.0.1:9000");
  for (const char* empty : {"", "   ", "//", " / "}) EXPECT_EQ(relay_base_url(empty), "http://127.0.0.1:8777") << empty;
}

struct LocalCase {
  const char* base;
  std::optional<std::uint16_t> port;
};

// Only a program on this machine is ours to start, and on the port its
// address names.
TEST(RelayLauncher, OnlyAnAddressOnThisMachineGivesAPortToStartOn) {
  const std::vector<LocalCase> cases = {
      {"http://127.0.0.1:8777", 8777},
      {"http://localhost:9123", 9123},
      {"http://127.0.0.1", 80},
      {"http://127.0.0.1:9000/relay?x=1", 9000},
      {"http://LOCALHOST:8777", std::nullopt},  // as written, never taken for this machine
      {"http://10.0.0.2:8777", std::nullopt},
      {"http://127.0.0.1.example.com:8777", std::nullopt},
      {"http://example.com/127.0.0.1", std::nullopt},
      {"http://example.com:8777/localhost", std::nullopt},
      {"http://user@127.0.0.1:8777", std::nullopt},
      {"https://127.0.0.1:8777", std::nullopt},  // the program speaks plain HTTP
      {"http://[::1]:8777", std::nullopt},
      {"http://127.0.0.1:0", std::nullopt},
      {"http://127.0.0.1:70000", std::nullopt},
      {"http://127.0.0.1:87a7", std::nullopt},
      {"http://127.0.0.1:", std::nullopt},
      {"127.0.0.1:8777", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(local_relay_port(c.base), c.port) << c.base;
}

TEST(RelayLauncher, TheFirstFolderWithTheScriptWins) {
  testing::TempDir dir;
  fs::create_directories(dir / "a" / "src");
  write_script(dir / "b", "");
  write_script(dir / "c", "");
  EXPECT_EQ(first_dir_with_server_script({dir / "none", dir / "a", dir / "b", dir / "c"}), dir / "b");
  EXPECT_FALSE(first_dir_with_server_script({dir / "a"}));
}

class RelayLauncherTest : public ::testing::Test {
 protected:
  App make_app(std::optional<fs::path> resources) {
    App app = App::create(io.get_executor(), {.resource_dir = std::move(resources), .data_dir = dir / "data"});
    app.manage(std::make_shared<RelayLauncher>());
    return app;
  }

  void ensure(const App& app, const std::string& base) {
    testing::run_async(io, [&]() -> awaitable<void> { co_await ensure_embedded_relay(app, base, time); });
  }

  std::string closed_base() const { return closed.base_url(); }

  boost::asio::io_context io;
  testing::TempDir dir;
  ScopedCwd cwd{dir.path()};
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  testing::ClosedPort closed;  // nothing answers there
};

TEST_F(RelayLauncherTest, AProgramThatAnswersAnyStatusIsLeftAlone) {
  FakeHttpServer running(io.get_executor(), [](const FakeRequest&) { return FakeReply{.status = 404}; });
  App app = make_app(testing::kesp_dir().parent_path());
  testing::RecordingApp rec(app);
  ensure(app, running.base_url());
  EXPECT_TRUE(rec.events().empty());
  EXPECT_EQ(running.count("/api/state"), 1u);
  EXPECT_TRUE(time->sleeps().empty());
}

TEST_F(RelayLauncherTest, TheRunningStandInIsNotStartedTwice) {
  testing::KespProcess running;
  App app = make_app(testing::kesp_dir().parent_path());
  testing::RecordingApp rec(app);
  ensure(app, running.base_url());
  EXPECT_TRUE(rec.events().empty()) << "no start, no line";
}

TEST_F(RelayLauncherTest, WithoutTheClientFolderNothingStartsAndThatIsToldOnce) {
  App app = make_app(std::nullopt);
  testing::RecordingApp rec(app);
  ensure(app, closed_base());
  ensure(app, closed_base());
  EXPECT_EQ(rec.logs(), (Logs{{"error", "未找到内置 Marlo 客户端资源（kesp）"}}));
}

// Neither is asked nor has anything started: another machine's program is
// not ours, nor is one at an address our program does not listen on.
TEST_F(RelayLauncherTest, AnAddressOfAnotherMachineIsNotOursToStart) {
  App app = make_app(testing::kesp_dir().parent_path());
  testing::RecordingApp rec(app);
  ensure(app, "http://10.255.255.1:8777");
  ensure(app, "http://[::1]:9");
  EXPECT_TRUE(rec.events().empty());
  EXPECT_TRUE(time->sleeps().empty());
}

TEST_F(RelayLauncherTest, WithoutNodeOnPathTheStartFailsAfterTheInfoLine) {
  write_script(dir / "res" / "kesp", "");
  fs::create_directories(dir / "empty");
  std::ofstream(dir / "node") << "#!/bin/sh\n";  // a "node" in the current folder is never run
  fs::permissions(dir / "node", fs::perms::owner_all);
  testing::ScopedEnv path("PATH", (dir / "empty").string() + ":.");
  App app = make_app(dir / "res");
  testing::RecordingApp rec(app);
  ensure(app, closed_base());
  ensure(app, closed_base());  // the same failure is not told again
  EXPECT_EQ(rec.logs(), (Logs{{"info", "启动内置 Marlo：node " + (dir / "res" / "kesp" / "src" / "server.js").string()},
                              {"error", "启动 Marlo 服务失败（node 无法执行）：No such file or directory"}}));
}

TEST_F(RelayLauncherTest, AProgramThatNeverAnswersTimesOutOnceAndIsWaitedForNotStartedAgain) {
  // A client that starts and never listens; kept in the source tree, so it
  // is still there when node gets to read it after the test.
  const fs::path res = testing::test_source_dir() / "listener" / "testdata";
  const fs::path script = res / "kesp" / "src" / "server.js";
  App app = make_app(res);
  testing::RecordingApp rec(app);
  const std::string node = find_on_path("node").value().string();
  const std::string base = closed_base();
  // Two calls at once (start-up and the connect button): one start, one
  // outcome told; the other call waits for it.
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await (ensure_embedded_relay(app, base, time) && ensure_embedded_relay(app, base, time));
  });
  EXPECT_EQ(rec.logs(), (Logs{{"info", "启动内置 Marlo：" + node + " " + script.string()},
                              {"warn", "启动 Marlo 服务超时（请确认已安装 Node.js）"}}));
  EXPECT_EQ(time->sleeps(), std::vector<Sleeper::Duration>(30, 400ms));

  // The program started still runs: a later call waits for it again rather
  // than starting a second one, and says nothing of the same time-out.
  ensure(app, base);
  EXPECT_EQ(rec.logs().size(), 2u);
  EXPECT_EQ(time->sleeps().size(), 60u);
}

TEST_F(RelayLauncherTest, AProgramThatAnswersTheLastProbeIsReady) {
  const fs::path res = testing::test_source_dir() / "listener" / "testdata";
  App app = make_app(res);
  testing::RecordingApp rec(app);
  testing::ClosedPort later;
  std::optional<FakeHttpServer> late;
  int sleeps = 0;
  time->on_sleep([&](Sleeper::Duration) {
    if (++sleeps != 30) return;
    later.release();
    late.emplace(io.get_executor(), [](const FakeRequest&) { return FakeReply{}; }, later.port());
  });
  ensure(app, later.base_url());
  EXPECT_EQ(rec.logs().back(), (std::pair<std::string, std::string>{"ok", "内置 Marlo 服务已就绪"}));
  EXPECT_EQ(sleeps, 30);
}

TEST_F(RelayLauncherTest, AtStartUpOnlyALocalAddressFromTheSettingsIsLookedAfter) {
  auto db = Database::open(dir / "data" / "zelk.db");
  ASSERT_TRUE(db) << db.error().full();
  App app = make_app(std::nullopt);  // no client folder: a local address ends in the "not found" line
  app.manage(*db);
  testing::RecordingApp rec(app);
  auto start_up = [&] {
    testing::run_async(io, [&]() -> awaitable<void> { co_await relay_autostart_task(app, time); });
  };

  ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", "http://10.255.255.1:8777"));
  start_up();
  EXPECT_TRUE(rec.events().empty()) << "another machine's program is not ours to start";

  ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", " " + closed_base() + "// "));
  start_up();
  EXPECT_EQ(rec.logs(), (Logs{{"error", "未找到内置 Marlo 客户端资源（kesp）"}}));
}

// Waits for the started stand-in to report that it listens instead of
// pausing: the first pause lasts exactly until then.
class UntilReady final : public Sleeper {
 public:
  explicit UntilReady(testing::ReadyListener& ready) : ready_(ready) {}
  awaitable<void> sleep_for(Duration) override {
    if (!reported_) reported_ = ready_.wait_for_report() != 0;
    co_return;
  }

 private:
  testing::ReadyListener& ready_;
  bool reported_ = false;
};

// The stand-in started on the address's port, with the account file of the
// data folder; it goes when the launcher goes (in the program: when the
// process ends, which the stand-in watches for itself).
TEST_F(RelayLauncherTest, TheStandInIsStartedOnTheAddressPortAndEndsWithTheLauncher) {
  testing::ReadyListener ready;
  // The port comes from the address alone: a PORT of our own is not passed down.
  const unsigned short port = testing::free_port();
  testing::ScopedEnv port_env("PORT", "1");
  testing::ScopedEnv ready_env("KESP_READY_PORT", std::to_string(ready.port()));
  std::optional<App> app = make_app(testing::kesp_dir().parent_path());
  std::optional<testing::RecordingApp> rec(std::in_place, *app);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await ensure_embedded_relay(*app, base, std::make_shared<UntilReady>(ready));
  });
  EXPECT_EQ(rec->logs(), (Logs{{"info", "启动内置 Marlo：" + find_on_path("node").value().string() + " " +
                                            (testing::kesp_dir() / "src" / "server.js").string()},
                               {"ok", "内置 Marlo 服务已就绪"}}));

  HttpClient http(HttpOptions{.timeout = testing::kStandInPatience});
  bool ended = false;
  testing::run_async(io, [&]() -> awaitable<void> {
    auto login = co_await http.post(base + "/_sim/login", R"({"uid":"bot1","nick":"Bot"})");
    EXPECT_TRUE(login && login->status == 200);
    auto events = co_await http.open_stream(base + "/api/events");
    EXPECT_TRUE(events);
    if (!events) co_return;
    rec.reset();
    app.reset();  // the launcher goes, and the program it started with it
    for (;;) {
      auto piece = co_await events->next();
      if (!piece || !*piece) break;  // its stream ends with it
    }
    ended = true;
  });
  EXPECT_TRUE(ended);
  std::ifstream account(dir / "data" / "kesp-account.json");
  std::string saved((std::istreambuf_iterator<char>(account)), std::istreambuf_iterator<char>());
  EXPECT_EQ(nlohmann::json::parse(saved), (nlohmann::json{{"uid", "bot1"}, {"nick", "Bot"}}));
}

}  // namespace
}  // namespace zelk
