// The whole program, as the operator and the players use it: `zelk
// --headless` with a data folder of its own, the chat client stand-in and
// the lottery site stand-in on loopback ports chosen now, driven through the
// page bridge (with the start secret, as the page does) and the stand-ins'
// control interfaces; the store is read at the end.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/players.h"
#include "db/rounds.h"
#include "db/score_records.h"
#include "db/settings.h"
#include "support/loopback_http.h"
#include "support/net/fake_http_server.h"
#include "support/net/kesp_process.h"
#include "support/net/lottery_sim_process.h"
#include "support/net/ports.h"
#include "support/png_files.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "handler/rounds/round_texts.h"
#include "game/round_rules.h"

namespace zelk {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::EventStreamReader;
using testing::StreamEvent;

// Every wait of the test ends at its condition; these only bound a hang,
// generously, since the tests run on busy machines.
constexpr std::chrono::seconds kStartDeadline{120};
constexpr std::chrono::seconds kStepDeadline{120};
// An hour between draws: no draw comes by itself while the test runs; the
// test brings each one forward (and the program reads it on its next poll).
constexpr std::chrono::seconds kDrawInterval{3600};
// The draws before the first one brought forward lie this far apart
// (lay_cadence): the round that draw opens expects its own draw this much
// later, whatever the time of day, so it stays open for the whole test.
constexpr std::chrono::seconds kDrawSpacing{1200};

const std::string kRoom = "R:g1";

// The lottery stand-in on port 9800 of a loopback address of its own, so
// that the program also asks it for the lottery's interval, with the newest
// draws of lottery 1060 laid kDrawSpacing apart.
std::unique_ptr<testing::LotterySimProcess> start_lottery_site() {
  std::mt19937 pick(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 8; ++attempt) {
    testing::LotterySimOptions options;
    options.host = "127." + std::to_string(1 + pick() % 250) + "." + std::to_string(pick() % 250) + "." +
                   std::to_string(2 + pick() % 250);
    options.port = 9800;
    options.interval = kDrawInterval;
    std::unique_ptr<testing::LotterySimProcess> site;
    try {
      site = std::make_unique<testing::LotterySimProcess>(options);
    } catch (const std::runtime_error&) {
      continue;  // that address's port 9800 is taken: try another one
    }
    site->lay_cadence(1060, kDrawSpacing);
    return site;
  }
  return nullptr;
}

json body_of(const testing::HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

// Matches one text that the bot sent to group "g1", as the stand-in's feed
// reports it.
std::function<bool(const StreamEvent&)> sent_to_group(std::function<bool(const json&)> also) {
  return [also](const StreamEvent& e) {
    if (e.name != "sent") return false;
    const json s = json::parse(e.data, nullptr, false);
    return s.is_object() && s.value("scope", "") == "group" && s.value("target", "") == "g1" && also(s);
  };
}

std::function<bool(const StreamEvent&)> log_line(const std::string& part) {
  return [part](const StreamEvent& e) {
    if (e.name != "bot:log") return false;
    const json line = json::parse(e.data, nullptr, false);
    return line.is_object() && line.value("msg", "").find(part) != std::string::npos;
  };
}

// The issue whose opening (kBettingOpens) the running program stored as told to
// `room` (the last of its told marks "{bill},{result},{trend},{opening}"),
// read beside it without a write; 0 while it has none.
std::int64_t stored_opening_mark(const std::filesystem::path& file, const std::string& room) {
  try {
    SQLite::Database raw(file.string(), SQLite::OPEN_READONLY);
    raw.setBusyTimeout(static_cast<int>(std::chrono::milliseconds(testing::kHttpDeadline).count()));
    SQLite::Statement q(raw, "SELECT value FROM settings WHERE key = ?1");
    q.bind(1, "round_told_" + room);
    if (!q.executeStep()) return 0;
    const std::string marks = q.getColumn(0).getString();
    const std::size_t last = marks.rfind(',');
    return last == std::string::npos ? 0 : std::stoll(marks.substr(last + 1));
  } catch (const std::exception&) {
    return 0;  // not readable at this moment: the next look reads it again
  }
}

// A host of one image, as the avatars' addresses name them, served on a
// thread of its own.
class ImageHost {
 public:
  explicit ImageHost(std::string image)
      : server_(io_.get_executor(),
                [image = std::move(image)](const testing::FakeRequest&) {
                  return testing::FakeReply{200, image, "image/png"};
                }),
        url_(server_.base_url() + "/avatar.png"),
        thread_([this] { io_.run(); }) {}
  ~ImageHost() {
    io_.stop();
    thread_.join();
  }
  const std::string& url() const { return url_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  testing::FakeHttpServer server_;
  const std::string url_;
  std::thread thread_;
};

// A field of a process's /proc status in KiB ("VmRSS:", "VmHWM:"); 0 when unread.
std::uint64_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size()));
  }
  return 0;
}

