/*
 * Tests store::bill_summary, which turns one room's settled rounds over a half-open time period
 * into a BillSummary of rounds, per-player lines, period totals and per-session breakdowns. The
 * BillTest fixture writes game_rounds rows straight into the database, from raw text or JSON, so
 * each test sets the issue, creation time, session and details itself; one test instead settles
 * real bets through store::settle_round. Helpers change the room's rake rate and shill flags
 * before a bill is taken. Several tests drop tables to show which read failures abort the bill and
 * which only reduce it. Expected summaries are compared whole, and PrintTo shows them as the JSON
 * the page gets.
 */
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/bill.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/round_details.h"
#include "db/round_fixture.h"
#include "db/rounds.h"
#include "db/settlement.h"
#include "util/time.h"

namespace zelk {

// Failures show the bill as the page would get it.
void PrintTo(const BillSummary& bill, std::ostream* os) {
  // Converts through the to_json defined for BillSummary, so a failed EXPECT_EQ prints the fields
  // in the order the last test checks; gtest finds this overload by argument-dependent lookup
  // because it sits in the type's namespace.
  nlohmann::ordered_json j = bill;
  *os << j.dump();
}

}  // namespace zelk

namespace zelk::testing {
namespace {

using nlohmann::json;

// Appending #dice to this id gives a separate dice room, whose rounds must stay out of this room's
// bill.
constexpr const char* kRoom = "g1@chatroom";

// Builds one entry of a round's results list; natural_water always gets the same value as rake,
// and haul is stored under haul_water.
json result(const std::string& wxid, const std::string& name, const std::string& direction, double bet,
            double delta, double rake = 0, double haul = 0) {
  return json{{"player_wxid", wxid}, {"player_name", name}, {"direction", direction}, {"bet", bet},
              {"delta", delta},      {"rake", rake},        {"haul_water", haul},     {"natural_water", rake}};
}

// Fixture on RoundDbTest's database; its helpers write rounds, set the rake rate and shill flags,
// and take bills that record their own failures.
class BillTest : public RoundDbTest {
 protected:
  // A settled round as the settlement would leave it, with any time,
  // session and details.
  void store_text(const std::string& room, std::int64_t issue, std::int64_t create_time, const std::string& text,
                  std::int64_t session_no = 1, std::int64_t display_issue = 0, const std::string& hand = "单",
                  const std::string& code = "") {
    // Inserts the row directly rather than settling, so any detail text, even malformed JSON, can
    // be stored; banker_amount is fixed at 7, the code goes to banker_digits and the hand to
    // banker_hand.
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh(
          "INSERT INTO game_rounds(room_wxid, round_no, banker_amount, banker_digits, banker_hand, detail_json, "
          "session_no, display_issue, create_time) VALUES(?1, ?2, 7, ?3, ?4, ?5, ?6, ?7, ?8)");
      q.bind(1, room);
      q.bind(2, issue);
      q.bind(3, code);
      q.bind(4, hand);
      q.bind(5, text);
      q.bind(6, session_no);
      q.bind(7, display_issue);
      q.bind(8, create_time);
      q.exec();
      return {};
    });
    // An ASSERT in a void helper only returns from the helper; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(done) << done.error().full();
  }

  void store(const std::string& room, std::int64_t issue, std::int64_t create_time, const json& details,
             std::int64_t session_no = 1, std::int64_t display_issue = 0, const std::string& hand = "单",
             const std::string& code = "") {
    // The JSON is serialized by write_round_details, the same writer the stored details normally
    // pass through.
    store_text(room, issue, create_time, write_round_details(details), session_no, display_issue, hand, code);
  }

  BillSummary bill(const std::string& room, std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
    // On an error the failure is recorded without stopping the test and an empty summary is
    // returned, so the comparisons that follow fail instead of reading an error value.
    auto b = store::bill_summary(db(), room, since, until);
    EXPECT_TRUE(b) << b.error().full();
    return b ? *b : BillSummary{};
  }

