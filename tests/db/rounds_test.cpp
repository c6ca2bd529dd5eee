/*
 * Exercises the round and win-archive store on room g1 through RoundDbTest. It covers listing
 * rounds and archive rows newest first with clamped limits, the merging insert that folds repeated
 * results into one archive row, and the plain append that refuses a repeat. It also checks the
 * archive's default kind, the lookup by room, round, kind and time, the loading of a single round,
 * and the field order of the JSON forms.
 */
#include "db/rounds.h"

#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/database.h"
#include "db/round_fixture.h"

namespace zelk {
namespace {

using testing::RoundDbTest;

// The rounds helper writes 'g1' into its SQL directly, so this constant has to stay equal to it.
constexpr const char* kRoom = "g1";

class RoundsTest : public RoundDbTest {
 protected:
  // Rounds 1..n of kRoom, round r settled at time 1000 + r / 2 (pairs share
  // a second), in one transaction.
  void rounds(int n) {
    auto done = db().transaction([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(
          "INSERT INTO game_rounds(room_wxid, round_no, detail_json, create_time) VALUES('g1', ?1, '{}', ?2)");
      for (int r = 1; r <= n; ++r) {
        // The one prepared statement is reset before each rebinding so that it can run again.
        q.reset();
        q.bind(1, r);
        // Integer division makes rounds 2k and 2k+1 share time 1000 + k, which the ordering tests
        // rely on; round 1 gets 1000.
        q.bind(2, 1000 + r / 2);
        q.exec();
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // Goes through insert_win_archive, the merging insert, so a repeat of a key already stored is
  // folded into that row.
  void archive(const WinArchiveEntry& e) {
    auto done = db().with_lock([&](Locked& l) { return insert_win_archive(l, e); });
    ASSERT_TRUE(done) << done.error().full();
  }

  // Every entry is a stake of 100 on 单 that won 95 with rake 5, with display_issue equal to
  // round_no; only player, round, time and kind vary.
  static WinArchiveEntry entry(std::string player, std::int64_t round_no, std::int64_t time,
                               std::string kind = "settle") {
    return WinArchiveEntry{.room_wxid = kRoom,
                           .round_no = round_no,
                           .display_issue = round_no,
                           .player_wxid = std::move(player),
                           .player_name = "阿强",
                           .direction = "单",
                           .bet_amount = 100,
                           .won = true,
                           .delta = 95,
                           .rake = 5,
                           .balance_after = 1095,
                           .draw_code = "1,2,3",
                           .win_dir = "单",
                           .kind = std::move(kind),
                           .create_time = time};
  }
};

// list_rounds lists newest first, trims the room id and clamps the limit into 1..200: 0 and -5
// return one row, and 500 returns 200 of the 205.
TEST_F(RoundsTest, RoundsListNewestFirstWithTheLimitClamped) {
  auto none = store::list_rounds(db(), kRoom, 30);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());

  rounds(205);
  auto top = store::list_rounds(db(), " g1 ", 3);
  ASSERT_TRUE(top) << top.error().full();
  ASSERT_EQ(top->size(), 3u);
  // Rounds 204 and 205 share a second: the larger id first.
  EXPECT_EQ((*top)[0].round_no, 205);
  EXPECT_EQ((*top)[1].round_no, 204);
  EXPECT_EQ((*top)[2].round_no, 203);

  for (const auto& [limit, expected] : {std::pair<std::int64_t, std::size_t>{0, 1}, {-5, 1}, {1, 1}, {500, 200}}) {
    auto listed = store::list_rounds(db(), kRoom, limit);
    ASSERT_TRUE(listed) << listed.error().full();
    EXPECT_EQ(listed->size(), expected) << limit;
  }
}

// Rows come by create_time descending, then by round descending, then newer id first. At time 500
// the two round-8 rows lead, with the later-inserted resettle first, and round 6 follows round 7
// although it was written last. The round-9 row at time 400 ends the list. The id ' wx_a ' is
// stored trimmed, a blank player filter means every player, and a limit of 0 still returns one
// row.
TEST_F(RoundsTest, ArchiveListsNewestFirstOfOnePlayerOrAll) {
  auto none = store::list_win_archive(db(), kRoom, std::nullopt, 1000);
  ASSERT_TRUE(none) << none.error().full();
  EXPECT_TRUE(none->empty());

  archive(entry("wx_a", 7, 500));
  archive(entry("wx_b", 8, 500));
  archive(entry("wx_a", 8, 500, "resettle"));
  archive(entry("wx_a", 9, 400));
  archive(entry(" wx_a ", 6, 500));

  auto all = store::list_win_archive(db(), " g1 ", std::string_view("  "), 1000);
  ASSERT_TRUE(all) << all.error().full();
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& e : *all) order.emplace_back(e.player_wxid + "/" + e.kind, e.round_no);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{
                       {"wx_a/resettle", 8}, {"wx_b/settle", 8}, {"wx_a/settle", 7}, {"wx_a/settle", 6},
                       {"wx_a/settle", 9}}));

