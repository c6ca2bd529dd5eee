/*
 * Exercises the lottery setting commands through the command fixture, which runs a command by
 * name, returns its answer, and records log lines and data-change notices in rec_. The fixture
 * registers a real LotteryClient with the app, so a stored token can be checked against the
 * client's own copy. Some tests drop the settings table to make every settings access fail. A
 * second fixture, built on the round-flow one, runs one round-timing pass at a chosen distance
 * from the draw, to show that the lock lead the commands report is the lead the flow locks at.
 */
#include "lib/lottery_setting_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "avatar/avatar_cache.h"
#include "lib/command_fixture.h"
#include "handler/rounds/round_countdown.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/round_rooms.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "util/base64.h"
#include "util/time.h"
#include "db/settings.h"

namespace zelk {
namespace {

using nlohmann::json;

// The answer for any token whose expiry cannot be read, including text that is no token at all.
constexpr const char* kUnreadable = "Token 已保存（无法解析到期时间）";

// A token whose payload part is `payload`, in the base64url form the source
// issues; header and signature are never read.
std::string token_with(const json& payload) {
  // Turns standard base64 into base64url: '+' and '/' become '-' and '_', and trailing '=' padding
  // is dropped, so "ab+/==" becomes "ab-_".
  std::string part = base64_encode(payload.dump());
  std::replace(part.begin(), part.end(), '+', '-');
  std::replace(part.begin(), part.end(), '/', '_');
  part.erase(part.find_last_not_of('=') + 1);
  return "eyJhbGciOiJIUzI1NiJ9." + part + ".c2ln";
}

class LotterySettingCommands : public testing::CommandTest {
 protected:
  // The client is shared with the app, so lottery_->token() shows what the commands stored in it.
  void SetUp() override {
    CommandTest::SetUp();
    auto created = LotteryClient::create();
    ASSERT_TRUE(created) << created.error().full();
    lottery_ = std::move(*created);
    app_.manage(lottery_);
  }

  // `count` draws of lottery `lot`, issue i drawn at second i of one day.
  void store_draws(int lot, int count) {
    ASSERT_TRUE(db().with_lock([&](Locked& l) -> Result<void> {
      // A recursive CTE counts i from 1 to count. Every row gets the same code and derived fields,
      // and a time i seconds past midnight: i = 3661 gives 01:01:01.
      l.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
             ") INSERT INTO lottery_draws(lot_code, issue, code, first_num, sum_num, direction, draw_time, "
             "create_time) SELECT " +
             std::to_string(lot) +
             ", i, '1,2,3', 1, 6, '单', printf('2024-05-01 %02d:%02d:%02d', i / 3600, i / 60 % 60, i % 60), 0 "
             "FROM n");
      return {};
    }));
  }

  // After this, every settings read and write fails.
  void break_settings() {
    ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
      l.exec("DROP TABLE settings");
      return {};
    }));
  }

  std::shared_ptr<LotteryClient> lottery_;
};

TEST_F(LotterySettingCommands, TokenIsStoredTrimmedWithoutOneBearerPrefix) {
  struct Case {
    const char* pasted;
    const char* kept;
  };
  // Leading and trailing blanks, the ideographic space among them, are trimmed. One "Bearer " or
  // "bearer " prefix is dropped, but "BEARER " is kept. A prefix with nothing after it is trimmed
  // first and then stays. Line breaks are removed wherever they are.
  const Case cases[] = {
      {"  Bearer abc.def \t", "abc.def"},
      {"bearer  abc", "abc"},
      {"BEARER abc", "BEARER abc"},
      {"Bearerabc", "Bearerabc"},
      {"Bearer   ", "Bearer"},  // trimmed to six bytes: no prefix left to drop
      {" \u3000 ", ""},
      {"Bearer abc.\r\nd\nef\r\n", "abc.def"},  // no header value may hold a line break
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pasted);
    // None of these has a readable payload, so every save gives the same answer.
    EXPECT_EQ(ok("set_lottery_token", json{{"token", c.pasted}}), kUnreadable);
    EXPECT_EQ(ok("get_lottery_token"), c.kept);
    EXPECT_EQ(lottery_->token(), c.kept);
  }
  // One log line per save, and no data-change notice.
  EXPECT_EQ(rec_.count_log("ok", kUnreadable), std::size(cases));
  EXPECT_EQ(changes(), 0u);
}