  void set_rake_rate(double rate) {
    // Stops the helper if the room's configuration cannot be read; the UPDATE below would silently
    // change nothing if no row matched.
    ASSERT_TRUE(store::get_game_config(db(), kRoom));
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh("UPDATE game_configs SET rake_rate=?1 WHERE room_wxid=?2");
      q.bind(1, rate);
      q.bind(2, kRoom);
      q.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  void make_shill(const std::string& player) {
    // The player row has to exist before it can be flagged.
    ASSERT_TRUE(store::ensure_player(db(), kRoom, player, ""));
    ASSERT_TRUE(store::set_player_shill(db(), kRoom, player, true));
  }

  // Issue numbers in the order the bill lists its rounds, which the period tests compare.
  static std::vector<std::int64_t> issues(const BillSummary& b) {
    std::vector<std::int64_t> out;
    for (const auto& r : b.rounds) out.push_back(r.issue);
    return out;
  }
};

TEST_F(BillTest, APeriodWithoutRoundsIsEmptyButNamed) {
  MonitorRoom room;
  room.room_wxid = kRoom;
  room.room_name = "牌友群";
  ASSERT_TRUE(store::upsert_room(db(), room));
  // Created at 50, before the period starts at 100, so it is left out while the room name and the
  // requested bounds are still returned.
  store(kRoom, 1, 50, json{{"total_rake", 5.0}, {"results", json::array({result("p1", "阿强", "单", 100, 95, 5)})}});

  const BillSummary b = bill(kRoom, 100, 200);
  BillSummary expected;
  expected.room_wxid = kRoom;
  expected.room_name = "牌友群";
  expected.start_time = 100;
  expected.end_time = 200;
  EXPECT_EQ(b, expected);

  // With no end given, end_time is the current time, checked between two readings of the clock.
  const std::int64_t before = now_ts();
  const BillSummary open = bill(kRoom, 100, std::nullopt);
  EXPECT_GE(open.end_time, before);
  EXPECT_LE(open.end_time, now_ts());
  EXPECT_TRUE(open.rounds.empty());
}

TEST_F(BillTest, ThePeriodRunsFromItsStartUpToButNotIncludingItsEnd) {
  // A round created after now: the cases with no until still list issue 6, so an open end does not
  // stop at the moment the bill is made.
  const std::int64_t future = now_ts() + 1000000;
  const json details{{"results", json::array()}};
  store(kRoom, 1, 99, details);
  store(kRoom, 2, 100, details);
  store(kRoom, 4, 150, details);
  store(kRoom, 3, 150, details);  // same second, stored later: listed after issue 4
  store(kRoom, 5, 200, details);
  store(kRoom, 6, future, details);
  // Same second as issues 3 and 4 but in the dice room, so no case lists it.
  store(kRoom + std::string("#dice"), 7, 150, details);

  // The end is excluded: until 200 drops issue 5, while 201 takes it. A since after until gives no
  // rounds but still echoes since as start_time.
  struct Case {
    std::optional<std::int64_t> since, until;
    std::vector<std::int64_t> issues;
    std::int64_t start;
  } cases[] = {
      {100, 200, {2, 4, 3}, 100},
      {100, 201, {2, 4, 3, 5}, 100},
      {0, std::nullopt, {1, 2, 4, 3, 5, 6}, 0},
      // A room whose bill period was never opened bills from the beginning.
      {std::nullopt, std::nullopt, {1, 2, 4, 3, 5, 6}, 0},
      {201, std::nullopt, {6}, 201},
      {200, 100, {}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.issues));
    const BillSummary b = bill(kRoom, c.since, c.until);
    EXPECT_EQ(issues(b), c.issues);
    // per_round_rake has exactly one entry per listed round.
    EXPECT_EQ(b.per_round_rake.size(), c.issues.size());
    EXPECT_EQ(b.start_time, c.start);
    if (c.until) {
      EXPECT_EQ(b.end_time, *c.until);
    }
  }