  auto mine = store::list_win_archive(db(), kRoom, std::string_view(" wx_b "), 1000);
  ASSERT_TRUE(mine) << mine.error().full();
  ASSERT_EQ(mine->size(), 1u);
  // Only the id is unknown in advance; every other field must read back as it was written.
  WinArchiveEntry expected = entry("wx_b", 8, 500);
  expected.id = (*mine)[0].id;
  EXPECT_EQ((*mine)[0], expected);

  auto one = store::list_win_archive(db(), kRoom, std::nullopt, 0);
  ASSERT_TRUE(one) << one.error().full();
  EXPECT_EQ(one->size(), 1u);
}

// 2005 rows in one room, asked for with a limit of 5000, yield 2000, so the limit is capped there.
TEST_F(RoundsTest, ArchiveLimitStopsAtTwoThousand) {
  auto done = db().transaction([&](Locked& l) -> Result<void> {
    for (int r = 0; r < 2005; ++r) {
      if (auto a = insert_win_archive(l, entry("wx_a", r, 100)); !a) return a;
    }
    return {};
  });
  ASSERT_TRUE(done) << done.error().full();
  auto listed = store::list_win_archive(db(), kRoom, std::nullopt, 5000);
  ASSERT_TRUE(listed) << listed.error().full();
  EXPECT_EQ(listed->size(), 2000u);
}

// A second result of the same player, round, kind and time is taken into the
// stored row, never dropped.
TEST_F(RoundsTest, ArchiveRowOfTheSameKeyTakesInTheNextResult) {
  // The second settle entry merges into the first. Directions join as '单,大', stakes and deltas add
  // (100+50 and 95-50), the empty name keeps '阿强', balance_after takes the newest 1045, and won
  // stays true. The third entry adds another 50 and -50 without repeating '单', giving 200 and -5.
  archive(entry("wx_a", 7, 500));
  WinArchiveEntry more = entry("wx_a", 7, 500);
  more.direction = "大";
  more.bet_amount = 50;
  more.won = false;
  more.delta = -50;
  more.rake = 0;
  more.balance_after = 1045;
  more.player_name = "";
  archive(more);
  more.direction = "单";  // already listed
  archive(more);

  // For the resettle kind, the second correction adds its delta (95 - 195 = -100), but the stake
  // stays 100, and rake, won and balance_after take the newer values.
  archive(entry("wx_a", 7, 500, "resettle"));
  WinArchiveEntry again = entry("wx_a", 7, 500, "resettle");
  again.won = false;
  again.delta = -195;
  again.rake = 0;
  again.balance_after = 900;
  archive(again);

  archive(entry("wx_a", 7, 501));  // a later settlement: a row of its own

  auto rows = store::list_win_archive(db(), kRoom, std::nullopt, 100);
  ASSERT_TRUE(rows) << rows.error().full();
  ASSERT_EQ(rows->size(), 3u);
  const WinArchiveEntry& later = (*rows)[0];
  EXPECT_EQ(later.create_time, 501);
  EXPECT_EQ(later.delta, 95);

  const WinArchiveEntry& settle = (*rows)[2];
  EXPECT_EQ(settle.kind, "settle");
  EXPECT_EQ(settle.player_name, "阿强");
  EXPECT_EQ(settle.direction, "单,大");
  EXPECT_EQ(settle.bet_amount, 200);
  EXPECT_TRUE(settle.won);
  EXPECT_EQ(settle.delta, -5);
  EXPECT_EQ(settle.rake, 5);
  EXPECT_EQ(settle.balance_after, 1045);

  // Every merge takes up an id of the table's sequence, as it always has,
  // so rows archived after it keep the ids they had.
  EXPECT_EQ(settle.id, 1);
  EXPECT_EQ((*rows)[1].id, 4);
  EXPECT_EQ(later.id, 6);

  const WinArchiveEntry& resettle = (*rows)[1];
  EXPECT_EQ(resettle.kind, "resettle");
  EXPECT_EQ(resettle.delta, -100) << "both corrections reach the row";
  EXPECT_EQ(resettle.bet_amount, 100) << "the same stake corrected twice";
  EXPECT_EQ(resettle.rake, 0);
  EXPECT_FALSE(resettle.won);
  EXPECT_EQ(resettle.balance_after, 900);
}

// For each case, the merging insert writes a copy into g2 and append_win_archive writes the
// original into g1. With id and room set aside, the two rows must match, so appending a fresh key
// stores the same row the merging insert would, whatever each does to the untrimmed id and the
// empty name and direction.
TEST_F(RoundsTest, AppendedRowIsStoredAsAMergingInsertStoresANewOne) {
  WinArchiveEntry untrimmed = entry(" wx_b ", 7, 500);
  untrimmed.player_name = "";
  untrimmed.direction = "";
  untrimmed.won = false;
  const std::vector<WinArchiveEntry> cases = {entry("wx_a", 7, 500), entry("wx_a", 7, 500, "resettle"), untrimmed,
                                              entry("wx_a", 8, 501)};
  for (const WinArchiveEntry& e : cases) {
    WinArchiveEntry merged = e;
    merged.room_wxid = "g2";
    archive(merged);
    auto appended = db().with_lock([&](Locked& l) { return append_win_archive(l, e); });
    ASSERT_TRUE(appended) << appended.error().full();
  }
  auto mine = store::list_win_archive(db(), kRoom, std::nullopt, 100);
  auto theirs = store::list_win_archive(db(), "g2", std::nullopt, 100);
  ASSERT_TRUE(mine && theirs);
  ASSERT_EQ(mine->size(), cases.size());
  ASSERT_EQ(theirs->size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WinArchiveEntry other = (*theirs)[i];
    other.id = (*mine)[i].id;
    other.room_wxid = kRoom;
    EXPECT_EQ((*mine)[i], other) << i;
  }

  // A second row of the same key is refused, never merged.
  auto again = db().with_lock([&](Locked& l) { return append_win_archive(l, entry("wx_a", 7, 500)); });
  EXPECT_FALSE(again);
  auto after = store::list_win_archive(db(), kRoom, std::nullopt, 100);
  ASSERT_TRUE(after);
  // The refused append leaves g1 exactly as it was.
  EXPECT_EQ(*after, *mine);
}

// Rows that name no kind (written by hand or by an older release) count as
// the settlement's.
TEST_F(RoundsTest, TheArchivesStoredDefaultKindIsTheSettlements) {
  // Reads the declared default of the kind column from the table's schema; SQLite reports it as
  // the SQL literal, quotes included.
  auto stored = db().with_lock([&](Locked& l) -> Result<std::string> {
    auto q = l.fresh("SELECT dflt_value FROM pragma_table_info('game_win_archive') WHERE name='kind'");
    if (!q.executeStep()) return Error("no kind column");
    return ok_text(q.getColumn(0).getString());
  });
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(*stored, "'" + std::string(kArchiveSettle) + "'");
}

// A match needs the same room (trimmed), round, kind and exact create_time, while the player plays
// no part; any one of these fields differing makes the answer false.
TEST_F(RoundsTest, RoundArchivedAtMatchesRoomRoundKindAndTimeOfAnyPlayer) {
  archive(entry("wx_a", 7, 500));
  struct Case {
    const char* room;
    std::int64_t round_no;
    std::string_view kind;
    std::int64_t time;
    bool found;
  };
  for (const Case& c : {Case{kRoom, 7, kArchiveSettle, 500, true}, Case{" g1 ", 7, kArchiveSettle, 500, true},
                        Case{kRoom, 7, kArchiveResettle, 500, false}, Case{kRoom, 7, kArchiveSettle, 501, false},
                        Case{kRoom, 8, kArchiveSettle, 500, false}, Case{"g2", 7, kArchiveSettle, 500, false}}) {
    auto found = db().with_lock([&](Locked& l) { return round_archived_at(l, c.room, c.round_no, c.kind, c.time); });
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ(*found, c.found) << c.room << " " << c.round_no << " " << c.kind << " " << c.time;
  }
}

// Round 1 was created at 1000 + 1/2 = 1000. A missing round comes back as an error of kind
// kNotFound, not as an empty value.
TEST_F(RoundsTest, LoadRoundNeedsTheRow) {
  rounds(1);
  auto found = db().with_lock([&](Locked& l) { return load_round_locked(l, kRoom, 1); });
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->round_no, 1);
  EXPECT_EQ(found->create_time, 1000);
  auto missing = db().with_lock([&](Locked& l) { return load_round_locked(l, kRoom, 2); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full(), "Query returned no rows");
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);
}

// The ordered_json forms must list their keys in declaration order, and won must serialize as a
// JSON boolean.
TEST(RoundsFormTest, PageFormsKeepTheFieldOrder) {
  auto keys = [](const nlohmann::ordered_json& j) {
    std::vector<std::string> names;
    for (const auto& member : j.items()) names.push_back(member.key());
    return names;
  };
  EXPECT_EQ(keys(nlohmann::ordered_json(GameRound{})),
            (std::vector<std::string>{"id", "room_wxid", "round_no", "red_packet_id", "banker_wxid", "banker_name",
                                      "banker_amount", "banker_digits", "banker_hand", "detail_json", "create_time",
                                      "session_no", "display_issue"}));
  WinArchiveEntry e;
  e.won = true;
  const nlohmann::ordered_json j(e);
  EXPECT_EQ(keys(j), (std::vector<std::string>{"id", "room_wxid", "round_no", "display_issue", "player_wxid",
                                               "player_name", "direction", "bet_amount", "won", "delta", "rake",
                                               "balance_after", "draw_code", "win_dir", "kind", "create_time"}));
  EXPECT_EQ(j["won"], true);
}

}  // namespace
}  // namespace zelk
