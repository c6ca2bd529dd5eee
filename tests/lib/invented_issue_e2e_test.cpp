// The whole program against a lottery site that answers twice with an issue
// a thousand ahead of its real draws: `zelk --headless` with the chat client
// stand-in and the lottery site stand-in, driven through the page bridge and
// the stand-ins' control interfaces; the store is read at the end.
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/lottery_draws.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "support/loopback_http.h"
#include "support/net/kesp_process.h"
#include "support/net/lottery_sim_process.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "handler/rounds/round_texts.h"

namespace zelk {
namespace {

using json = nlohmann::json;
using testing::EventStreamReader;
using testing::StreamEvent;

// Every wait ends at its condition; these only bound a hang.
constexpr std::chrono::seconds kDeadline{120};
// An hour between draws: the test brings each one forward.
constexpr std::chrono::seconds kDrawInterval{3600};
// The draws before the first one brought forward lie this far apart
// (lay_cadence): the round that draw opens stays open for the whole test.
constexpr std::chrono::seconds kDrawSpacing{1200};
// The invented answers claim a last drawn issue this many past the real one: with the real draw at
// issue N, open_issue is N + 1 and the invented issue is N + 1000.
constexpr std::int64_t kAhead = 1000;
// The program's id for chat group g1: what the program sends to this room is checked in the chat
// feed under target "g1".
const std::string kRoom = "R:g1";

// Parses without exceptions: a body that is not JSON comes back as a discarded value instead of
// throwing, so the caller's status expectation is what reports the failure.
json body_of(const testing::HttpAnswer& answer) { return json::parse(answer.body, nullptr, false); }

// Builds a wait predicate on an event's name and its JSON payload. A payload that does not parse,
// or parses to anything but an object, never matches, so `also` only ever sees objects and can
// read them with value() and a default.
std::function<bool(const StreamEvent&)> named(const std::string& name, std::function<bool(const json&)> also) {
  return [name, also](const StreamEvent& e) {
    if (e.name != name) return false;
    const json data = json::parse(e.data, nullptr, false);
    return data.is_object() && also(data);
  };
}
// Matches a program log line whose msg contains `part` anywhere; a line without msg is read as
// empty.
std::function<bool(const StreamEvent&)> log_line(const std::string& part) {
  return named("bot:log", [part](const json& line) { return line.value("msg", "").find(part) != std::string::npos; });
}
// Matches a message the program sent to group g1 whose text contains `part`.
std::function<bool(const StreamEvent&)> sent_to_group(const std::string& part) {
  return named("sent", [part](const json& s) {
    return s.value("target", "") == "g1" && s.value("text", "").find(part) != std::string::npos;
  });
}

// The order matters: the round is open before the invented answers are served, and the bet is
// placed only after both were polled, so the issue checked is the one the program chose after it
// had seen the invented one.
TEST(InventedIssueE2eTest, TheNextRealRoundSettlesWithTheSitesCodeAndNoBetGoesOnTheInventedIssue) {
  testing::TempDir dir;
  testing::KespProcess kesp;
  // The hour-long interval keeps the site from drawing on its own, so every draw in this test
  // comes from a /_sim/draw call.
  testing::LotterySimProcess site(testing::LotterySimOptions{.interval = kDrawInterval});
  site.lay_cadence(1060, kDrawSpacing);
  // The ASSERT inside this lambda returns only from the lambda: a failed control call is recorded,
  // but the test goes on.
  const auto chat_control = [&](const std::string& path, const json& body) {
    const auto answer = testing::http_call(kesp.port(), "POST", path, body.dump());
    ASSERT_EQ(answer.status, 200) << path << ": " << answer.body;
  };
  // Returns the parsed body even when the status check fails, so a caller may still read fields
  // from an error answer.
  const auto site_call = [&](const std::string& method, const std::string& path, const json& body) {
    const auto answer = testing::http_call(site.port(), method, path, body.dump());
    EXPECT_EQ(answer.status, 200) << path << ": " << answer.body;
    return body_of(answer);
  };
  const json members = json::array(
      {{{"uid", "u1"}, {"groupNick", "阿明"}, {"nick", "阿明"}, {"inviterUid", ""}, {"inviterNick", ""}, {"icon", ""}}});
  chat_control("/_sim/groups",
               {{"groups", json::array({{{"groupId", "g1"}, {"name", "一群"}, {"pic", ""}, {"members", members}}})}});
  {
    // APPDATA is set only for these writes, and the block closes this store handle before the
    // program is started on the same directory.
    testing::ScopedEnv appdata("APPDATA", dir.path().string());
    auto db = Database::open(db_file_path());
    ASSERT_TRUE(db) << db.error().full();
    // Points the program at the chat process and at the site's page for lottery 1060, the code
    // every /_sim/draw call here uses.
    ASSERT_TRUE(store::set_setting(**db, "orsk_base_url", kesp.base_url()));
    ASSERT_TRUE(store::set_setting(**db, "lottery_url", site.base_url() + "/lottery/2/1060"));
  }

  // Held in an optional so that reset() can stop the program before the store is opened again at
  // the end.
  std::optional<testing::ProgramProcess> program;
  program.emplace(ZELK_BINARY, dir.path(), std::vector<std::string>{"--headless", "--port", "0"});
  const auto address = program->wait_for_page_address(kDeadline);
  ASSERT_TRUE(address) << program->output();
  const auto ipc = [&](const std::string& command, const json& args) {
    const auto answer = testing::ipc_call(address->port, address->secret, command, args.dump());
    EXPECT_EQ(answer.status, 200) << command << ": " << answer.body;
  };
  // Opened before connect_orsk, so the logged_in state event cannot be missed.
  EventStreamReader events(address->port, "/ipc/events?token=" + address->secret);
  ASSERT_TRUE(events.ok());
  EventStreamReader chat(kesp.port(), "/_sim/feed");
  ASSERT_TRUE(chat.ok());
  // Each wait gets its own deadline counted from now, not one deadline shared by the whole test.
  const auto step = [] { return std::chrono::steady_clock::now() + kDeadline; };

  ipc("connect_orsk", json::object());
  chat_control("/_sim/login", {{"uid", "bot"}, {"nick", "机器人"}});
  ASSERT_TRUE(events.wait_for(named("bot:state", [](const json& s) { return s.value("state", "") == "logged_in"; }),
                              step()))
      << testing::program_log(*program, events);
  ipc("upsert_room", {{"room",
                       {{"id", 0}, {"room_wxid", kRoom}, {"room_name", "一群"}, {"room_avatar", ""}, {"enabled", true},
                        {"remark", ""}, {"create_time", 0}, {"update_time", 0}}}});
  // A lock lead of 0 keeps the round taking bets until its draw, and a rake of 0 keeps any cut out
  // of the settlement.
  ipc("save_game_config", {{"config", {{"room_wxid", kRoom}, {"enabled", true}, {"lock_before_sec", 0}, {"rake_rate", 0}}}});
  // Credits u1 with 1000, so the 100 bet below is covered.
  ipc("adjust_game_score", {{"roomWxid", kRoom}, {"playerWxid", "u1"}, {"playerName", "阿明"}, {"delta", 1000}});

  // A real draw opens the round of the next issue.
  const json first = site_call("POST", "/_sim/draw", {{"code", 1060}});
  // The draw reports the issue it drew, and the round it opens is the next one: a drawn issue N
  // opens round N + 1.
  const std::int64_t open_issue = first.at("issue").get<std::int64_t>() + 1;
  ASSERT_TRUE(chat.wait_for(sent_to_group(std::string(kBettingOpens)), step())) << testing::program_log(*program, events);

  // Two answers hold an issue a thousand ahead: told once, believed never.
  site_call("POST", "/_sim/invent", {{"code", 1060}, {"ahead", kAhead}, {"count", 2}});
  // This matches what the invented answers report. open_issue - 1 is the real last issue, so with
  // N drawn the invented issue is N + 1000.
  const std::int64_t invented = open_issue - 1 + kAhead;
  // This passes once the program has logged the invented issue; the bet below shows that it did
  // not act on it.
  ASSERT_TRUE(events.wait_for(log_line(std::to_string(invented)), step())) << testing::program_log(*program, events);
  // Waits for two lottery:draw events before betting, so both invented answers have been polled;
  // each event is checked again further down.
  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_TRUE(events.wait_for(named("lottery:draw", [](const json&) { return true; }), step()))
        << testing::program_log(*program, events);
  }
  // A missing "left" reads as -1 and fails.
  EXPECT_EQ(site_call("GET", "/_sim/invent", json::object()).value("left", -1), 0) << "both answers were served";

