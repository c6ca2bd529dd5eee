/*
 * Checks how a command call from the page is routed by name to a table entry, how its JSON
 * arguments are read and refused, and how results and failures come back as answers. The Dispatch
 * fixture calls the real table, and rec_ records the events a call emits. The Runners fixture
 * drives a small table of its own through dispatch_from with an io_context it owns, so immediate
 * entries answer within the call while task entries answer only once io_ runs. One test builds a
 * bare App with no registered state, and another goes through PageBridge routing and delivery to
 * check the HTTP status and body the page receives.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/command_fixture.h"
#include "lib/command_kit.h"
#include "platform/page_bridge.h"

namespace zelk {
namespace {

using commands::AppArg;
using commands::Arg;
using commands::CommandEntry;
using commands::OptArg;
using nlohmann::json;
using testing::call_command;
using testing::CommandAnswer;

class Dispatch : public testing::CommandTest {};

TEST_F(Dispatch, MatchesOnlyTheExactWholeName) {
  EXPECT_TRUE(call("get_stats").ok);
  // Each near miss is refused: a trailing space, another case, a prefix or suffix, the empty name,
  // and a 6- and a 26-character string that sit one below and one above the length bounds checked
  // in the next test. None is handled, so no answer is sent either.
  for (const char* name : {"get_stats ", "Get_stats", "get_stat", "xget_stats", "getstat", "", "db_pat",
                           "super_admin_score_summaryx"}) {
    CommandAnswer a = call(name);
    EXPECT_FALSE(a.handled) << name;
    EXPECT_FALSE(a.answered) << name;
  }
}

TEST_F(Dispatch, EveryNameInTheTableIsUniqueAndOfAnAllowedLength) {
  std::vector<std::string_view> names;
  for (const auto& entry : command_table()) {
    // These bounds are the lengths of the shortest and longest names in the expected list: db_path
    // has 7 characters and super_admin_score_summary has 25.
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 25u) << entry.name;
    // Counting among the names seen before this one, then appending it, flags the second copy of
    // any repeated name.
    EXPECT_EQ(std::count(names.begin(), names.end(), entry.name), 0) << entry.name;
    names.push_back(entry.name);
  }
}

// The page calls these and no others; the kinds follow from the bodies.
TEST_F(Dispatch, TheTableHoldsEveryCommandOfThePage) {
  const std::vector<std::string_view> expected = {
      "add_game_player", "adjust_game_score", "agent_member_stats", "agent_tree_member_stats",
      "bind_player_agent", "cached_avatar", "check_lottery_source", "cleanup_logs", "clear_all_game_stats",
      "clear_bill", "clear_current_game_bets", "clear_game_score_records", "close_bill", "connect_orsk",
      "db_path", "delete_game_player", "delete_game_room_data", "delete_room", "detect_paths",
      "edit_last_draw", "export_bill_xlsx_only", "fetch_joined_groups", "get_bill_image_mode",
      "get_bill_preview", "get_game_config", "get_lottery_lock_sec", "get_lottery_state", "get_lottery_token",
      "get_lottery_url", "get_play_kind", "get_raw_message_log", "get_settings", "get_state", "get_stats",
      "kesp_login", "list_draws", "list_game_bets", "list_game_players", "list_game_rounds",
      "list_game_score_records", "list_player_bet_records", "list_raw_message_logs", "list_rooms",
      "list_score_archive", "list_win_archive", "manual_lock_betting", "open_bill", "pick_image_file",
      "player_lifetime_stats", "preview_dice_trend", "refresh_game_members", "reset_game_player_stats",
      "resolve_primary_room", "save_game_config", "save_settings", "send_bill_image", "set_bill_image_mode",
      "set_lottery_lock_sec", "set_lottery_token", "set_lottery_url", "set_play_kind", "set_player_admin",
      "set_player_bet_banned", "set_player_chief_admin", "set_player_draw_admin", "set_player_shill",
      "set_player_super_admin", "start_game_session", "stop_bot", "super_admin_score_summary",
      "test_send_trend_image", "upsert_room"};
  std::vector<std::string_view> names;
  std::size_t tasks = 0;
  for (const auto& entry : command_table()) {
    names.push_back(entry.name);
    if (entry.kind == commands::CommandKind::kTask) ++tasks;
  }
  // The table's own order is not checked; sorting makes the comparison with the alphabetical
  // expected list depend on membership alone.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  // Only the number of task entries is pinned here, not which names they are.
  EXPECT_EQ(tasks, 17u);  // the dice trend preview renders on the blocking pool: a task
}

// One refused call: the command, the arguments sent, and the exact error text expected.
struct ArgCase {
  const char* command;
  json args;
  const char* error;
};

TEST_F(Dispatch, ArgumentFailuresNameTheKeyTheCommandAndTheReason) {
  // Every message has the form invalid args `key` for command `name`: reason. The u64 maximum
  // 18446744073709551615 is above the i64 maximum 9223372036854775807, so it is refused as an
  // invalid value, while 50.5 and the string "5" are refused by their type.
  const std::vector<ArgCase> cases = {
      {"get_game_config", json::object(),
       "invalid args `roomWxid` for command `get_game_config`: command get_game_config missing required key "
       "roomWxid"},
      // A key that differs in case is another key.
      {"get_game_config", json{{"RoomWxid", "g"}},
       "invalid args `roomWxid` for command `get_game_config`: command get_game_config missing required key "
       "roomWxid"},
      // Arguments are not read from anything but an object.
      {"get_game_config", json::array({"g"}),
       "invalid args `roomWxid` for command `get_game_config`: command get_game_config missing required key "
       "roomWxid"},
      {"get_game_config", json{{"roomWxid", nullptr}},
       "invalid args `roomWxid` for command `get_game_config`: invalid type: null, expected a string"},
      // The first parameter in declaration order is reported.
      {"set_play_kind", json::object(),
       "invalid args `roomWxid` for command `set_play_kind`: command set_play_kind missing required key roomWxid"},
      {"set_play_kind", json{{"roomWxid", "g"}, {"kind", 1}},
       "invalid args `kind` for command `set_play_kind`: invalid type: integer `1`, expected a string"},
      {"set_bill_image_mode", json{{"on", 1}},
       "invalid args `on` for command `set_bill_image_mode`: invalid type: integer `1`, expected a boolean"},
      {"delete_room", json{{"id", "5"}},
       "invalid args `id` for command `delete_room`: invalid type: string \"5\", expected i64"},
      {"delete_room", json{{"id", json::parse("18446744073709551615")}},
       "invalid args `id` for command `delete_room`: invalid value: integer `18446744073709551615`, expected i64"},
      {"list_raw_message_logs", json{{"limit", 50.5}},
       "invalid args `limit` for command `list_raw_message_logs`: invalid type: floating point `50.5`, expected "
       "i64"},
      {"list_raw_message_logs", json{{"onlyGroup", "true"}},
       "invalid args `onlyGroup` for command `list_raw_message_logs`: invalid type: string \"true\", expected a "
       "boolean"},
      {"save_settings", json{{"settings", json::object()}},
       "invalid args `settings` for command `save_settings`: missing field `monitor_enabled`"},
      {"save_game_config", json{{"config", "g"}},
       "invalid args `config` for command `save_game_config`: invalid type: string \"g\", expected struct "
       "GameConfig"},
      {"upsert_room", json{{"room", json::array({1})}},
       "invalid args `room` for command `upsert_room`: invalid length 1, expected struct MonitorRoom with 10 "
       "elements"},
  };
  for (const auto& c : cases) {
    CommandAnswer a = call(c.command, c.args);
    // A refusal is still handled and answered, only with ok false.
    EXPECT_TRUE(a.handled && a.answered && !a.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(a.error, c.error) << c.args.dump();
  }
  // A refused call runs no body: nothing stored, no event.
  EXPECT_TRUE(rec_.events().empty());
  // The refused set_play_kind calls stored nothing, so the room still reads the default play kind.
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "g"}}), "单双");
}

TEST_F(Dispatch, NullOrAbsentOptionalArgumentsAreNone) {
  // Null for an optional key reads as absent, and an unknown key such as unread is ignored rather
  // than refused; both calls list nothing from the empty log.
  EXPECT_EQ(ok("list_raw_message_logs", json{{"limit", nullptr}, {"roomWxid", nullptr}, {"onlyGroup", nullptr}}),
            nlohmann::ordered_json::array());
  EXPECT_EQ(ok("list_raw_message_logs", json{{"limit", 50}, {"unread", "ignored"}}), nlohmann::ordered_json::array());
}

TEST_F(Dispatch, ABytesPayloadServesOnlyCommandsWithoutArguments) {
  auto handler = [this](IpcCall& c) { return dispatch_command(ctx(), c); };
  // A bytes payload carries no keys, so a command with a required argument is refused with a
  // message naming the payload kind, while get_stats, which reads no arguments, ignores the bytes
  // and answers.
  CommandAnswer a = call_command(handler, "get_game_config", IpcPayload::from_bytes("\x01\x02"));
  EXPECT_EQ(a.error,
            "invalid args `roomWxid` for command `get_game_config`: command get_game_config expected a value for key "
            "roomWxid but the IPC call used a bytes payload");
  CommandAnswer b = call_command(handler, "get_stats", IpcPayload::from_bytes("\x01"));
  EXPECT_TRUE(b.ok) << b.error;
}

TEST(DispatchStates, AStateThatWasNeverRegisteredIsAnArgumentFailure) {
  boost::asio::io_context io;
  // No state is registered on this App, and every pointer in the handler context is null except
  // the intake sender.
  App bare = App::create(io.get_executor(), AppPaths{});
  const IntakeChannel intake = make_intake_channel();
  const HandlerCtx nothing{bare, nullptr, nullptr, nullptr, nullptr, nullptr, intake.queue->sender()};
  CommandAnswer a = call_command([&](IpcCall& c) { return dispatch_command(nothing, c); }, "get_stats",
                                 IpcPayload::from_json(json::object()));
  EXPECT_TRUE(a.handled && a.answered);
  // A missing state is reported in the argument-failure form, with the state's type name standing
  // where a key name would be.
  EXPECT_EQ(a.error, "invalid args `zelk::Database` for command `get_stats`: state zelk::Database is not registered");
}

// The page's call as the bridge hands it over, answered in the bridge's form.
TEST_F(Dispatch, TheBridgeCarriesCallsToTheTable) {
  // Port 8780 and key k must agree with the host and bearer headers built below, or route would
  // not yield an IpcRoute.
  PageBridge bridge(8780, "k", {}, [this](IpcCall& c) { return dispatch_command(ctx(), c); });
  auto answer_of = [&](const std::string& name, const std::string& body) {
    BridgeRequest r;
    r.method = "POST";
    r.target = "/ipc/" + name;
    r.headers = {{"host", "127.0.0.1:8780"}, {"authorization", "Bearer k"}};
    r.body = body;
    auto route = bridge.route(r);
    std::optional<BridgeResponse> response;
    // std::get throws if route returned anything but an IpcRoute, which fails the test instead of
    // delivering.
    auto& call = std::get<IpcRoute>(route);
    bridge.deliver(IpcCall{call.command, std::move(call.payload), IpcReply([&](IpcAnswer a) {
                             response = PageBridge::answer_response(a);
                           })});
    // The answer is read right after deliver, so this helper only suits commands that answer
    // before deliver returns.
    return *response;
  };
  const BridgeResponse stats = answer_of("get_stats", "");
  EXPECT_EQ(stats.status, 200u);
  EXPECT_EQ(stats.body, R"({"room_count":0,"enabled_room_count":0,"raw_log_count":0,"today_log_count":0})");
  // An argument failure becomes status 400 with the message under the error key.
  const BridgeResponse bad = answer_of("get_play_kind", "{}");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(nlohmann::json::parse(bad.body)["error"],
            "invalid args `roomWxid` for command `get_play_kind`: command get_play_kind missing required key "
            "roomWxid");
  // Names are matched exactly through the bridge too; the trailing space stays in the not-found
  // message.
  EXPECT_EQ(answer_of("list_draws ", "{}").body, R"({"error":"Command list_draws  not found"})");
  EXPECT_EQ(answer_of("Get_stats", "{}").body, R"({"error":"Command Get_stats not found"})");
}

// ---- the runners, on a table of their own ----

boost::asio::awaitable<Result<std::int64_t>> add_later(App, std::int64_t a, std::optional<std::int64_t> b) {
  // An absent b counts as 1, so a=2 alone gives 2 + 1 = 3.
  co_return a + b.value_or(1);
}

boost::asio::awaitable<Result<std::string>> fail_later(std::string why) {
  if (why == "throw") throw std::runtime_error("boom");
  // The answer carries only the outer message; the attached cause does not reach the page.
  co_return Error(why, Error("a cause the page does not see"));
}

Result<void> nothing() { return {}; }
Result<std::optional<std::string>> maybe(std::optional<std::string> text) { return text; }
Result<std::vector<double>> numbers() {
  // Infinity has no JSON form and comes back as null, and 100 held as a double prints as 100.0.
  return std::vector<double>{1.5, 100, std::numeric_limits<double>::infinity()};
}
Result<int> throws_now() { throw std::runtime_error("no such luck"); }

// Task entries answer only when io_ runs, as call_task shows; immediate entries answer within the
// call. AppArg fills the App parameter, Arg is a required key and OptArg a key that may be null or
// absent.
const CommandEntry kTestTable[] = {
    commands::task<&add_later, AppArg, Arg<"a", std::int64_t>, OptArg<"b", std::int64_t>>("add_later"),
    commands::task<&fail_later, Arg<"why", std::string>>("fail_later"),
    commands::immediate<&nothing>("nothing"),
    commands::immediate<&maybe, OptArg<"text", std::string>>("maybe"),
    commands::immediate<&numbers>("numbers"),
    commands::immediate<&throws_now>("throws_now"),
};

class Runners : public ::testing::Test {
 protected:
  CommandAnswer call(const std::string& name, json args) {
    return call_command([this](IpcCall& c) { return commands::dispatch_from(kTestTable, ctx(), c); }, name,
                        IpcPayload::from_json(std::move(args)));
  }
  // Runs the tasks started so far, then answers what the call answered.
  CommandAnswer call_task(const std::string& name, json args) {
    // Shared so the reply callback, kept by the queued task after dispatch returns, still has
    // somewhere to write.
    auto answer = std::make_shared<CommandAnswer>();
    IpcCall c{name, IpcPayload::from_json(std::move(args)), IpcReply([answer](IpcAnswer a) {
                answer->answered = true;
                answer->ok = a.ok;
                if (a.ok) answer->value = nlohmann::ordered_json::parse(a.body);
                if (!a.ok) answer->error = a.body;
              })};
    answer->handled = commands::dispatch_from(kTestTable, ctx(), c);
    EXPECT_FALSE(answer->answered) << "a task answers from its task, never within the call";
    // restart is needed because io_ stopped when an earlier run ran out of work; without it run
    // would return at once.
    io_.restart();
    io_.run();
    return *answer;
  }

  HandlerCtx ctx() const { return HandlerCtx{app_, nullptr, nullptr, nullptr, nullptr, nullptr, intake_.queue->sender()}; }

  boost::asio::io_context io_;
  // Declared after io_, so io_ exists when app_ takes its executor; members are initialized in
  // declaration order.
  App app_ = App::create(io_.get_executor(), AppPaths{});
  IntakeChannel intake_ = make_intake_channel();
};

TEST_F(Runners, ATaskAnswersWhenItEnds) {
  CommandAnswer a = call_task("add_later", json{{"a", 2}, {"b", 40}});
  EXPECT_TRUE(a.answered && a.ok);
  EXPECT_EQ(a.value, 42);
  EXPECT_EQ(call_task("add_later", json{{"a", 2}}).value, 3);
}

TEST_F(Runners, ATasksArgumentFailureArrivesFromItsTask) {
  // Even a task's argument failure is answered only when io_ runs, since call_task checks that
  // nothing answered during dispatch.
  CommandAnswer a = call_task("add_later", json{{"b", 1}});
  EXPECT_TRUE(a.handled && a.answered);
  EXPECT_EQ(a.error, "invalid args `a` for command `add_later`: command add_later missing required key a");
}

TEST_F(Runners, AFailureAnswersTheErrorsOwnMessage) {
  EXPECT_EQ(call_task("fail_later", json{{"why", "not today"}}).error, "not today");
  // A thrown exception becomes an error answer with the exception's message, from a task here and
  // from an immediate command below.
  EXPECT_EQ(call_task("fail_later", json{{"why", "throw"}}).error, "boom");
  EXPECT_EQ(call("throws_now", json::object()).error, "no such luck");
}

TEST_F(Runners, AnswersAreJsonValues) {
  EXPECT_EQ(call("nothing", json::object()).value, nullptr);
  EXPECT_EQ(call("maybe", json::object()).value, nullptr);
  EXPECT_EQ(call("maybe", json{{"text", "hi"}}).value, "hi");
  EXPECT_EQ(call("numbers", json::object()).value.dump(), "[1.5,100.0,null]");
}

}  // namespace
}  // namespace zelk