  // With bill_start_time 150 in the configuration, a bill without a since starts there and drops
  // issues 1 and 2; an explicit since of 0 still overrides it and lists all six.
  GameConfig config;
  config.room_wxid = kRoom;
  config.bill_start_time = 150;
  ASSERT_TRUE(store::save_game_config(db(), config));
  const BillSummary from_bill_start = bill(kRoom, std::nullopt, std::nullopt);
  EXPECT_EQ(from_bill_start.start_time, 150);
  EXPECT_EQ(issues(from_bill_start), (std::vector<std::int64_t>{4, 3, 5, 6}));
  EXPECT_EQ(issues(bill(kRoom, 0, std::nullopt)).size(), 6u);
}

TEST_F(BillTest, ADiceRoomBillsItsOwnRoundsUnderItsGroupsName) {
  MonitorRoom room;
  room.room_wxid = kRoom;
  room.room_name = "牌友群";
  ASSERT_TRUE(store::upsert_room(db(), room));
  const std::string dice = kRoom + std::string("#dice");
  store(kRoom, 1, 100, json{{"results", json::array({result("p1", "阿强", "单", 100, 95, 5)})}});
  store(dice, 2, 100, json{{"total_rake", 1.5}, {"results", json::array({result("p2", "老王", "大", 30, 28.5, 1.5)})}});

  // Leading and trailing ASCII spaces and the ideographic space U+3000 are trimmed from the room
  // id before it is used.
  const BillSummary spaced = bill(" \u3000" + dice + " ", 0, 1000);
  EXPECT_EQ(spaced, bill(dice, 0, 1000));
  EXPECT_EQ(spaced.room_wxid, dice);
  // The dice room has no monitor_rooms row here; its name comes from the room id without the #dice
  // suffix.
  EXPECT_EQ(spaced.room_name, "牌友群");
  EXPECT_EQ(issues(spaced), (std::vector<std::int64_t>{2}));
  ASSERT_EQ(spaced.players.size(), 1u);
  EXPECT_EQ(spaced.players[0].player_wxid, "p2");
  // Only the dice round's stored total_rake of 1.5 appears, not the group round's 5.
  EXPECT_EQ(spaced.per_round_rake, (std::vector<double>{1.5}));
}