  const auto say = [&](const std::string& text) {
    chat_control("/_sim/message",
                 {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", "u1"}, {"sendNick", "阿明"}, {"text", text}});
  };
  say("单100");
  // The confirmation log line holds the issue the bet went on, in the form 第N期下注.
  const auto placed = events.wait_for(log_line("期下注：阿明 单100"), step());
  ASSERT_TRUE(placed) << testing::program_log(*program, events);
  std::smatch m;
  const std::string msg = json::parse(placed->data).value("msg", "");
  ASSERT_TRUE(std::regex_search(msg, m, std::regex("第(\\d+)期下注")));
  EXPECT_EQ(std::stoll(m[1]), open_issue) << "the bet goes on the real open issue";

  // The next real draw settles it with the site's own numbers.
  const json real = site_call("POST", "/_sim/draw", {{"code", 1060}});
  // The site's own next draw is the issue the round was opened for, so the invented answers did
  // not move the site on.
  ASSERT_EQ(real.at("issue").get<std::int64_t>(), open_issue);
  ASSERT_TRUE(chat.wait_for(sent_to_group("结算账单"), step())) << testing::program_log(*program, events);
  // Every lottery:draw event seen during the run, including the two waited for above, must carry
  // an issue below the invented one. An event without the field reads as 0 and passes.
  for (const StreamEvent& e : events.seen()) {
    if (e.name != "lottery:draw") continue;
    EXPECT_LT(json::parse(e.data).value("pre_draw_issue", std::int64_t{0}), invented) << e.data;
  }
  // Stops the program, so the store below is read after it has exited.
  program.reset();

  testing::ScopedEnv appdata("APPDATA", dir.path().string());
  auto db = Database::open(db_file_path());
  ASSERT_TRUE(db) << db.error().full();
  // The 20 newest rounds of the room, which here is enough to include open_issue.
  const auto rounds = store::list_rounds(**db, kRoom, 20).value();
  const GameRound* settled = nullptr;
  for (const GameRound& r : rounds) {
    if (r.round_no == open_issue) settled = &r;
  }
  ASSERT_NE(settled, nullptr) << "round " << open_issue << " was not settled";
  EXPECT_EQ(settled->banker_digits, real.at("numbers").get<std::string>());
  // The invented issue has no stored draw, so nothing can be settled against it.
  EXPECT_EQ(store::find_draw(**db, 1060, invented).value(), std::nullopt) << "the invented draw is not stored";
  // No bet sits on the round that the invented issue would have opened.
  EXPECT_TRUE(store::round_bets(**db, kRoom, invented + 1).value().empty());
  EXPECT_TRUE(store::current_round_bets(**db, kRoom).value().empty()) << "no stake left open";
}

}  // namespace
}  // namespace zelk
