// Starts the built program as a child process with its own data folder and
// talks to it over the loopback only.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/settings.h"

extern char** environ;

namespace zelk {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Only a guard against a hang: every wait ends at what the program prints;
// generous because the tests run on busy machines.
constexpr std::chrono::seconds kDeadline{120};

// Reads from `fd` until `done` says the text is complete, the stream ends or
// the deadline passes.
template <class Done>
std::string read_until(int fd, Done done) {
  std::string text;
  const auto until = Clock::now() + kDeadline;
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The program running with APPDATA and the working folder in `dir`; killed
// at the end of the test.
class Child {
 public:
  Child(const fs::path& dir, std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> env = {"APPDATA=" + dir.string()};
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).rfind("APPDATA=", 0) != 0) env.emplace_back(*e);
    }
    args.insert(args.begin(), ZELK_BINARY);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, ZELK_BINARY, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }
  int out() const { return out_; }
  int err() const { return err_; }
  // Its exit status, once it has ended by itself (the pipes have closed).
  std::optional<int> exit_status() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    status_ = status;
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

struct Answer {
  int status = 0;
  std::string body;
};

// One HTTP/1.1 POST with Connection: close, read to its end.
Answer post(std::uint16_t port, const std::string& path, const std::string& body,
            const std::optional<std::string>& secret) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  if (secret) req += "Authorization: Bearer " + *secret + "\r\n";
  req += "\r\n" + body;
  EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  const std::string text = read_until(fd, [](const std::string&) { return false; });
  close(fd);
  Answer answer;
  std::smatch m;
  if (std::regex_search(text, m, std::regex(R"(^HTTP/1\.1 (\d{3}))"))) answer.status = std::stoi(m[1]);
  if (const auto at = text.find("\r\n\r\n"); at != std::string::npos) answer.body = text.substr(at + 4);
  return answer;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zelk-run-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(RunTest, UnusableDataFolderEndsWith101) {
  // The data folder's parent is a plain file, so no folder can be made.
  const fs::path blocker = dir_ / "vond_assistant";
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  Child child(dir_, {"--headless", "--port", "0"});
  const std::string err = read_until(child.err(), [](const std::string&) { return false; });
  EXPECT_EQ(err.rfind("数据库打不开: ", 0), 0u) << err;
  EXPECT_EQ(child.exit_status(), 101);
}

TEST_F(RunTest, ServesTheBridgeBehindItsSecret) {
  {
    // Keep the background tasks off the network: a lottery source that
    // refuses at once and a chat client address that is not started here.
    const char* const was = std::getenv("APPDATA");
    const std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
    ASSERT_EQ(setenv("APPDATA", dir_.c_str(), 1), 0);
    const fs::path path = db_file_path();
    if (saved) setenv("APPDATA", saved->c_str(), 1); else unsetenv("APPDATA");
    auto db = Database::open(path);
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(store::set_setting(**db, "lottery_url", "http://127.0.0.1:9/"));
    ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", "http://[::1]:9"));
  }
  Child child(dir_, {"--headless", "--port", "0"});
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64})\n)");
  const std::string out =
      read_until(child.out(), [&](const std::string& text) { return std::regex_search(text, address); });
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, address)) << out;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string secret = m[2];

  const Answer state = post(port, "/ipc/get_state", "{}", secret);
  EXPECT_EQ(state.status, 200) << state.body;
  EXPECT_NE(state.body.find("\"state\":\"idle\""), std::string::npos) << state.body;
  EXPECT_EQ(post(port, "/ipc/get_state", "{}", std::nullopt).status, 401);
  EXPECT_EQ(post(port, "/ipc/get_state", "{}", std::string(64, '0')).status, 401);
}

}  // namespace
}  // namespace zelk