class ProgramE2eTest : public ::testing::Test {
 protected:
  // A command call as the page makes it; fails the test unless it answers 200.
  json ipc(const std::string& command, const json& args) {
    const auto answer = testing::ipc_call(address_.port, address_.secret, command, args.dump());
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
    return body_of(answer);
  }
  void chat_control(const std::string& path, const json& body) {
    const auto answer = testing::http_call(kesp_.port(), "POST", path, body.dump());
    ASSERT_EQ(answer.status, 200) << path << ": " << answer.body;
  }
  void say(const std::string& uid, const std::string& nick, const std::string& text) {
    chat_control("/_sim/message",
                 {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", uid}, {"sendNick", nick}, {"text", text}});
  }

  testing::TempDir dir_;
  testing::KespProcess kesp_;
  testing::PageAddress address_;
};

TEST_F(ProgramE2eTest, RoundPlaysFromTheChatIntoTheLedger) {
  const json members = json::array({
      {{"uid", "u1"}, {"groupNick", "阿明"}, {"nick", "阿明"}, {"inviterUid", ""}, {"inviterNick", ""}, {"icon", ""}},
      {{"uid", "u2"}, {"groupNick", "阿红"}, {"nick", "阿红"}, {"inviterUid", ""}, {"inviterNick", ""}, {"icon", ""}},
  });
  chat_control("/_sim/groups", {{"groups", json::array({{{"groupId", "g1"}, {"name", "一群"}, {"pic", ""},
                                                         {"members", members}}})}});
  auto site = start_lottery_site();
  ASSERT_NE(site, nullptr) << "no loopback address with a free port 9800";
  // Category 5, code 1060: the newest 100 draws per request, and the same
  // lottery code as the program's built-in source, so the switch below is
  // not a change of lottery.
  const json spec = {{"category", 5}, {"code", 1060}, {"intervalSec", kDrawInterval.count()}, {"name", "测试彩"}};
  const std::string host = site->base_url().substr(7, site->base_url().rfind(':') - 7);
  ASSERT_EQ(testing::http_call_at(host, site->port(), "POST", "/_sim/spec", spec.dump()).status, 200);

  // Before the first start: the chat client is the stand-in, and the lottery
  // source refuses at once, until the operator points it at the site.
  testing::ClosedPort refusing;
  {
    testing::ScopedEnv appdata("APPDATA", dir_.path().string());
    auto db = Database::open(db_file_path());
    ASSERT_TRUE(db) << db.error().full();
    ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", kesp_.base_url()));
    ASSERT_TRUE(store::set_setting(**db, "lottery_url", refusing.base_url() + "/lottery/5/1060"));
  }

  std::optional<testing::ProgramProcess> program;
  program.emplace(ZELK_BINARY, dir_.path(), std::vector<std::string>{"--headless", "--port", "0"});
  auto printed = program->wait_for_page_address(kStartDeadline);
  ASSERT_TRUE(printed) << program->output();
  address_ = *printed;
  EventStreamReader events(address_.port, "/ipc/events?token=" + address_.secret);
  ASSERT_TRUE(events.ok());
  EventStreamReader chat(kesp_.port(), "/_sim/feed");
  ASSERT_TRUE(chat.ok());
  const auto step = [] { return Clock::now() + kStepDeadline; };

  // Connect, then the QR code is scanned: the listener hears the client's
  // "ready" and the status moves to logged_in.
  ipc("connect_orsk", json::object());
  chat_control("/_sim/login", {{"uid", "bot"}, {"nick", "机器人"}});
  ASSERT_TRUE(events.wait_for(
      [](const StreamEvent& e) {
        return e.name == "bot:state" && json::parse(e.data, nullptr, false).value("state", "") == "logged_in";
      },
      step()))
      << testing::program_log(*program, events);
  EXPECT_EQ(ipc("get_state", json::object()).value("state", ""), "logged_in");

  // The operator switches the group and its game on and funds two players;
  // each hears of it in the group.
  ipc("upsert_room", {{"room",
                       {{"id", 0}, {"room_wxid", kRoom}, {"room_name", "一群"}, {"room_avatar", ""}, {"enabled", true},
                        {"remark", ""}, {"create_time", 0}, {"update_time", 0}}}});
  // No lock before the draw. No rake: a win doubles the stake.
  ipc("save_game_config", {{"config", {{"room_wxid", kRoom}, {"enabled", true}, {"lock_before_sec", 0}, {"rake_rate", 0}}}});
  for (const auto& [uid, nick] : {std::pair{"u1", "阿明"}, std::pair{"u2", "阿红"}}) {
    ipc("adjust_game_score", {{"roomWxid", kRoom}, {"playerWxid", uid}, {"playerName", nick}, {"delta", 1000}});
    const std::string who = uid;
    ASSERT_TRUE(chat.wait_for(sent_to_group([who](const json& s) {
                                return s.value("atUid", "") == who &&
                                       s.value("text", "").find("已上1000 分，余额 1000") != std::string::npos;
                              }),
                              step()))
        << "no funding notice for " << uid << "\n"
        << testing::program_log(*program, events);
  }

  // The operator points the lottery source at the site: its draws are
  // stored at once.
  ipc("set_lottery_url", {{"url", site->base_url() + "/lottery/5/1060"}});
  EXPECT_TRUE(events.wait_for(log_line("已回填开奖历史"), step())) << testing::program_log(*program, events);

  // A draw opens a round; both players bet on opposite sides.
  const auto draw_now = [&] {
    const auto drawn = testing::http_call_at(host, site->port(), "POST", "/_sim/draw", R"({"code":1060})");
    ASSERT_EQ(drawn.status, 200) << drawn.body;
  };
  const auto opens = sent_to_group([](const json& s) { return s.value("text", "").find(kBettingOpens) != std::string::npos; });
  draw_now();
  ASSERT_TRUE(chat.wait_for(opens, step())) << "no round opened after a draw\n"
                                            << testing::program_log(*program, events);
  // A message of 2 MiB is skipped alone: the bet sent right behind it counts.
  say("u2", "阿红", std::string(2 * 1024 * 1024, 'x'));
  // So are an event nested 60000 deep and an avatar whose 1 x 1 header
  // hides a gigabyte of zeros; the program's peak resident size (reset
  // first, where the kernel allows) grows by far less than either would take.
  std::ofstream("/proc/" + std::to_string(program->pid()) + "/clear_refs") << "5";
  const std::uint64_t resident_before = status_kib(program->pid(), "VmRSS:");
  chat_control("/_sim/event", {{"event", "login"}, {"data", std::string(60000, '[') + std::string(60000, ']')}});
  EXPECT_TRUE(events.wait_for(log_line("Marlo 事件已跳过：JSON 嵌套超过 32 层"), step()))
      << testing::program_log(*program, events);
  const ImageHost bomb(testing::grey_png(1, 1, testing::zlib_of_zero_mebibytes(1024)));
  const auto avatar = testing::ipc_call(address_.port, address_.secret, "cached_avatar", json{{"url", bomb.url()}}.dump());
  EXPECT_EQ(avatar.status, 400) << avatar.body;
  EXPECT_EQ(body_of(avatar).value("error", ""), "avatar " + bomb.url() + " cannot be decoded");
  const std::uint64_t peak = status_kib(program->pid(), "VmHWM:");
  ASSERT_GT(peak, 0u);
  EXPECT_LT(peak - std::min(peak, resident_before), 200u * 1024) << "peak " << peak << " KiB, before " << resident_before;
  say("u1", "阿明", "单100");
  say("u2", "阿红", "双100");
  std::int64_t issue = 0;
  for (const std::string bet : {"阿明 单100", "阿红 双100"}) {
    auto placed = events.wait_for(log_line("期下注：" + bet), step());
    ASSERT_TRUE(placed) << "the bet " << bet << " was not placed\n" << testing::program_log(*program, events);
    std::smatch m;
    const std::string msg = json::parse(placed->data).value("msg", "");
    ASSERT_TRUE(std::regex_search(msg, m, std::regex("第(\\d+)期下注"))) << msg;
    if (issue == 0) issue = std::stoll(m[1]);
    EXPECT_EQ(std::stoll(m[1]), issue);
  }
  EXPECT_TRUE(std::any_of(events.seen().begin(), events.seen().end(), log_line("已跳过该事件")))
      << "the long message was not reported";

  // The next draw settles that issue: its bill (the only round with bets)
  // goes to the group.
  draw_now();
  ASSERT_TRUE(chat.wait_for(sent_to_group([](const json& s) {
                              return s.value("text", "").find("结算账单") != std::string::npos;
                            }),
                            step()))
      << "no bill of round " << issue << " after its draw\n"
      << testing::program_log(*program, events);
  program.reset();

  testing::ScopedEnv appdata("APPDATA", dir_.path().string());
  auto db = Database::open(db_file_path());
  ASSERT_TRUE(db) << db.error().full();
  auto rounds = store::list_rounds(**db, kRoom, 20);
  ASSERT_TRUE(rounds) << rounds.error().full();
  const GameRound* settled = nullptr;
  for (const auto& r : *rounds) {
    if (r.round_no == issue) settled = &r;
  }
  ASSERT_NE(settled, nullptr) << "round " << issue << " was not settled";
  // The first number decides: odd for 单, even for 双.
  const bool odd_won = static_cast<std::int64_t>(std::llround(settled->banker_amount)) % 2 != 0;
  auto first = store::player_score(**db, kRoom, "u1");
  auto second = store::player_score(**db, kRoom, "u2");
  ASSERT_TRUE(first && second);
  EXPECT_DOUBLE_EQ(*first, odd_won ? 1100 : 900);
  EXPECT_DOUBLE_EQ(*second, odd_won ? 900 : 1100);
  auto open = store::current_round_bets(**db, kRoom);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->empty()) << "bets left open after the settlement";
  // The ledger adds up: balance = score moves + round results, nothing staked.
  for (const std::string uid : {"u1", "u2"}) {
    auto moves = store::list_score_records(**db, kRoom, uid, std::nullopt, std::nullopt, std::nullopt, 500);
    auto results = store::list_win_archive(**db, kRoom, uid, 500);
    auto balance = store::player_score(**db, kRoom, uid);
    ASSERT_TRUE(moves && results && balance);
    double sum = 0;
    for (const auto& m : *moves) sum += m.delta;
    for (const auto& r : *results) sum += r.delta;
    EXPECT_DOUBLE_EQ(sum, *balance) << uid;
  }
}

// A stop and a start of the program in the middle of a round: the players
// are told nothing that they were told before the stop, and a round that was
// locked stays locked. The site draws only when the test says so (its own
// draws come an hour apart, and the program learns that interval from it).
class ProgramRestartTest : public ProgramE2eTest {
 protected:
  enum class Before { kLocked, kOpened };