// Four rounds of three sessions (1, 2, 1, 3): every figure of the period and
// of each session.
TEST_F(BillTest, PlayerLinesAndSessionsCarryEveryFigure) {
  // Gives p1 the balance 1000.5 that appears as the last figure of his lines.
  grant(kRoom, "p1", 1000.5);
  store(kRoom, 101, 1000,
        json{{"total_rake", 5.0},
             {"hedge_rake", 2.5},
             {"results", json::array({result("p1", "阿强", "单", 100, 95, 5), result("p2", "老王", "双", 50, -50)})}},
        1, 1, "单", "1,2,3");
  // p3 staked nothing: no line anywhere, and his delta is in no total.
  store(kRoom, 102, 1010,
        json{{"total_rake", 1.0},
             {"hedge_rake", 0.0},
             {"results", json::array({result("p2", "王总", "单", 20, 19, 1), result("p3", "", "双", 0, 10)})}},
        2, 1, "双", "4,5,6");
  // Two results of p1 in one round add up; his empty name keeps the last one.
  store(kRoom, 103, 1020,
        json{{"total_rake", 3.5},
             {"hedge_rake", 0.5},
             {"results", json::array({result("p1", "", "大", 10, -10), result("p1", "", "小", 30, 28.5, 1.5),
                                      result("p4", "小李", "小", 40, 38, 2, 0.5)})}},
        1, 2, "大", "7,8,9");
  // p4 and p5 end equal: p4 came first.
  store(kRoom, 104, 1030,
        json{{"total_rake", 0.0},
             {"hedge_rake", 1.0},
             {"results", json::array({result("p4", "小李", "大", 10, -10), result("p5", "阿May", "双", 28, 28)})}},
        3, 1, "单", "0,1,2");

  // BillRound fields run issue, win direction (the stored hand), code, session_no, display_issue.
  const BillRound r1{101, "单", "1,2,3", 1, 1}, r2{102, "双", "4,5,6", 2, 1}, r3{103, "大", "7,8,9", 1, 2},
      r4{104, "单", "0,1,2", 3, 1};
  BillSummary expected;
  expected.room_wxid = kRoom;
  expected.start_time = 0;
  expected.end_time = 2000;
  expected.rounds = {r1, r2, r3, r4};
  // Lines are ordered by total_delta, highest first. For p1, 95 in round 101 plus -10 + 28.5 =
  // 18.5 in round 103 gives 113.5, with bets 100 + 10 + 30 = 140 and rake 5 + 1.5 = 6.5. p2 shows
  // 王总, his latest non-empty name, with 19 - 50 = -31.
  expected.players = {
      {"p1", "阿强", 113.5, {95, 0, 18.5, 0}, 140, 6.5, 0, 1000.5},
      {"p4", "小李", 28, {0, 0, 38, -10}, 50, 2, 0.5, 0},
      {"p5", "阿May", 28, {0, 0, 0, 28}, 28, 0, 0, 0},
      {"p2", "王总", -31, {-50, 19, 0, 0}, 70, 1, 0, 0},
  };
  // per_round_rake repeats each round's stored total_rake. total_rake instead sums the player
  // lines, 6.5 + 2 + 1 = 9.5, and total_delta is 113.5 + 28 + 28 - 31 = 138.5.
  expected.per_round_rake = {5, 1, 3.5, 0};
  expected.total_bet = 288;
  expected.total_rake = 9.5;
  expected.total_delta = 138.5;
  // The stored hedge_rake figures added up: 2.5 + 0 + 0.5 + 1 = 4.
  expected.total_hedge_rake = 4;
  expected.total_haul = 0.5;
  // Sessions come highest number first, each holding only its own rounds and lines; session lines
  // leave per_round empty but keep the balance. Session 1 joins rounds 101 and 103: bet 140 + 40 +
  // 50 = 230, rake 6.5 + 2 = 8.5, delta 113.5 + 38 - 50 = 101.5, and p2 keeps 老王, his name within
  // it.
  expected.sessions = {
      {3, {r4}, {{"p5", "阿May", 28, {}, 28, 0, 0, 0}, {"p4", "小李", -10, {}, 10, 0, 0, 0}}, 38, 0, 0, 18},
      {2, {r2}, {{"p2", "王总", 19, {}, 20, 1, 0, 0}}, 20, 1, 0, 19},
      {1,
       {r1, r3},
       {{"p1", "阿强", 113.5, {}, 140, 6.5, 0, 1000.5},
        {"p4", "小李", 38, {}, 40, 2, 0.5, 0},
        {"p2", "老王", -50, {}, 50, 0, 0, 0}},
       230,
       8.5,
       0.5,
       101.5},
  };
  EXPECT_EQ(bill(kRoom, 0, 2000), expected);
}

TEST_F(BillTest, ARoundWithoutShillsTakesItsStoredRakeAndHedgeRake) {
  // Results without an id give no line, but their rake is in the stored
  // round rake.
  json anonymous = result("", "", "双", 50, 47.5, 2.5);
  // Erasing the key leaves a result with no id at all, unlike the empty id above.
  json no_id = result("x", "", "双", 10, 9.5, 0.5);
  no_id.erase("player_wxid");
  store(kRoom, 1, 100,
        json{{"total_rake", 8.0},
             {"dan_total", 100.0},
             {"shuang_total", 60.0},
             {"hedge_rake", 1.25},
             {"results", json::array({result("p1", "阿强", "单", 100, 95, 5), anonymous, no_id})}});
  const BillSummary b = bill(kRoom, 0, 1000);
  // The stored 8.0 stays as the round's rake, though it includes the 3 from the two results that
  // get no line.
  EXPECT_EQ(b.per_round_rake, (std::vector<double>{8.0}));
  EXPECT_EQ(b.total_hedge_rake, 1.25);
  ASSERT_EQ(b.players.size(), 1u);
  EXPECT_EQ(b.players[0].player_wxid, "p1");
  // total_rake counts only player lines, so here it is p1's 5.
  EXPECT_EQ(b.total_rake, 5.0);
}

