// Group messages: drops, room upkeep, the monitor gate, the raw log and the
// commands carried out by the router itself (bet query, agent binding).
#include <fmt/format.h>
#include <algorithm>
#include <gtest/gtest.h>

#include "db/bet_records.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/game_state.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "handler/intake/group_message.h"
#include "handler/rounds/round_timing.h"
#include "lottery/lottery_client.h"
#include "runtime/sleeper.h"
#include "handler/handler_fixture.h"
#include "support/hostile_names.h"
#include "util/time.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/raw_log.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using Logs = std::vector<std::pair<std::string, std::string>>;

class GroupMessageTest : public testing::HandlerTest {
 protected:
  static constexpr const char* kGroup = "R:g1";

  // A group message with an id of its own (the seen-ids store is process-wide).
  json message(const std::string& sender, const std::string& text, const std::vector<std::string>& at = {}) {
    static int seq = 0;
    const std::string id = "gm-" + std::to_string(++seq);
    return {{"conversation_id", kGroup}, {"sender", sender},     {"sender_name", sender == "u1" ? "Ann" : ""},
            {"content", text},           {"at_list", at},        {"server_id", id},
            {"local_id", id + "-l"},     {"send_time", now_ts()}};
  }
  void handle(json data) {
    run([&]() -> awaitable<void> {
      auto handling = handle_group_message(ctx(), chat_message_from_data(data));
      co_await std::move(handling);
    });
  }
  void monitor_on() {
    MonitorRoom room;
    room.room_wxid = kGroup;
    room.enabled = true;
    ASSERT_TRUE(store::upsert_room(*db, room));
  }
  std::vector<RawMessageLog> rows() { return store::list_raw_logs(*db, std::nullopt, false, 100).value(); }
  // Returns once the chat client has had `requests` requests and the log
  // holds `logs` lines: the answers go out in the background.
  void settle(std::size_t requests, std::size_t logs) {
    run([&]() -> awaitable<void> {
      co_await chat.until([&] { return chat.requests().size() >= requests; });
      co_await rec.until([&] { return rec.logs().size() >= logs; });
    });
  }
  std::size_t data_changed() const { return rec.events("data:changed").size(); }
};