  void SetUp() override {
    site_ = start_lottery_site();
    ASSERT_NE(site_, nullptr) << "no loopback address with a free port 9800";
    host_ = site_->base_url().substr(7, site_->base_url().rfind(':') - 7);
    const json spec = {{"category", 2}, {"code", 1060}, {"intervalSec", kDrawInterval.count()}, {"name", "测试彩"}};
    ASSERT_EQ(testing::http_call_at(host_, site_->port(), "POST", "/_sim/spec", spec.dump()).status, 200);
  }

  // Starts the program with its lottery source refusing, connects it to the
  // chat stand-in, and only then points the source at the site: the round
  // flow's first turn comes while the group can be reached.
  void start(std::optional<testing::ProgramProcess>& program, std::unique_ptr<EventStreamReader>& events,
             const std::function<void()>& before_the_site) {
    {
      testing::ScopedEnv appdata("APPDATA", dir_.path().string());
      auto db = Database::open(db_file_path());
      ASSERT_TRUE(db) << db.error().full();
      ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", kesp_.base_url()));
      ASSERT_TRUE(store::set_setting(**db, "lottery_url", refusing_.base_url() + "/lottery/2/1060"));
    }
    program.emplace(ZELK_BINARY, dir_.path(), std::vector<std::string>{"--headless", "--port", "0"});
    auto printed = program->wait_for_page_address(kStartDeadline);
    ASSERT_TRUE(printed) << program->output();
    address_ = *printed;
    events = std::make_unique<EventStreamReader>(address_.port, "/ipc/events?token=" + address_.secret);
    ASSERT_TRUE(events->ok());
    ipc("connect_orsk", json::object());
    chat_control("/_sim/login", {{"uid", "bot"}, {"nick", "机器人"}});
    ASSERT_TRUE(events->wait_for(
        [](const StreamEvent& e) {
          return e.name == "bot:state" && json::parse(e.data, nullptr, false).value("state", "") == "logged_in";
        },
        Clock::now() + kStepDeadline))
        << testing::program_log(*program, *events);
    before_the_site();
    ipc("set_lottery_url", {{"url", site_->base_url() + "/lottery/2/1060"}});
  }