// One round each, no shills, rake rate 0.05 unless the case says otherwise.
TEST_F(BillTest, HedgeRakeFallsBackToTheSideTotals) {
  // At rate 0.05 with no stored figures, the sides are rebuilt: 单+小 = 100 against 双+大 = 40 + 30 =
  // 70, and the smaller 70 gives 3.5. Stored side totals of zero are rebuilt too: 100 against 30
  // gives 1.5, with 豹子 left out. Stored 300 against 100 gives 5. A stored numeric hedge_rake wins
  // even at rate 0 or below, while text falls back to the sides. Without a stored figure, a rate
  // of 0 or below gives 0.
  struct Case {
    const char* name;
    json details;
    double rake_rate;
    double hedge_rake;
  } cases[] = {
      {"sides rebuilt from the results: 单+小 against 双+大",
       json{{"results", json::array({result("p1", "", "单", 100, -100), result("p2", "", "大", 40, -40),
                                     result("p3", "", "双", 30, 27)})}},
       0.05, 3.5},
      {"rebuilt sides ignore other directions",
       json{{"dan_total", 0.0},
            {"shuang_total", 0.0},
            {"results", json::array({result("p1", "", "单", 100, -100), result("p2", "", "豹子", 500, -500),
                                     result("p3", "", "双", 30, 27)})}},
       0.05, 1.5},
      {"stored sides are used as they are",
       json{{"dan_total", 300.0},
            {"shuang_total", 100.0},
            {"results", json::array({result("p1", "", "单", 10, -10), result("p2", "", "双", 10, 9.5)})}},
       0.05, 5.0},
      {"one side empty", json{{"dan_total", 300.0}, {"shuang_total", 0.0}, {"results", json::array()}}, 0.05, 0},
      {"stored zero is used", json{{"hedge_rake", 0.0}, {"dan_total", 300.0}, {"shuang_total", 100.0}}, 0.05, 0},
      {"stored negative is used", json{{"hedge_rake", -1.5}, {"dan_total", 300.0}, {"shuang_total", 100.0}}, 0.05,
       -1.5},
      {"stored text is no number", json{{"hedge_rake", "9"}, {"dan_total", 300.0}, {"shuang_total", 100.0}}, 0.05,
       5.0},
      {"rate 0 without a stored figure", json{{"dan_total", 300.0}, {"shuang_total", 100.0}}, 0, 0},
      {"negative rate without a stored figure", json{{"dan_total", 300.0}, {"shuang_total", 100.0}}, -0.05, 0},
      {"rate 0 with a stored figure", json{{"hedge_rake", 1.25}, {"dan_total", 300.0}}, 0, 1.25},
      {"negative rate with a stored figure", json{{"hedge_rake", 1.25}}, -0.05, 1.25},
  };
  // Each case gets its own issue and creation time, and the window [issue*10, issue*10+1) bills
  // that round alone under the rate just set.
  std::int64_t issue = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++issue;
    set_rake_rate(c.rake_rate);
    store(kRoom, issue, issue * 10, c.details);
    EXPECT_DOUBLE_EQ(bill(kRoom, issue * 10, issue * 10 + 1).total_hedge_rake, c.hedge_rake);
  }
}

