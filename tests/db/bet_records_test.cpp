/*
 * Tests store::player_bet_records, which lists one player's bets in a room. Open rows of game_bets
 * come first within an issue, then the lines of settled rounds, which are read from each
 * game_rounds row's detail_json. settled_round writes a round row directly with chosen details and
 * time, bypassing settlement, so that malformed details can be stored. records wraps the call and
 * turns a failure into a test failure plus an empty list.
 */
#include "db/bet_records.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/bet_fixture.h"
#include "db/database.h"

namespace zelk {
namespace {

using testing::BetDbTest;

constexpr const char* kRoom = "10001@chatroom";

class BetRecordsTest : public BetDbTest {
 protected:
  // A settled round of the room with these round details.
  void settled_round(std::int64_t issue, const std::string& detail_json, std::int64_t create_time) {
    auto put = db().with_lock([&](Locked& l) -> Result<void> {
      auto q = l.fresh("INSERT INTO game_rounds(room_wxid, round_no, detail_json, create_time) VALUES(?1, ?2, ?3, ?4)");
      q.bind(1, kRoom);
      q.bind(2, issue);
      q.bind(3, detail_json);
      q.bind(4, create_time);
      q.exec();
      return {};
    });
    ASSERT_TRUE(put) << put.error().full();
  }

  std::vector<PlayerBetRecord> records(const std::string& room, const std::string& player, std::int64_t limit) {
    auto got = store::player_bet_records(db(), room, player, limit);
    EXPECT_TRUE(got) << got.error().full();
    return got ? *got : std::vector<PlayerBetRecord>{};
  }
};

// Bet create times are set by hand so the order can be checked: open bets newest first within an
// issue, then that issue's settled lines, then older issues.
TEST_F(BetRecordsTest, OpenBetsComeFirstWithinAnIssueThenOlderRoundsInOrder) {
  open_game(kRoom, 1001);
  grant(kRoom, "wx_p", 1000);
  ASSERT_TRUE(bet(kRoom, "wx_p", "单", 100, 1001, "a"));
  ASSERT_TRUE(bet(kRoom, "wx_p", "双", 50, 1001, "b"));
  ASSERT_TRUE(bet(kRoom, "wx_p", "大", 50, 999, "c"));  // still open in an older round
  sql("UPDATE game_bets SET create_time=10 WHERE direction='单'");
  sql("UPDATE game_bets SET create_time=20 WHERE direction='双'");
  sql("UPDATE game_bets SET create_time=5 WHERE direction='大'");

  // Entries with a non-string player id, or that are not objects, are skipped. A non-string
  // direction reads as "", and a missing delta or a non-number remaining reads as 0.
  settled_round(1000, R"({"results": [
      {"player_wxid": "other", "direction": "单", "bet": 500, "delta": 475, "remaining_score": 1},
      {"player_wxid": "wx_p", "direction": "双", "bet": 100, "delta": -100, "remaining_score": 700.5},
      {"player_wxid": 42, "direction": "单", "bet": 1},
      {"player_wxid": "wx_p", "direction": 7, "bet": 50.5, "remaining_score": "x"},
      "not an entry"]})", 30);
  settled_round(1001, R"({"results": [{"player_wxid": "wx_p", "direction": "小", "bet": 50, "delta": 45}]})", 40);
  // " wx_p" does not match wx_p, so round 999 adds no line and the open bet of 999 stays pending.
  settled_round(999, R"({"results": [{"player_wxid": " wx_p", "bet": 50}]})", 25);  // ids compared untrimmed
  // Empty details, a results value that is an object and text that is not JSON each give no lines
  // and no error.
  settled_round(998, "", 20);
  settled_round(997, R"({"results": {"player_wxid": "wx_p"}})", 15);
  settled_round(996, "not json", 12);

  // Fields in order: issue, direction, bet, delta, remaining, pending, create_time. Settled lines
  // take the round's create_time, 40 and 30, not a bet's.
  const std::vector<PlayerBetRecord> expected = {
      {1001, "双", 50, 0, 0, true, 20},
      {1001, "单", 100, 0, 0, true, 10},
      {1001, "小", 50, 45, 0, false, 40},
      {1000, "双", 100, -100, 700.5, false, 30},
      {1000, "", 50.5, 0, 0, false, 30},
      {999, "大", 50, 0, 0, true, 5},
  };
  // The room and player are trimmed before the lookup, so padded ids find the same rows.
  EXPECT_EQ(records(" 10001@chatroom ", " wx_p ", 60), expected);
}

// 1200 rounds each hold a 50 stake for wx_p. The limit picks the newest rounds by number: 60 gives
// rounds 1200 down to 1141, 0 and -5 clamp to 1, and 5000 clamps to 1000.
TEST_F(BetRecordsTest, LimitCountsTheRoomsNewestRoundsClampedTo1To1000) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1200) "
      "INSERT INTO game_rounds(room_wxid, round_no, detail_json, create_time) "
      "SELECT '10001@chatroom', i, '{\"results\":[{\"player_wxid\":\"wx_p\",\"bet\":50}]}', i FROM n");
  // An old player's only bet lies beyond any window.
  sql("UPDATE game_rounds SET detail_json='{\"results\":[{\"player_wxid\":\"old\",\"bet\":50}]}' "
      "WHERE round_no=1");

  struct Case {
    std::int64_t limit;
    std::size_t lines;
  };
  for (const Case c : {Case{60, 60}, Case{0, 1}, Case{-5, 1}, Case{1000, 1000}, Case{5000, 1000}}) {
    SCOPED_TRACE(c.limit);
    const auto got = records(kRoom, "wx_p", c.limit);
    ASSERT_EQ(got.size(), c.lines);
    EXPECT_EQ(got.front().issue, 1200);
    EXPECT_EQ(got.back().issue, 1200 - static_cast<std::int64_t>(c.lines) + 1);
  }
  // Round 1 is not among the 1000 newest, so old's only bet is never read.
  EXPECT_TRUE(records(kRoom, "old", 1000).empty());
}

// Ids that are blank after trimming, including an ideographic space, list nothing, even though a
// round holds an entry whose id is empty.
TEST_F(BetRecordsTest, BlankIdsGiveAnEmptyList) {
  settled_round(1, R"({"results": [{"player_wxid": "", "bet": 50}]})", 1);
  EXPECT_TRUE(records(" ", "wx_p", 60).empty());
  EXPECT_TRUE(records(kRoom, "\u3000", 60).empty());
}

TEST_F(BetRecordsTest, JsonFormKeepsTheFieldOrder) {
  nlohmann::ordered_json j = PlayerBetRecord{1001, "单", 100, -100, 50, false, 9};
  EXPECT_EQ(j.dump(),
            R"({"issue":1001,"direction":"单","bet":100.0,"delta":-100.0,"remaining":50.0,"pending":false,)"
            R"("create_time":9})");
}

}  // namespace
}  // namespace zelk