  std::int64_t draw_now() {
    const auto drawn = testing::http_call_at(host_, site_->port(), "POST", "/_sim/draw", R"({"code":1060})");
    EXPECT_EQ(drawn.status, 200) << drawn.body;
    return body_of(drawn).value("issue", std::int64_t{0});
  }

  static bool is_draw_text(const json& s, std::int64_t issue) {
    const std::string text = s.value("text", "");
    return text.starts_with("第" + std::to_string(issue) + "期\n") && text.find("官方直播开奖网址") != std::string::npos;
  }

  // The whole scene: a first run until the round after draw N is `before`,
  // a stop, a second start, then draw N+1; what the group hears between the
  // second start and the draw text of N+1.
  std::vector<std::string> told_after_restart(std::int64_t lock_before_sec, Before before) {
    std::vector<std::string> told;
    const std::filesystem::path db_file = [&] {
      testing::ScopedEnv appdata("APPDATA", dir_.path().string());
      return db_file_path();
    }();
    EventStreamReader chat(kesp_.port(), "/_sim/feed");
    EXPECT_TRUE(chat.ok());
    const auto step = [] { return Clock::now() + kStepDeadline; };

    std::optional<testing::ProgramProcess> program;
    std::unique_ptr<EventStreamReader> events;
    start(program, events, [&] {
      ipc("upsert_room", {{"room",
                           {{"id", 0}, {"room_wxid", kRoom}, {"room_name", "一群"}, {"room_avatar", ""},
                            {"enabled", true}, {"remark", ""}, {"create_time", 0}, {"update_time", 0}}}});
      ipc("save_game_config",
          {{"config", {{"room_wxid", kRoom}, {"enabled", true}, {"lock_before_sec", lock_before_sec}}}});
    });
    if (::testing::Test::HasFatalFailure()) return told;
    const std::int64_t issue = draw_now();
    const std::string next = "第" + std::to_string(issue + 1) + "期";
    if (before == Before::kLocked) {
      EXPECT_TRUE(chat.wait_for(sent_to_group([&](const json& s) {
                                  const std::string text = s.value("text", "");
                                  return text.starts_with(next) && text.find("下注清单") != std::string::npos;
                                }),
                                step()))
          << "round " << issue + 1 << " was not locked\n"
          << testing::program_log(*program, *events);
    } else {
      EXPECT_TRUE(chat.wait_for(sent_to_group([&](const json& s) { return is_draw_text(s, issue); }), step()))
          << "draw " << issue << " was not told\n"
          << testing::program_log(*program, *events);
      EXPECT_TRUE(chat.wait_for(sent_to_group([](const json& s) { return s.value("text", "") == kBettingOpens; }),
                                step()))
          << "round " << issue + 1 << " was not opened\n"
          << testing::program_log(*program, *events);
      // The opening counts as told once the program has the client's answer
      // and stored its mark, which may come after the stand-in shows the
      // text: the stop waits for the stored mark, looked at on each of the
      // program's lottery turns.
      EXPECT_TRUE(events->wait_for(
          [&](const StreamEvent& e) {
            return e.name == "lottery:draw" && stored_opening_mark(db_file, kRoom) >= issue + 1;
          },
          step()))
          << "the opening of round " << issue + 1 << " was not stored as told\n"
          << testing::program_log(*program, *events);
    }
    program.reset();
    events.reset();

    testing::HttpAnswer sent = testing::http_call(kesp_.port(), "GET", "/_sim/sent");
    const std::size_t sent_before = body_of(sent).value("sent", json::array()).size();
    start(program, events, [] {});
    if (::testing::Test::HasFatalFailure()) return told;
    // A turn of the round flow on draw N, before N+1 is drawn.
    EXPECT_TRUE(events->wait_for(
        [&](const StreamEvent& e) {
          return e.name == "lottery:draw" &&
                 json::parse(e.data, nullptr, false).value("pre_draw_issue", std::int64_t{0}) == issue;
        },
        step()))
        << testing::program_log(*program, *events);
    EXPECT_EQ(draw_now(), issue + 1);
    EXPECT_TRUE(chat.wait_for(sent_to_group([&](const json& s) { return is_draw_text(s, issue + 1); }), step()))
        << "draw " << issue + 1 << " was not told\n"
        << testing::program_log(*program, *events);

    sent = testing::http_call(kesp_.port(), "GET", "/_sim/sent");
    const json all = body_of(sent).value("sent", json::array());
    for (std::size_t i = sent_before; i < all.size(); ++i) {
      if (all[i].value("target", "") != "g1") continue;
      if (is_draw_text(all[i], issue + 1)) break;
      told.push_back(all[i].value("text", ""));
    }
    return told;
  }