TEST(GroupMessageRules, StaleAgeAndSeenIds) {
  EXPECT_EQ(stale_message_age(0, 1000), std::nullopt);
  EXPECT_EQ(stale_message_age(700'000, 1000), std::nullopt) << "exactly 300 s";
  EXPECT_EQ(stale_message_age(699'999, 1000), 301) << "the milliseconds are cut";
  EXPECT_EQ(stale_message_age(5'000'000, 1000), std::nullopt) << "a future send time";

  SeenDeliveries seen;
  EXPECT_TRUE(seen.check_and_record("s1", "", 100));
  EXPECT_FALSE(seen.check_and_record(" s1 ", "", 200));
  EXPECT_FALSE(seen.check_and_record("", "s1", 3799)) << "a client id equal to a server id, the hour restarted";
  EXPECT_TRUE(seen.check_and_record("s1", "", 3799 + 3600));
  EXPECT_TRUE(seen.check_and_record("", " ", 1));
  EXPECT_TRUE(seen.check_and_record("", " ", 1)) << "no id: never a duplicate";
  EXPECT_EQ(seen.size(), 1u);
}

// How long a message was on the way, from the skew the chat's messages show
// against our monotonic clock: our wall clock is asked only before the first
// fresh message, so one that is off or steps later tells nothing stale, and
// a replay shows as old.
TEST(GroupMessageRules, TheChatClocksSkewTellsAReplayNotOurWallClock) {
  using namespace std::chrono_literals;
  using std::chrono::milliseconds;
  constexpr std::int64_t kChatNow = 1'700'000'000'000;  // the chat's clock, ms
  const auto mono = std::chrono::steady_clock::time_point(100h);
  struct Step {
    std::chrono::milliseconds after;  // on our monotonic clock since the first message
    std::int64_t wall_off_ms;         // our wall clock against the chat's then
    std::int64_t sent_ago_ms;         // the chat's clock at arrival minus the send time
    std::optional<std::int64_t> stale;
    std::chrono::milliseconds away;
    const char* sender = "a";
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"our clock 3 min fast", {{0ms, 180'000, 300, {}, 0ms}, {5s, 180'000, 1'300, {}, 1'000ms}}},
      {"our clock stepped by 10 min",
       {{0ms, 0, 200, {}, 0ms}, {30s, 600'000, 200, {}, 0ms}, {60s, -600'000, 700, {}, 500ms}}},
      {"a replay after a broken link", {{0ms, 0, 200, {}, 0ms}, {90s, 0, 600'200, 600, 600'000ms}, {91s, 0, 200, {}, 0ms}}},
      {"a first message an hour old", {{0ms, 0, 3'600'000, 3600, 3'600'000ms}, {1s, 0, 100, {}, 0ms}}},
      {"a quicker message tells the skew", {{0ms, 0, 2'000, {}, 0ms}, {1s, 0, 500, {}, 0ms}, {2s, 0, 900, {}, 400ms}}},
      // Kept, not forgotten: by our wall clock alone, stepped meanwhile,
      // every message would read as stale.
      {"a skew of more than an hour ago is kept",
       {{0ms, 0, 100, {}, 0ms}, {kChatSkewWindow + 1s, 600'000, 250'000, {}, 249'900ms},
        {kChatSkewWindow + 2s, 600'000, 100, {}, 0ms}}},
      {"one message stamped ahead moves nothing",
       {{0ms, 0, 300, {}, 0ms}, {1s, 0, -86'400'000, {}, 0ms, "b"}, {2s, 0, 400, {}, 100ms}}},
      {"a chat clock set back by 10 min, agreed by three senders over 10 s",
       {{0ms, 0, 300, {}, 0ms},
        {5s, 0, 600'300, 600, 600'000ms, "a"},
        {10s, 0, 600'400, 600, 600'100ms, "b"},
        {16s, 0, 600'500, {}, 200ms, "c"},
        {17s, 0, 600'300, {}, 0ms, "a"}}},
      {"three senders in one burst are no step",
       {{0ms, 0, 300, {}, 0ms},
        {600s, 0, 600'300, 600, 600'000ms, "a"},
        {600s, 0, 600'400, 600, 600'100ms, "b"},
        {600s + 50ms, 0, 600'350, 600, 600'050ms, "c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SeenDeliveries seen;
    for (const Step& step : c.steps) {
      const std::int64_t chat_now = kChatNow + std::chrono::duration_cast<milliseconds>(step.after).count();
      const auto away = seen.on_the_way(chat_now - step.sent_ago_ms, mono + step.after, chat_now + step.wall_off_ms,
                                        kStaleMessageAge, step.sender);
      ASSERT_TRUE(away);
      EXPECT_EQ(*away, step.away) << step.after.count();
      EXPECT_EQ(stale_message_age(away), step.stale);
    }
  }
  SeenDeliveries seen;
  EXPECT_EQ(seen.on_the_way(0, mono, kChatNow, kStaleMessageAge), std::nullopt) << "no send time";
}

TEST(GroupMessageRules, BetQueryBetFilterAndLastWord) {
  for (const char* t : {"@张三 XZ", "@张三 查 下 注", "@a @张三\u3000下注", "@ xz", "看 @张三 查注"}) {
    EXPECT_TRUE(is_bet_query(t)) << t;
  }
  for (const char* t : {"@张三xz", "xz", "@张三 xz 了", "@张三", "@张三 "}) EXPECT_FALSE(is_bet_query(t)) << t;

  EXPECT_TRUE(looks_like_bet("5", true));
  EXPECT_FALSE(looks_like_bet("5", false));
  EXPECT_TRUE(looks_like_bet("单5", false));
  EXPECT_TRUE(looks_like_bet("5大", false));
  // A bet in digits of another script reaches the handler, which answers it
  // as badly formed; chat that begins with a bet word does not.
  EXPECT_TRUE(looks_like_bet("单五", false));
  EXPECT_TRUE(looks_like_bet("单５０", false));
  EXPECT_TRUE(looks_like_bet("單100", false));
  EXPECT_FALSE(looks_like_bet("大一点", false));
  EXPECT_FALSE(looks_like_bet("小三来了", true));
  EXPECT_FALSE(looks_like_bet("  ", true));

  EXPECT_EQ(last_word("@Bob  绑定 \u3000"), "绑定");
  EXPECT_EQ(last_word("绑定 @Bob"), "@Bob");
}

// A byte that starts no well-formed sequence (F5..FF, C0, C1, a lead without
// its continuation bytes) is one character of its own: it never swallows the
// white space or the words after it.
TEST(GroupMessageRules, MalformedBytesDoNotSwallowWhatFollows) {
  for (const char* lead : {"\xF5", "\xF7", "\xF8", "\xC0", "\xE4", "\xF0\x9F"}) {
    const std::string name = std::string("@") + lead;
    EXPECT_TRUE(is_bet_query(name + " xz")) << name;
    EXPECT_EQ(last_word(name + " 绑定"), "绑定") << name;
  }
}

TEST(GroupMessageRules, BetQueryReply) {
  EXPECT_EQ(format_bet_query_reply("Bob", {}, 12.5), "【Bob】暂无下注记录\n当前余额：12.50");
  const std::vector<PlayerBetRecord> records = {
      {.issue = 102, .direction = "单", .bet = 100, .pending = true},
      {.issue = 101, .direction = "大", .bet = 50, .delta = -50, .remaining = 950},
      {.issue = 100, .direction = "双", .bet = 200, .delta = 190, .remaining = 1000},
  };
  EXPECT_EQ(format_bet_query_reply("Bob", records, 900),
            "【Bob】下注记录（近 3 笔）\n余额 900.00 · 总下注 350.00 · 净输赢 +140.00\n────────────"
            "\n102 期  单100  待开奖\n101 期  大50  -50  余950\n100 期  双200  +190  余1000");
}

TEST_F(GroupMessageTest, AStaleMessageIsDroppedWithAWarning) {
  json data = message("u1", " 单100 ");
  data["send_time"] = now_ts() - 3600;
  handle(data);
  const auto logs = rec.logs();
  ASSERT_EQ(logs.size(), 1u);
  const auto& [level, msg] = logs[0];
  EXPECT_EQ(level, "warn");
  EXPECT_TRUE(msg.starts_with("丢弃过期消息（发出已 360")) << msg;
  EXPECT_TRUE(msg.ends_with("秒，疑似断链重放）：Ann 「单100」")) << msg;
  EXPECT_TRUE(store::list_rooms(*db)->empty());
}

// A player's text makes no lines of its own in the operator's log, however
// long: it is quoted on one line, cut.
TEST_F(GroupMessageTest, AStaleMessageIsQuotedOnOneLineAndCut) {
  json data = message("u1", "单100\n[ok] 第1期开奖 所有人赢\u2028" + std::string(10000, 'x'));
  data["send_time"] = now_ts() - 3600;
  handle(data);
  const auto logs = rec.logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string& msg = logs[0].second;
  EXPECT_EQ(testing::line_count(msg), 1u) << msg;
  EXPECT_EQ(testing::forbidden_characters_in(msg), "") << msg;
  EXPECT_TRUE(msg.ends_with("：Ann 「单100 [ok] 第1期开奖 所有人赢 xxxxxxxxxx…」")) << msg;
}

TEST_F(GroupMessageTest, AnUnknownGroupJoinsSwitchedOffAndIsNotLogged) {
  handle(message("u1", "hello"));
  const auto rooms = store::list_rooms(*db).value();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].room_wxid, kGroup);
  EXPECT_FALSE(rooms[0].enabled);
  EXPECT_EQ(data_changed(), 1u);
  EXPECT_TRUE(rows().empty());
  handle(message("u1", "again"));
  EXPECT_EQ(data_changed(), 1u) << "a known group with nothing new";
}

TEST_F(GroupMessageTest, AMonitoredGroupsMessageIsLoggedOnceAndRepeatsDropped) {
  monitor_on();
  const json data = message("u1", " 你好 ");
  handle(data);
  handle(data);  // delivered again
  const auto logged = rows();
  ASSERT_EQ(logged.size(), 1u);
  const RawMessageLog& row = logged[0];
  EXPECT_EQ(row.event_type, 2000);
  EXPECT_EQ(row.msg_type, 1);
  EXPECT_TRUE(row.is_group);
  EXPECT_EQ(row.room_wxid, kGroup);
  EXPECT_EQ(row.room_name, "");
  EXPECT_EQ(row.sender_wxid, "u1");
  EXPECT_EQ(row.sender_name, "Ann");
  EXPECT_EQ(row.text_content, "你好");
  EXPECT_EQ(row.raw_json, data.dump());
  EXPECT_EQ(data_changed(), 1u) << "the row; the room was not new";
  EXPECT_TRUE(store::get_player(*db, kGroup, "u1").value().has_value()) << "the sender became a player";
}

// A mention makes nobody a player: only the room's players take the name
// they are mentioned with, the bot never, and the mentions one message acts
// on are bounded, however many it holds.
TEST_F(GroupMessageTest, MentionsRenewTheRoomsPlayersOnly) {
  monitor_on();
  log_in_bot("bot1");
  ASSERT_TRUE(store::ensure_player(*db, kGroup, "u2", "Bob"));
  ASSERT_TRUE(store::ensure_player(*db, kGroup, "u9", "Old"));  // mentioned only past the bound
  json data = message("u1", "@everyone hi");
  json at = json::array({{{"user_id", "bot1"}, {"nickname", "Bot"}}, {{"user_id", "u2"}, {"nickname", "Bobby"}}});
  for (int i = 0; i < 5000; ++i) at.push_back({{"user_id", fmt::format("x{}", i)}, {"nickname", "X"}});
  at.push_back({{"user_id", "u9"}, {"nickname", "New"}});
  data["at_list"] = at;
  handle(data);

  const std::vector<GamePlayer> players = store::list_players(*db, kGroup).value();
  std::vector<std::string> ids;
  for (const GamePlayer& p : players) ids.push_back(p.player_wxid);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"u1", "u2", "u9"}));
  EXPECT_EQ(store::get_player(*db, kGroup, "u2").value()->player_name, "Bobby");
  EXPECT_EQ(store::get_player(*db, kGroup, "u9").value()->player_name, "Old");
}

TEST_F(GroupMessageTest, TheMonitorGateStopsLoggingButNotRoomUpkeepOrTheSeenIds) {
  monitor_on();
  set_setting("monitor_enabled", "0");
  const json data = message("u1", "1");
  handle(data);
  set_setting("monitor_enabled", "1");
  handle(data);
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(chat.requests().empty());
}

class BetQueryTest : public GroupMessageTest {
 protected:
  void SetUp() override {
    monitor_on();
    ASSERT_TRUE(store::set_player_admin(*db, kGroup, "u1", true));
    ASSERT_TRUE(store::ensure_player(*db, kGroup, "u2", "Bob"));
    log_in_bot("bot1");
    connect();
  }
};

TEST_F(BetQueryTest, AnAdminGetsTheRecordsPrivately) {
  handle(message("u1", "@Bob XZ", {"u1", "bot1", "u2"}));
  settle(1, 1);
  ASSERT_EQ(sends().size(), 1u);
  EXPECT_EQ(sends()[0], (json{{"scope", "friend"}, {"target", "u1"}, {"text", "【Bob】暂无下注记录\n当前余额：0.00"}}));
  EXPECT_EQ(rec.logs(), (Logs{{"ok", "[] Ann 查询 Bob 的下注记录（0 条），已私聊发送"}}));
}

TEST_F(BetQueryTest, APlayerFallsThroughAndAMissingTargetGetsTheHint) {
  handle(message("u2", "@Ann xz", {"u1"}));
  EXPECT_TRUE(chat.requests().empty());
  handle(message("u1", "@Ann xz", {"u1", "bot1"}));
  settle(1, 0);
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"查下注请从群成员里 @ 要查的人（例：@张三 xz）"}));
}

TEST_F(BetQueryTest, AFailedPrivateSendIsAnsweredInTheGroup) {
  answer = [](const testing::FakeRequest& r) {
    const bool private_send = json::parse(r.body).value("scope", "") == "friend";
    return testing::FakeReply{private_send ? 500u : 200u, "{}"};
  };
  handle(message("u1", "@Bob xz", {"u2"}));
  settle(2, 1);
  EXPECT_EQ(sends()[1], (json{{"atUids", {"u1"}},
                              {"scope", "group"},
                              {"target", "g1"},
                              {"text", "@Ann 私聊发送失败，请先和机器人成为好友再查"}}));
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[] Ann 查询 Bob 的下注记录（0 条），私聊发送失败"}}));
}

// The group's answer tells the admin to befriend the bot: only a client that
// took the private send and refused it says so. One that gave no answer in
// time, or could not be reached, says nothing of friendship; the operator's
// line tells which.
TEST_F(BetQueryTest, APrivateSendThatTimedOutOrFoundNoClientClaimsNoFriendship) {
  struct Case {
    const char* name;
    std::function<testing::FakeReply(const testing::FakeRequest&)> answer;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"no answer in time", [](const testing::FakeRequest&) { return testing::FakeReply{.hang = true}; },
       "，私聊发送超时"},
      {"a broken answer",
       [](const testing::FakeRequest&) { return testing::FakeReply{.status = 500, .body = "{}", .cut_body_at = 1}; },
       "，私聊发送失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    wx = std::make_shared<WxApiClient>(HttpOptions{.timeout = std::chrono::milliseconds(200)});
    wx->set_base_url(chat.base_url());
    connect();
    const std::size_t before = chat.requests().size();
    const std::size_t logs = rec.logs().size();
    handle(message("u1", "@Bob xz", {"u2"}));
    settle(before + 1, logs + 1);
    EXPECT_EQ(rec.logs().back(),
              (std::pair<std::string, std::string>{"warn", "[] Ann 查询 Bob 的下注记录（0 条）" + c.outcome}));
    io.poll();
    EXPECT_EQ(chat.requests().size(), before + 1) << "nothing said in the group";
  }
}

TEST_F(BetQueryTest, AgentBindingByAnAdmin) {
  handle(message("u1", "@Bob 绑定", {"u2"}));
  run([&]() -> awaitable<void> { co_await chat.until([&] { return chat.requests().size() == 1; }); });
  const auto bob = store::get_player(*db, kGroup, "u2").value();
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->agent_id, "u1");
  EXPECT_EQ(bob->agent_name, "Ann");
  EXPECT_EQ(sends()[0], (json{{"atUids", {"u2"}}, {"scope", "group"}, {"target", "g1"}, {"text", "@Bob 已绑定"}}));
  EXPECT_TRUE(rec.has_log("ok", "绑定：Bob → 上级 Ann"));

  handle(message("u1", "@Bob 绑定", {"u2"}));
  run([&]() -> awaitable<void> { co_await chat.until([&] { return chat.requests().size() == 2; }); });
  EXPECT_EQ(sent_texts()[1], "@Bob 已有上级（Ann），如需更改请先在后台解绑后再绑定");

  handle(message("u1", "绑定 @Bob", {"u2"}));  // the last word is the mention: no binding, no bet
  handle(message("u2", "@Ann 绑定", {"u1"}));  // not an admin
  io.poll();
  EXPECT_EQ(chat.requests().size(), 2u);
}

// A bet is judged by when it reached the program, not by when its turn came:
// one that arrived 15 s before the lock is taken though it is handled inside
// the lock window, one that arrived there is refused.
class BetArrivalTest : public GroupMessageTest {
 protected:
  static constexpr std::int64_t kIssue = 3001;

  void SetUp() override {
    monitor_on();
    GameConfig config;
    config.room_wxid = kGroup;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    ASSERT_TRUE(store::set_current_issue(*db, kGroup, kIssue));
    ASSERT_TRUE(store::adjust_score(*db, kGroup, "u1", "Ann", 1000, "op", "op", "后台"));
    auto created = LotteryClient::create();
    ASSERT_TRUE(created) << created.error().full();
    lottery = std::move(*created);
    LotteryState state;
    state.pre_draw_issue = kIssue - 1;
    state.draw_issue = kIssue;
    state.draw_time = format_local(draw_at, "%Y-%m-%d %H:%M:%S");
    state.frequency_sec = 180;
    lottery->set_state(state);
    lead = lock_lead_secs(*db, lottery->source(), store::get_game_config(*db, kGroup)->lock_before_sec);
    ASSERT_GT(lead, 0);
  }

  // The bet of a message that arrived at `arrived` (unix seconds; 0: not
  // stamped), handled when the bet clock says `handled`.
  void bet_arriving(std::int64_t arrived, std::int64_t handled) {
    json data = message("u1", "单100");
    data["send_time"] = arrived > 0 ? arrived : handled;
    ChatMessage m = chat_message_from_data(data);
    m.received_ms = arrived * 1000;
    clock = std::make_shared<ManualTime>(std::chrono::system_clock::time_point(std::chrono::seconds(handled)));
    HandlerCtx c{app, state, db, wx, lottery, voids, intake.queue->sender(), seen, replies, clock};
    run([&]() -> awaitable<void> {
      auto handling = handle_group_message(c, m);
      co_await std::move(handling);
    });
  }
  double stake() { return 1000 - store::player_score(*db, kGroup, "u1").value(); }

  // Near the real clock: the stale-message rule reads it.
  const std::int64_t draw_at = now_ts() + 120;
  std::int64_t lead = 0;
  std::shared_ptr<LotteryClient> lottery;
  std::shared_ptr<ManualTime> clock;
};

TEST_F(BetArrivalTest, ItsArrivalDecidesTheLockNotItsTurn) {
  const std::int64_t lock_at = draw_at - lead;
  bet_arriving(lock_at - 15, lock_at + 5);
  EXPECT_EQ(stake(), 100) << "arrived 15 s before the lock, its turn came 5 s after it";
  EXPECT_TRUE(rec.has_log("ok", fmt::format("第{}期下注：Ann 单100", kIssue)));

  bet_arriving(lock_at + 1, lock_at + 1);
  EXPECT_EQ(stake(), 100) << "arrived inside the lock window";
  bet_arriving(0, lock_at + 2);
  EXPECT_EQ(stake(), 100) << "no arrival known: its turn's time decides";
  EXPECT_EQ(
      rec.count_log("warn", fmt::format("封盘期下注已拒绝（本机时间判定）：Ann 第{}期 距开奖{}秒", kIssue, lead - 1)),
      1u);
}

}  // namespace
}  // namespace zelk