TEST_F(LotterySettingCommands, TokenAnswerTellsItsAccountAndTimeLeft) {
  // Read once, so every expiry below is a fixed offset from the same instant.
  const std::int64_t now = now_ts();
  struct Case {
    json payload;
    std::string answer;
  };
  // Each expiry is chosen so that a second passing during the call does not
  // change the answer.
  const Case cases[] = {
      {json{{"name", "alice"}, {"exp", now + 59}}, "Token 已保存（账号 alice，还剩 0 小时 0 分）"},
      {json{{"name", "alice"}, {"exp", now + 3601}}, "Token 已保存（账号 alice，还剩 1 小时 0 分）"},
      {json{{"name", "alice"}, {"exp", now + 7323}}, "Token 已保存（账号 alice，还剩 2 小时 2 分）"},
      {json{{"exp", now + 3601}}, "Token 已保存（账号 ，还剩 1 小时 0 分）"},
      {json{{"name", "alice"}, {"exp", now}}, "Token 已保存，但**已过期**（账号 alice）"},
      {json{{"name", "alice"}}, kUnreadable},
      {json{{"name", "alice"}, {"exp", 0}}, kUnreadable},
  };
  // Time left is floored to whole minutes: 7323 s is 2 h 2 min 3 s and answers 2 小时 2 分. An exp
  // equal to now counts as expired. A missing exp, or an exp of 0, is unreadable, and a missing
  // name leaves the account blank.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    const std::string token = token_with(c.payload);
    // The Bearer prefix is stripped before the token reaches the client.
    EXPECT_EQ(ok("set_lottery_token", json{{"token", "Bearer " + token}}), c.answer);
    EXPECT_TRUE(rec_.has_log("ok", c.answer));
    EXPECT_EQ(lottery_->token(), token);
  }
  // No event text contains the token's opening characters, so no answer or log line repeats a
  // token.
  for (const auto& e : rec_.events()) EXPECT_EQ(e.text.find("eyJ"), std::string::npos) << e.text;
}