  std::unique_ptr<testing::LotterySimProcess> site_;
  std::string host_;
  testing::ClosedPort refusing_;
};

TEST_F(ProgramRestartTest, ARestartInsideTheLockWindowTellsNothingAgain) {
  // The lock lead is all of the spacing but ten seconds: the round after the
  // draw locks ten seconds after it, and the restart comes inside its lock.
  const auto told = told_after_restart(kDrawSpacing.count() - 10, Before::kLocked);
  EXPECT_TRUE(told.empty()) << json(told).dump();
}

// One room's part of what the bot sent, in order: "bill {issue}", "draw
// {issue}" (a draw text or a settled round's announcement) and "open"; the
// rest (answers to players, charts, notices) left out.
std::vector<std::string> round_texts(const json& sent, const std::string& group, std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < sent.size(); ++i) {
    const json& s = sent[i];
    if (s.value("target", "") != group || s.value("kind", "") != "text") continue;
    const std::string text = s.value("text", "");
    std::smatch m;
    if (text == kBettingOpens) {
      out.push_back("open");
    } else if (std::regex_search(text, m, std::regex("^第(\\d+)期")) && text.find("结算账单") != std::string::npos) {
      out.push_back("bill " + m[1].str());
    } else if (std::regex_search(text, m, std::regex("^第(\\d+)期\n")) &&
               text.find("官方直播开奖网址") != std::string::npos) {
      out.push_back("draw " + m[1].str());
    }
  }
  return out;
}