TEST_F(BillTest, RoundsWithShillsAreRebuiltFromTheOtherResults) {
  // Results of flagged players count toward no rake, hedge or line in the rounds below.
  make_shill("s1");
  make_shill("s2");
  // Stored figures that count the shills: never used.
  const json stored{{"total_rake", 99.0}, {"dan_total", 999.0}, {"shuang_total", 999.0}, {"hedge_rake", 99.0}};

  // Every result belongs to a shill, so nothing is left: rake 0, hedge 0 and no lines, yet the
  // round and its session are still listed.
  json all_shills = stored;
  all_shills["results"] = json::array({result("s1", "托1", "单", 100, 95, 5), result("s2", "托2", "双", 50, -50)});
  store(kRoom, 1, 100, all_shills);

  // The 单/双 pair gives 40 x 0.05; the 小/大 pair has nothing on 大 once the
  // shill's stake is left out. The result without an id counts nowhere.
  json mixed = stored;
  // Side amounts left once the shill and the id-less result are dropped: 单 100 and 小 20 against 双
  // 40.
  mixed["results"] = json::array({result("p1", "阿强", "单", 100, -100), result("p2", "老王", "双", 40, 38, 2),
                                  result("p3", "小李", "小", 20, 19, 1), result("s1", "托1", "大", 500, -500),
                                  result("", "", "双", 70, 66.5, 3.5)});
  store(kRoom, 2, 200, mixed);

  const BillSummary shilled = bill(kRoom, 100, 101);
  EXPECT_EQ(issues(shilled), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(shilled.per_round_rake, (std::vector<double>{0.0}));
  EXPECT_EQ(shilled.total_hedge_rake, 0.0);
  EXPECT_TRUE(shilled.players.empty());
  ASSERT_EQ(shilled.sessions.size(), 1u);
  EXPECT_TRUE(shilled.sessions[0].players.empty());

  const BillSummary b = bill(kRoom, 200, 201);
  // Rake is rebuilt from the remaining results that have an id, p2's 2 + p3's 1 = 3; the anonymous
  // 3.5 and the stored 99 are not used.
  EXPECT_EQ(b.per_round_rake, (std::vector<double>{3.0}));
  EXPECT_DOUBLE_EQ(b.total_hedge_rake, 2.0);
  ASSERT_EQ(b.players.size(), 3u);
  EXPECT_EQ(b.players[0].player_wxid, "p2");
  EXPECT_EQ(b.players[1].player_wxid, "p3");
  EXPECT_EQ(b.players[2].player_wxid, "p1");
  // Bets 100 + 40 + 20 = 160 and deltas -100 + 38 + 19 = -43 leave out both the shill and the
  // anonymous result.
  EXPECT_EQ(b.total_bet, 160.0);
  EXPECT_EQ(b.total_delta, -43.0);

  // Without a rake rate a round with shills has no hedge rake.
  set_rake_rate(0);
  EXPECT_EQ(bill(kRoom, 200, 201).total_hedge_rake, 0.0);
}

TEST_F(BillTest, DetailsAreReadLeniently) {
  // In the wrong-kinds case, total_rake given as text reads as 0; hedge_rake is null and the side
  // totals are not numbers, so the sides are rebuilt and come out empty. Only p4's bet of 10
  // counts, while a numeric id and a bare string give no line. In the repeated-keys case, the
  // later total_rake is text, the later results list replaces the first, and p3's last bet is an
  // object, so only p5's 3 remains.
  struct Case {
    const char* name;
    std::string text;
    double rake;
    double hedge_rake;
    std::vector<std::string> players;
    double total_bet;
  } cases[] = {
      {"empty", "", 0, 0, {}, 0},
      {"not JSON", "{\"results\": [", 0, 0, {}, 0},
      {"not an object", R"([{"player_wxid": "p1", "bet": 5}])", 0, 0, {}, 0},
      {"results not a list", R"({"total_rake": 4, "results": {"player_wxid": "p1", "bet": 5}})", 4, 0, {}, 0},
      {"every number form",
       R"({"total_rake": -2, "hedge_rake": 18446744073709551615, "results": [
           {"player_wxid": "p1", "bet": 100, "delta": -100},
           {"player_wxid": "p2", "bet": 2.5e1, "delta": 1E1}]})",
       -2, 18446744073709551615.0, {"p2", "p1"}, 125},
      {"wrong kinds count as 0 or as no text",
       R"({"total_rake": "4", "hedge_rake": null, "dan_total": true, "shuang_total": [1], "results": [
           {"player_wxid": "p1", "player_name": 5, "bet": "100", "delta": null},
           {"player_wxid": 7, "bet": 100},
           "p3",
           {"player_wxid": "p4", "player_name": ["阿强"], "bet": 10, "delta": {"v": 1}, "rake": false, "direction": 1}]})",
       0, 0, {"p4"}, 10},
      {"the last of repeated keys counts; nested values are not the round's",
       R"({"total_rake": 4, "total_rake": "4", "hedge_rake": 1, "hedge_rake": 2.5,
           "extra": {"results": [{"player_wxid": "p9", "bet": 9}], "total_rake": 9},
           "results": [{"player_wxid": "p1", "bet": 10}],
           "results": [[{"player_wxid": "p8", "bet": 8}], {"player_wxid": "p2", "player_wxid": "p3", "bet": 30,
                        "bet": {"bet": 1}, "more": [{"bet": 5}]}, {"bet": 3, "player_wxid": "p5", "rake": 1}]})",
       0, 2.5, {"p5"}, 3},
  };
  // Each text is stored raw as its own round and billed alone; unreadable parts count as 0, as no
  // text or as no result, and never fail the bill.
  std::int64_t issue = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++issue;
    store_text(kRoom, issue, issue * 10, c.text);
    const BillSummary b = bill(kRoom, issue * 10, issue * 10 + 1);
    EXPECT_EQ(issues(b), (std::vector<std::int64_t>{issue}));
    EXPECT_EQ(b.per_round_rake, (std::vector<double>{c.rake}));
    EXPECT_EQ(b.total_hedge_rake, c.hedge_rake);
    std::vector<std::string> ids;
    for (const auto& p : b.players) ids.push_back(p.player_wxid);
    EXPECT_EQ(ids, c.players);
    EXPECT_EQ(b.total_bet, c.total_bet);
  }
  // Issue 6 is the wrong-kinds case: p4's name, delta and rake had the wrong kinds and read as
  // empty and 0.
  const BillSummary wrong = bill(kRoom, 60, 61);
  ASSERT_EQ(wrong.players.size(), 1u);
  EXPECT_EQ(wrong.players[0].player_name, "");
  EXPECT_EQ(wrong.players[0].total_delta, 0.0);
  EXPECT_EQ(wrong.players[0].total_rake, 0.0);
}