TEST_F(LotterySettingCommands, AFailedTokenSaveLeavesTheClientAsItWas) {
  // Stores "old" while the settings table still exists.
  ASSERT_TRUE(ok("set_lottery_token", json{{"token", "old"}}).is_string());
  break_settings();
  const auto a = call("set_lottery_token", json{{"token", "new-secret"}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("settings"), std::string::npos) << a.error;
  // The error names the failing table but never the secret being saved.
  EXPECT_EQ(a.error.find("new-secret"), std::string::npos);
  EXPECT_EQ(lottery_->token(), "old");
  EXPECT_EQ(rec_.logs().size(), 1u);  // the first save's line only
  // With the table gone, the token cannot be read back either.
  EXPECT_FALSE(call("get_lottery_token").ok);
}

TEST_F(LotterySettingCommands, UrlFallsBackToTheBuiltInSource) {
  EXPECT_EQ(ok("get_lottery_url"), std::string(kDefaultLotteryUrl));
  // A blank stored URL counts as no URL.
  ASSERT_TRUE(store::set_setting(db(), "lottery_url", " \t "));
  EXPECT_EQ(ok("get_lottery_url"), std::string(kDefaultLotteryUrl));
  // A stored URL is trimmed when it is read.
  ASSERT_TRUE(store::set_setting(db(), "lottery_url", " http://draws.test/lottery/5/77 "));
  EXPECT_EQ(ok("get_lottery_url"), "http://draws.test/lottery/5/77");
}

TEST_F(LotterySettingCommands, LockLeadDefaultsPerLotteryAndIsStoredOnlyWithinItsRange) {
  // The defaults differ per lottery code: 60 for 10091 and 40 for 1060.
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 10091}}), 60);
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}}), 40);
  // A stored lead that is not a number is ignored, and the default is used instead.
  ASSERT_TRUE(store::set_setting(db(), "lock_sec_10091", "soon"));
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 10091}}), 60);

  // 10^9 would lock every round at once, -5 take bets to the draw's second.
  for (const std::int64_t secs : {std::int64_t{1'000'000'000}, std::int64_t{-5}}) {
    // Only 0 to 3600 is accepted; a refusal stores nothing and logs nothing.
    const auto refused = call("set_lottery_lock_sec", json{{"code", 1060}, {"secs", secs}});
    EXPECT_FALSE(refused.ok) << secs;
    EXPECT_EQ(refused.error, "封盘提前秒数（secs）须在 0 到 3600 之间");
  }
  EXPECT_EQ(store::get_setting(db(), "lock_sec_1060").value(), std::nullopt);
  EXPECT_TRUE(rec_.logs().empty());

  EXPECT_EQ(ok("set_lottery_lock_sec", json{{"code", 1060}, {"secs", 0}}), 0);
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}}), 0);
  EXPECT_TRUE(rec_.has_log("ok", "彩种 1060 封盘提前秒数已设为 0s"));
  // The code is not checked against known lotteries: -3 is stored under lock_sec_-3.
  EXPECT_EQ(ok("set_lottery_lock_sec", json{{"code", -3}, {"secs", 25}}), 25);
  EXPECT_EQ(store::get_setting(db(), "lock_sec_-3").value(), "25");
  EXPECT_TRUE(rec_.has_log("ok", "彩种 -3 封盘提前秒数已设为 25s"));
  EXPECT_EQ(changes(), 0u);

  EXPECT_EQ(call("set_lottery_lock_sec").error,
            "invalid args `code` for command `set_lottery_lock_sec`: command set_lottery_lock_sec missing required key "
            "code");
  // A code sent as a string is refused rather than converted.
  EXPECT_FALSE(call("get_lottery_lock_sec", json{{"code", "10091"}}).ok);

  break_settings();
  // With the settings table gone, reading still answers the default, while setting fails and logs
  // no success line.
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 10091}}), 60);
  const auto failed = call("set_lottery_lock_sec", json{{"code", 1060}, {"secs", 9}});
  EXPECT_FALSE(failed.ok);
  EXPECT_FALSE(rec_.has_log("ok", "彩种 1060 封盘提前秒数已设为 9s"));
}

TEST_F(LotterySettingCommands, LockLeadOfARoomIsItsOwnLeadUnlessTheLotteryHasOne) {
  GameConfig own;
  own.room_wxid = "R:own";
  own.lock_before_sec = 15;
  ASSERT_TRUE(store::save_game_config(db(), own));
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}, {"roomWxid", "R:own"}}), 15);
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}, {"roomWxid", "R:new"}}), 40);
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}, {"roomWxid", ""}}), 40);
  // Asked for 10091, the same room gets that lottery's default of 60, not its own 15.
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 10091}, {"roomWxid", "R:own"}}), 60);
  // Once the lottery has a stored lead, that lead wins over the room's own.
  ASSERT_TRUE(store::set_lottery_lock_sec(db(), 1060, 25));
  EXPECT_EQ(ok("get_lottery_lock_sec", json{{"code", 1060}, {"roomWxid", "R:own"}}), 25);
}

// The lead the workbench shows for a room is the one its round locks at: one
// second before it nothing locks, at it the room is locked.
class LeadShownIsLeadUsed : public testing::RoundFlowTest {
 protected:
  std::int64_t shown(const std::string& room) {
    // Asks with the code of the lottery the client is currently on.
    return get_lottery_lock_sec(*db, *lottery, lottery->source().code, room).value();
  }

  void pass_at(std::int64_t s_draw) {
    // Runs one round-timing pass over the rooms that round_flow_rooms reads from the store, for
    // the state draw() builds from issue 500 and s_draw.
    const LotteryState s = draw(500, "1,2,3", s_draw);
    run([&]() -> boost::asio::awaitable<void> {
      auto timing = run_round_timing(flow(), lottery->source(), s, round_flow_rooms(*db));
      co_await std::move(timing);
    });
  }