// Drops each text heard again right after itself (what a kill between the
// client's answer and the stored mark leaves) and says how many were dropped.
std::ptrdiff_t collapse_repeats(std::vector<std::string>& texts) {
  const auto repeats = std::unique(texts.begin(), texts.end());
  const std::ptrdiff_t count = std::distance(repeats, texts.end());
  texts.erase(repeats, texts.end());
  return count;
}

// kill -9 at four moments after a draw's turn began (the program's
// "lottery:draw" of it: while the round is being settled and told, and after
// it was), in two rooms with a bet each, then a start again: each room hears
// the draw's bill, its announcement and the next opening once (or one of
// them twice, when the kill fell between the client's answer and the stored
// mark), and bets go on in the next round. One program and one pair of stand-ins for the four
// moments; a last draw without bets closes the transcript, since a room's
// texts go out in order.
//
// The program expects the next draw after the shorter of the two newest
// gaps, so draws brought forward seconds apart would have it expect the
// next one seconds later, and a restarted program would rightly find that
// round's time gone. So the site's clock stands (its Date header with it)
// and the test moves it: each draw comes kDrawSpacing after the one before,
// and each start first reads the site shortly before the next draw is due.
// Once a run has seen a draw come out it holds the site to the clock that
// draw showed, and a draw a spacing later than that would not be believed:
// so each run sees one draw come out, and the first run is started again
// once the round it opened was told. The site's clock stays hours behind
// ours, so that its dates are ours or the day before, as the program asks.
TEST_F(ProgramRestartTest, AKillSoonAfterADrawLosesNothingAndRepeatsAtMostTheTextInFlight) {
  struct Player {
    std::string group, uid, nick;
  };
  const std::vector<Player> players = {{"g1", "u1", "阿明"}, {"g2", "u2", "阿红"}};
  const std::filesystem::path db_file = [&] {
    testing::ScopedEnv appdata("APPDATA", dir_.path().string());
    return db_file_path();
  }();
  EventStreamReader chat(kesp_.port(), "/_sim/feed");
  ASSERT_TRUE(chat.ok());
  const auto step = [] { return Clock::now() + kStepDeadline; };
  const auto all_sent = [&] {
    return body_of(testing::http_call(kesp_.port(), "GET", "/_sim/sent")).value("sent", json::array());
  };
  // Returns once the sent list satisfies `done`, looked at again as the
  // stand-in's feed reports each send.
  const auto until_sent = [&](const std::function<bool(const json&)>& done) {
    if (done(all_sent())) return true;
    return chat.wait_for([&](const StreamEvent& e) { return e.name == "sent" && done(all_sent()); }, step())
        .has_value();
  };
  const auto heard = [&] {
    std::string out;
    const json sent = all_sent();
    for (const Player& p : players) out += p.group + ": " + json(round_texts(sent, p.group, 0)).dump() + "\n";
    return out;
  };
  const auto every_room_ends_with = [&](std::size_t from, std::vector<std::string> tail) {
    return [&players, from, tail](const json& sent) {
      return std::all_of(players.begin(), players.end(), [&](const Player& p) {
        std::vector<std::string> got = round_texts(sent, p.group, from);
        // The one repeat a kill may leave (counted at the end) does not hide
        // what came before it.
        collapse_repeats(got);
        return got.size() >= tail.size() && std::equal(tail.begin(), tail.end(), got.end() - tail.size());
      });
    };
  };
  const auto turn_on = [&](std::int64_t issue) {
    return [issue](const StreamEvent& e) {
      return e.name == "lottery:draw" &&
             json::parse(e.data, nullptr, false).value("pre_draw_issue", std::int64_t{0}) == issue;
    };
  };
  const auto site_clock_at = [&](std::chrono::milliseconds at) {
    const auto set = testing::http_call_at(host_, site_->port(), "POST", "/_sim/clock", json{{"now", at.count()}}.dump());
    EXPECT_EQ(set.status, 200) << set.body;
  };
  ASSERT_EQ(testing::http_call_at(host_, site_->port(), "POST", "/_sim/site-clock", R"({"dateOffsetMs":0})").status,
            200);
  constexpr std::chrono::milliseconds kSpacing = kDrawSpacing;
  // Each start first reads the site this long after the newest draw: 40 s
  // before the next one is due, so that the program reads it every 2 s.
  constexpr std::chrono::milliseconds kReadAfter = kSpacing - std::chrono::seconds(40);
  std::chrono::milliseconds site_at = std::chrono::floor<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(2));
  for (const auto before : {2 * kSpacing, kSpacing}) {
    site_clock_at(site_at - before);
    draw_now();
  }
  site_clock_at(site_at - kSpacing + kReadAfter);

  std::optional<testing::ProgramProcess> program;
  std::unique_ptr<EventStreamReader> events;
  start(program, events, [&] {
    for (const Player& p : players) {
      const std::string room = "R:" + p.group;
      ipc("upsert_room", {{"room",
                           {{"id", 0}, {"room_wxid", room}, {"room_name", p.group}, {"room_avatar", ""},
                            {"enabled", true}, {"remark", ""}, {"create_time", 0}, {"update_time", 0}}}});
      ipc("save_game_config", {{"config", {{"room_wxid", room}, {"enabled", true}, {"lock_before_sec", 0}}}});
      ipc("adjust_game_score", {{"roomWxid", room}, {"playerWxid", p.uid}, {"playerName", p.nick}, {"delta", 1000}});
    }
  });
  ASSERT_FALSE(HasFatalFailure());
  site_clock_at(site_at);
  std::int64_t open_issue = draw_now() + 1;
  ASSERT_TRUE(until_sent(every_room_ends_with(0, {"draw " + std::to_string(open_issue - 1), "open"})))
      << heard() << testing::program_log(*program, *events);
  // The opening counts as told once its mark is stored, looked at on each
  // lottery turn; then a start again tells it no more.
  ASSERT_TRUE(events->wait_for(
      [&](const StreamEvent& e) {
        return e.name == "lottery:draw" && std::all_of(players.begin(), players.end(), [&](const Player& p) {
                 return stored_opening_mark(db_file, "R:" + p.group) >= open_issue;
               });
      },
      step()))
      << testing::program_log(*program, *events);
  program.reset();
  events.reset();
  site_clock_at(site_at + kReadAfter);
  start(program, events, [] {});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(events->wait_for(turn_on(open_issue - 1), step())) << testing::program_log(*program, *events);
  const std::size_t from = all_sent().size();

  std::vector<std::string> expected;
  constexpr std::array kKillsAfter = {std::chrono::milliseconds(500), std::chrono::milliseconds(1500),
                                      std::chrono::milliseconds(5000)};
  constexpr std::ptrdiff_t kKills = kKillsAfter.size();
  for (const auto kill_after : kKillsAfter) {
    SCOPED_TRACE(::testing::Message() << "kill " << kill_after.count() << " ms after draw " << open_issue);
    std::set<std::string> placed;
    for (const Player& p : players) {
      chat_control("/_sim/message", {{"scope", "group"}, {"groupId", p.group}, {"sendUid", p.uid},
                                     {"sendNick", p.nick}, {"text", "单100"}});
    }
    ASSERT_TRUE(events->wait_for(
        [&](const StreamEvent& e) {
          for (const Player& p : players) {
            if (log_line("第" + std::to_string(open_issue) + "期下注：" + p.nick + " 单100")(e)) placed.insert(p.nick);
          }
          return placed.size() == players.size();
        },
        step()))
        << testing::program_log(*program, *events);
    site_at += kSpacing;
    site_clock_at(site_at);
    EXPECT_EQ(draw_now(), open_issue);
    ASSERT_TRUE(events->wait_for(turn_on(open_issue), step())) << testing::program_log(*program, *events);
    // The moment of the kill is the point of the case, measured from the draw's turn.
    std::this_thread::sleep_until(Clock::now() + kill_after);
    program.reset();
    events.reset();
    site_clock_at(site_at + kReadAfter);
    start(program, events, [] {});
    ASSERT_FALSE(HasFatalFailure());
    for (const std::string part : {"bill ", "draw "}) expected.push_back(part + std::to_string(open_issue));
    expected.push_back("open");
    ++open_issue;
    // Told by the run before or by this one; then the program has read the
    // site, and the next round takes bets.
    ASSERT_TRUE(until_sent(every_room_ends_with(from, {"draw " + std::to_string(open_issue - 1), "open"})))
        << heard() << testing::program_log(*program, *events);
    ASSERT_TRUE(events->wait_for(turn_on(open_issue - 1), step())) << testing::program_log(*program, *events);
  }
  site_at += kSpacing;
  site_clock_at(site_at);
  EXPECT_EQ(draw_now(), open_issue);
  expected.push_back("draw " + std::to_string(open_issue));
  expected.push_back("open");
  ASSERT_TRUE(until_sent(every_room_ends_with(from, {"draw " + std::to_string(open_issue), "open"})))
      << heard() << testing::program_log(*program, *events);
  const json sent = all_sent();
  for (const Player& p : players) {
    std::vector<std::string> told = round_texts(sent, p.group, from);
    RecordProperty("told_" + p.group, json(told).dump());
    // A kill between the client's answer and the stored mark has the text
    // sent once more after the start again: the one repeat a send whose
    // answer was not kept is allowed, so no more repeats than kills.
    const std::ptrdiff_t repeats = collapse_repeats(told);
    EXPECT_EQ(told, expected) << p.group << testing::program_log(*program, *events);
    EXPECT_LE(repeats, kKills) << p.group;
    // Kept in the test's report, so that runs can be counted for repeats.
    RecordProperty("repeats_" + p.group, static_cast<int>(repeats));
  }
}

TEST_F(ProgramRestartTest, ARestartInAnOpenRoundDoesNotOpenItAgain) {
  const auto told = told_after_restart(kDefaultLockLeadSecs, Before::kOpened);
  EXPECT_TRUE(told.empty()) << json(told).dump();
}

}  // namespace
}  // namespace zelk