// Rounds settled the real way, then a player marked as shill.
TEST_F(BillTest, SettledRoundsBillAsTheSettlementDecidedThem) {
  // A real round: 300 on 单 and 100 on 双, settled with code 7,1,2; the call must succeed and report
  // true.
  open_game(kRoom, 1);
  grant(kRoom, "p1", 1000);
  grant(kRoom, "p2", 1000);
  ASSERT_TRUE(bet(kRoom, "p1", "单", 300, 1, "m1", "", "阿强"));
  ASSERT_TRUE(bet(kRoom, "p2", "双", 100, 1, "m2", "", "老王"));
  auto settled = store::settle_round(db(), kRoom, 1, 7, "7,1,2", "2024-01-01 00:00:00", false);
  ASSERT_TRUE(settled && *settled) << (settled ? "none" : settled.error().full());

  BillSummary b = bill(kRoom, std::nullopt, std::nullopt);
  // p1's line shows 285 after a rake of 15, and the balances 1285 and 900 are read from the
  // players; the hedge is 100 x 0.05 = 5, taken from the smaller side.
  EXPECT_EQ(b.per_round_rake, (std::vector<double>{15.0}));
  EXPECT_DOUBLE_EQ(b.total_hedge_rake, 5.0);
  ASSERT_EQ(b.players.size(), 2u);
  EXPECT_EQ(b.players[0], (BillPlayer{"p1", "阿强", 285, {285}, 300, 15, 0, 1285}));
  EXPECT_EQ(b.players[1], (BillPlayer{"p2", "老王", -100, {-100}, 100, 0, 0, 900}));
  EXPECT_EQ(b.rounds, (std::vector<BillRound>{{1, "单", "7,1,2", 1, 1}}));

  make_shill("p2");
  b = bill(kRoom, std::nullopt, std::nullopt);
  // Flagging p2 removes his line and, with only 单 left, the hedge; p1's rake of 15 still makes up
  // the round's rake.
  EXPECT_EQ(b.per_round_rake, (std::vector<double>{15.0}));
  EXPECT_EQ(b.total_hedge_rake, 0.0);
  ASSERT_EQ(b.players.size(), 1u);
  EXPECT_EQ(b.players[0].player_wxid, "p1");

  // Neither the shill set nor the balances can be read now: the bill is
  // still made, without shills and with balances of 0.
  sql("DROP TABLE game_players");
  b = bill(kRoom, std::nullopt, std::nullopt);
  ASSERT_EQ(b.players.size(), 2u);
  EXPECT_EQ(b.players[0].balance, 0.0);
  EXPECT_EQ(b.players[1].balance, 0.0);
  // With no shill known, the hedge of 5 comes back.
  EXPECT_DOUBLE_EQ(b.total_hedge_rake, 5.0);
}