  // Disables a finished case's room, so that in later cases the newly set-up room is the one left
  // enabled.
  void switch_off(const std::string& room) {
    for (MonitorRoom r : store::list_rooms(*db).value()) {
      if (r.room_wxid != room) continue;
      r.enabled = false;
      ASSERT_TRUE(store::upsert_room(*db, r));
    }
  }
};

TEST_F(LeadShownIsLeadUsed, ForARoomWithItsOwnLeadAndForOneWithout) {
  struct Case {
    const char* room;
    std::int64_t own_lead;     // the room's lock_before_sec
    const char* lottery_lead;  // the stored lead of the lottery, or none
    std::int64_t want;
  };
  // The plain room keeps GameConfig's default own lead and gets kDefaultLockLeadSecs. The stored
  // lottery lead, set only in the last case, outranks R:stored's own 15, so the order of the cases
  // matters.
  const Case cases[] = {
      {"R:own", 15, nullptr, 15},
      {"R:plain", GameConfig{}.lock_before_sec, nullptr, kDefaultLockLeadSecs},
      {"R:stored", 15, "25", 25},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    if (c.lottery_lead != nullptr) {
      ASSERT_TRUE(store::set_setting(*db, "lock_sec_1060", c.lottery_lead));
    }
    game(c.room, "", c.own_lead);
    const std::int64_t lead = shown(c.room);
    EXPECT_EQ(lead, c.want);
    // One second early the room stays open; at exactly the lead it is locked.
    pass_at(lead + 1);
    EXPECT_FALSE(store::get_game_config(*db, c.room)->betting_locked);
    pass_at(lead);
    EXPECT_TRUE(store::get_game_config(*db, c.room)->betting_locked);
    switch_off(c.room);
  }
}

TEST_F(LotterySettingCommands, StateIsTheClientsCopy) {
  // With nothing set, the answer is the serialized default state with its 11 fields.
  const auto empty = ok("get_lottery_state");
  EXPECT_EQ(empty.dump(), lottery_state_json(LotteryState{}).dump());
  EXPECT_EQ(empty.size(), 11u);
  LotteryState s;
  s.lot_name = "加拿大28";
  s.pre_draw_issue = 3200001;
  s.draw_issue = 3200002;
  s.pre_draw_code = "1,2,3";
  lottery_->set_state(s);
  EXPECT_EQ(ok("get_lottery_state").dump(), lottery_state_json(s).dump());
}

TEST_F(LotterySettingCommands, DrawsFollowTheCurrentLotteryWithinTheLimits) {
  store_draws(1060, 600);
  store_draws(10091, 3);
  const auto draws = ok("list_draws");
  // With no limit, the answer is the 120 newest of lottery 1060's 600 draws, newest first: issues
  // 600 down to 481.
  ASSERT_EQ(draws.size(), 120u);
  EXPECT_EQ(draws[0]["issue"], 600);
  EXPECT_EQ(draws[119]["issue"], 481);
  // A null limit behaves like none. A limit of 0 is raised to 1 and 1000 is lowered to 500, while
  // a fractional limit is refused.
  EXPECT_EQ(ok("list_draws", json{{"limit", nullptr}}).size(), 120u);
  EXPECT_EQ(ok("list_draws", json{{"limit", 0}}).size(), 1u);
  EXPECT_EQ(ok("list_draws", json{{"limit", 1000}}).size(), 500u);
  EXPECT_FALSE(call("list_draws", json{{"limit", 50.5}}).ok);

  // After switching the client to 10091, the list follows it: that lottery's 3 draws come back
  // even with a limit of 50.
  lottery_->apply_spec(2, 10091, 210, "");
  const auto other = ok("list_draws", json{{"limit", 50}});
  ASSERT_EQ(other.size(), 3u);
  // Each row adds fields derived from the stored ones: the sum 6 gives 双 and 小, and the first ball
  // 1 gives 小.
  EXPECT_EQ(other[0].dump(),
            R"({"issue":3,"code":"1,2,3","first_num":1,"sum_num":6,"direction":"单","draw_time":"2024-05-01 00:00:03","create_time":0,)"
            R"("sum_direction":"双","first_size":"小","sum_size":"小"})");
}

}  // namespace
}  // namespace zelk