TEST_F(BillTest, AFailingRoomNameOrConfigurationFailsTheBill) {
  store(kRoom, 1, 100, json{{"results", json::array({result("p1", "阿强", "单", 100, 95, 5)})}});
  // Unlike the shill and balance reads, a failing room name read aborts the bill, and its SQLite
  // error text is passed through.
  sql("DROP TABLE monitor_rooms");
  auto no_rooms = store::bill_summary(db(), kRoom, 0, std::nullopt);
  ASSERT_FALSE(no_rooms);
  EXPECT_EQ(no_rooms.error().full(), "no such table: monitor_rooms");

  // monitor_rooms is still dropped, yet the bill now reports the configuration's error, so the
  // configuration is read before the room name.
  sql("DROP TABLE game_configs");
  auto config = store::get_game_config(db(), kRoom);
  ASSERT_FALSE(config);
  auto no_config = store::bill_summary(db(), kRoom, 0, std::nullopt);
  ASSERT_FALSE(no_config);
  EXPECT_EQ(no_config.error().full(), config.error().full());
}

TEST_F(BillTest, TheRecordsReachThePageInTheirFieldOrder) {
  // Stored with session 2 and display issue 1 so the nested session record can be checked.
  store(kRoom, 1, 100, json{{"results", json::array({result("p1", "阿强", "单", 100, 95, 5)})}}, 2, 1);
  const nlohmann::ordered_json j = bill(kRoom, 0, 1000);
  // ordered_json keeps keys in the order to_json inserted them, which is the order the page
  // receives.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(j), (Keys{"room_wxid", "room_name", "start_time", "end_time", "rounds", "players",
                           "per_round_rake", "total_bet", "total_rake", "total_delta", "total_hedge_rake",
                           "total_haul", "sessions"}));
  EXPECT_EQ(keys(j["rounds"][0]), (Keys{"issue", "win_direction", "code", "session_no", "display_issue"}));
  EXPECT_EQ(keys(j["players"][0]), (Keys{"player_wxid", "player_name", "total_delta", "per_round", "total_bet",
                                         "total_rake", "total_haul", "balance"}));
  EXPECT_EQ(keys(j["sessions"][0]), (Keys{"session_no", "rounds", "players", "total_bet", "total_rake",
                                          "total_haul", "total_delta"}));
  EXPECT_EQ(j["sessions"][0]["session_no"], 2);
  EXPECT_EQ(j["players"][0]["per_round"], nlohmann::ordered_json::array({95.0}));
  // Session player lines carry an empty per_round list.
  EXPECT_TRUE(j["sessions"][0]["players"][0]["per_round"].empty());
}

}  // namespace
}  // namespace zelk::testing
