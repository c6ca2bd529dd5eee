/*
 * Tests the player store and the sharing of figures between one player's rows in different rooms.
 * Rows are shared only within a kind: ordinary rooms form one kind, and rooms whose trimmed id
 * ends in lowercase "#dice" form another. PlayerDbTest's helpers write figures and read single
 * columns directly, so tests can set up state that bets or transfers would write and then check
 * each room's row after a store call. Later tests cover listing order, reset, the JSON shape,
 * single-line display of stored names, and agreement between the C++ dice-room rule and its SQL
 * form.
 */
#include "db/players.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <nlohmann/json.hpp>

#include "db/bets.h"
#include "db/database.h"
#include "db/game_config.h"
#include "db/player_fixture.h"
#include "db/score_records.h"
#include "db/shared_stats.h"
#include "util/time.h"

namespace zelk {
namespace {

using testing::PlayerDbTest;

constexpr const char* kRoomA = "10001@chatroom";
constexpr const char* kRoomB = "20002@chatroom";
// This is room A's id with the dice suffix, so it is a separate kind whose balance is never shared
// with kRoomA.
constexpr const char* kDiceA = "10001@chatroom#dice";

class PlayersTest : public PlayerDbTest {};
class SharedStatsTest : public PlayerDbTest {};

TEST_F(PlayersTest, EnsureTrimsAndNeverOverwritesWithEmptyNameOrAvatar) {
  const auto before = now_ts();
  // The player id is padded with an ideographic space, so trimming must cover it too.
  auto made = store::ensure_player_with_avatar(db(), " 10001@chatroom ", "\u3000wx_p ", " 阿强 ", " http://a/1.png ");
  ASSERT_TRUE(made) << made.error().full();
  EXPECT_EQ(made->room_wxid, kRoomA);
  EXPECT_EQ(made->player_wxid, "wx_p");
  EXPECT_EQ(made->player_name, "阿强");
  EXPECT_EQ(made->player_avatar, "http://a/1.png");
  EXPECT_EQ(made->score, 0);
  EXPECT_GE(made->update_time, before);

  // The update time is pushed back so the renewal by the next call can be seen.
  sql("UPDATE game_players SET update_time=5");
  // A blank name and an empty avatar must leave the stored ones in place.
  auto kept = store::ensure_player_with_avatar(db(), kRoomA, "wx_p", "  ", "");
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_EQ(kept->id, made->id);
  EXPECT_EQ(kept->player_name, "阿强");
  EXPECT_EQ(kept->player_avatar, "http://a/1.png");
  EXPECT_GE(kept->update_time, before);

  // ensure_player takes no avatar, so the stored avatar stays.
  auto renamed = store::ensure_player(db(), kRoomA, "wx_p", "阿强2");
  ASSERT_TRUE(renamed) << renamed.error().full();
  EXPECT_EQ(renamed->player_name, "阿强2");
  EXPECT_EQ(renamed->player_avatar, "http://a/1.png");
}

TEST_F(PlayersTest, NewRowStartsWithHisBalanceOfTheSameKindAndResetsNothing) {
  // put_figures writes total_win and lifetime_win from the same value (-20) and fixes rounds 3,
  // total_up 40, total_down 10 and lifetime_rounds 7.
  put_figures(kRoomA, "wx_p", 300, 120, -20, 100);

  // The new row in B copies every figure of his same-kind row in A, lifetime_rounds 7 included.
  auto in_b = store::ensure_player(db(), kRoomB, "wx_p", "阿强");
  ASSERT_TRUE(in_b) << in_b.error().full();
  EXPECT_EQ(in_b->score, 300);
  EXPECT_EQ(in_b->total_bet, 120);
  EXPECT_EQ(in_b->total_win, -20);
  EXPECT_EQ(in_b->rounds, 3);
  EXPECT_EQ(in_b->total_up, 40);
  EXPECT_EQ(in_b->total_down, 10);
  EXPECT_EQ(column(kRoomB, "wx_p", "lifetime_rounds"), 7);
  EXPECT_EQ(column(kRoomA, "wx_p", "score"), 300) << "his row in A must not be reset";

  // The dice row takes nothing from ordinary rows and starts at zero.
  auto in_dice = store::ensure_player(db(), kDiceA, "wx_p", "阿强");
  ASSERT_TRUE(in_dice) << in_dice.error().full();
  EXPECT_EQ(in_dice->score, 0) << "dice balance is separate";
  EXPECT_EQ(column(kDiceA, "wx_p", "lifetime_win"), 0);

  // A player with no other row starts at 0, and an empty name is accepted.
  auto stranger = store::ensure_player(db(), kRoomB, "wx_q", "");
  ASSERT_TRUE(stranger) << stranger.error().full();
  EXPECT_EQ(stranger->score, 0);
}

TEST_F(PlayersTest, DeletedRowComesBackWithTheSharedFigures) {
  put_figures(kRoomA, "wx_p", 300, 0, 0, 100);
  put_figures(kRoomB, "wx_p", 300, 0, 0, 100);
  // The player id is padded, so delete must trim it to find the row.
  ASSERT_TRUE(store::delete_player(db(), kRoomB, " wx_p "));
  EXPECT_FALSE(has_row(kRoomB, "wx_p"));
  EXPECT_TRUE(has_row(kRoomA, "wx_p"));

  // The recreated row takes the 300 from his row in A again.
  auto back = store::ensure_player(db(), kRoomB, "wx_p", "");
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(back->score, 300);
}

TEST_F(PlayersTest, SingleReadsHideShillAndHomeRoomTheListShowsThem) {
  ASSERT_TRUE(store::ensure_player(db(), kRoomA, "wx_p", "阿强"));
  // is_admin is set to 7 so the test can check that any non-zero value counts as set.
  sql("UPDATE game_players SET is_shill=1, home_room='x@chatroom', is_admin=7");

  // A single read blanks is_shill and home_room, while the listing below returns the stored
  // values.
  auto one = store::get_player(db(), kRoomA, "wx_p");
  ASSERT_TRUE(one) << one.error().full();
  ASSERT_TRUE(one->has_value());
  EXPECT_FALSE((*one)->is_shill);
  EXPECT_EQ((*one)->home_room, "");
  EXPECT_TRUE((*one)->is_admin) << "any non-zero flag reads as set";

  auto all = store::list_players(db(), kRoomA);
  ASSERT_TRUE(all) << all.error().full();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_TRUE(all->front().is_shill);
  EXPECT_EQ(all->front().home_room, "x@chatroom");

  auto none = store::get_player(db(), kRoomA, "wx_nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A missing player reads as a score of 0, not as an error or an empty value.
  auto score = store::player_score(db(), kRoomA, "wx_nobody");
  ASSERT_TRUE(score);
  EXPECT_EQ(*score, 0);
  auto empty = store::list_players(db(), kRoomB);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Traced order: boss comes first as an admin despite a score of 0, rich follows with 500, and new
// and old tie at 100, so new's later update time of 20 puts it before old.
TEST_F(PlayersTest, ListPutsAdminsFirstThenBalanceThenLatestChange) {
  put_figures(kRoomA, "rich", 500, 0, 0, 10);
  put_figures(kRoomA, "old", 100, 0, 0, 10);
  put_figures(kRoomA, "new", 100, 0, 0, 20);
  put_figures(kRoomA, "boss", 0, 0, 0, 10);
  sql("UPDATE game_players SET is_admin=1 WHERE player_wxid='boss'");

  auto all = store::list_players(db(), kRoomA);
  ASSERT_TRUE(all) << all.error().full();
  std::vector<std::string> order;
  for (const auto& p : *all) order.push_back(p.player_wxid);
  EXPECT_EQ(order, (std::vector<std::string>{"boss", "rich", "new", "old"}));
}

TEST_F(PlayersTest, ResetZeroesHisKindKeepsLifetimeAndDropsHisScoreRecords) {
  put_figures(kRoomA, "wx_p", 300, 120, 50, 100);
  put_figures(kRoomB, "wx_p", 300, 120, 50, 100);
  put_figures(kDiceA, "wx_p", 80, 10, 5, 100);
  sql("INSERT INTO game_score_records(room_wxid, target_wxid, delta, create_time) VALUES"
      "('10001@chatroom', 'wx_p', 100, 1), ('10001@chatroom#dice', 'wx_p', 50, 1), "
      "('20002@chatroom', 'wx_q', 70, 1)");

  // A blank player id succeeds without touching any row.
  ASSERT_TRUE(store::reset_player_stats(db(), kRoomA, "  "));
  EXPECT_EQ(column(kRoomA, "wx_p", "score"), 300);

  auto reset = store::reset_player_stats(db(), kRoomA, "wx_p");
  ASSERT_TRUE(reset) << reset.error().full();
  // The reset reaches both of his ordinary rows, zeroing the period figures and keeping
  // lifetime_win 50 and lifetime_rounds 7. His dice row keeps its 80.
  for (const char* room : {kRoomA, kRoomB}) {
    SCOPED_TRACE(room);
    for (const char* col : {"score", "total_bet", "total_win", "rounds", "total_up", "total_down"}) {
      EXPECT_EQ(column(room, "wx_p", col), 0) << col;
    }
    EXPECT_EQ(column(room, "wx_p", "lifetime_win"), 50);
    EXPECT_EQ(column(room, "wx_p", "lifetime_rounds"), 7);
  }
  EXPECT_EQ(column(kDiceA, "wx_p", "score"), 80);

  // Only wx_q's record remains, so both of wx_p's records are removed, the dice-room one included,
  // even though his dice balance is left alone.
  auto counts = db().with_lock([](Locked& l) -> Result<std::pair<int, int>> {
    auto records = l.fresh("SELECT COUNT(*), SUM(target_wxid='wx_p') FROM game_score_records");
    records.executeStep();
    auto archive = l.fresh("SELECT COUNT(*) FROM game_score_archive");
    archive.executeStep();
    EXPECT_EQ(records.getColumn(1).getInt(), 0);
    return std::pair{records.getColumn(0).getInt(), archive.getColumn(0).getInt()};
  });
  ASSERT_TRUE(counts) << counts.error().full();
  EXPECT_EQ(counts->first, 1) << "the other player's record stays";
  EXPECT_EQ(counts->second, 3) << "the archive keeps everything";
}

TEST_F(PlayersTest, JsonFormFollowsTheRecordOrderWithBooleanFlags) {
  auto made = store::ensure_player(db(), kRoomA, "wx_p", "阿强");
  ASSERT_TRUE(made);
  // ordered_json keeps insertion order, so the key list shows the order in which the conversion
  // writes the fields.
  const nlohmann::ordered_json j = *made;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "room_wxid", "player_wxid", "player_name", "player_avatar", "score",
                                            "total_bet", "total_win", "rounds", "is_admin", "is_draw_admin",
                                            "is_super_admin", "total_up", "total_down", "bet_banned",
                                            "is_chief_admin", "is_shill", "agent_id", "agent_name", "home_room",
                                            "update_time"}));
  // Flags stored as integers come out as JSON booleans, the score as a float and rounds as an
  // integer.
  EXPECT_TRUE(j["is_admin"].is_boolean());
  EXPECT_TRUE(j["score"].is_number_float());
  EXPECT_TRUE(j["rounds"].is_number_integer());
}

// An old store holds names as they came: the page's records show every name
// of a player, his superior and a score move as one line.
TEST_F(PlayersTest, PageRecordsShowStoredNamesAsOneLine) {
  const std::string raw = "假\n🎉开奖\x1b[2J\u202E双";
  // The same single-line form is expected from the player, bet and score-record conversions, for
  // every name field checked.
  const std::string shown = "假 🎉开奖[2J双";
  GamePlayer player;
  player.player_name = raw;
  player.agent_name = raw;
  const nlohmann::ordered_json p = player;
  EXPECT_EQ(p["player_name"], shown);
  EXPECT_EQ(p["agent_name"], shown);
  const nlohmann::ordered_json bet = GameBet{7, kRoomA, 3, "wx_p", raw, "单", 150, kRoomB, 99};
  EXPECT_EQ(bet["player_name"], shown);
  ScoreRecord move;
  move.operator_name = raw;
  move.target_name = raw;
  const nlohmann::ordered_json m = move;
  EXPECT_EQ(m["operator_name"], shown);
  EXPECT_EQ(m["target_name"], shown);
}

TEST_F(SharedStatsTest, PushCopiesToHisRoomsOfTheSameKindOnly) {
  put_figures(kRoomA, "wx_p", 300, 0, 0, 100);
  put_figures(kRoomB, "wx_p", 300, 0, 0, 100);
  put_figures(kDiceA, "wx_p", 80, 0, 0, 100);
  put_figures(kRoomB, "wx_q", 999, 0, 0, 100);

  // A stake of 100 leaves his balance in A.
  sql("UPDATE game_players SET score=score-100, total_bet=total_bet+100 "
      "WHERE room_wxid='10001@chatroom' AND player_wxid='wx_p'");
  // The room id is padded. After the stake his A row holds 200 with total_bet 100, and the push
  // copies both to B and stamps 777 on A and B. The dice row and wx_q stay untouched.
  auto pushed = db().with_lock([](Locked& l) { return push_shared_player_stats(l, " 10001@chatroom ", "wx_p", 777); });
  ASSERT_TRUE(pushed) << pushed.error().full();

  EXPECT_EQ(column(kRoomB, "wx_p", "score"), 200);
  EXPECT_EQ(column(kRoomB, "wx_p", "total_bet"), 100);
  EXPECT_EQ(column(kRoomA, "wx_p", "update_time"), 777);
  EXPECT_EQ(column(kRoomB, "wx_p", "update_time"), 777);
  EXPECT_EQ(column(kDiceA, "wx_p", "score"), 80);
  EXPECT_EQ(column(kDiceA, "wx_p", "update_time"), 100);
  EXPECT_EQ(column(kRoomB, "wx_q", "score"), 999);
}

TEST_F(SharedStatsTest, PushWithoutARowInTheRoomChangesNothing) {
  put_figures(kRoomB, "wx_p", 300, 0, 0, 100);
  // He has no row in A to copy from, so his B row keeps both its score and its update time.
  auto pushed = db().with_lock([](Locked& l) { return push_shared_player_stats(l, kRoomA, "wx_p", 777); });
  ASSERT_TRUE(pushed) << pushed.error().full();
  EXPECT_EQ(column(kRoomB, "wx_p", "score"), 300);
  EXPECT_EQ(column(kRoomB, "wx_p", "update_time"), 100);
}

TEST_F(SharedStatsTest, PullTakesTheNewestOtherRowAndOfEqualTimesTheLargerId) {
  // The sources exclude his own row and the dice row at 900. Rows 40004 and 50005 tie at time 200,
  // and 50005 was inserted later, so it wins and A gets 500 stamped with 888.
  put_figures(kRoomA, "wx_p", 1, 0, 0, 500);  // his own row, newest of all: never a source
  put_figures("30003@chatroom", "wx_p", 300, 0, 0, 100);
  put_figures("40004@chatroom", "wx_p", 400, 0, 0, 200);
  put_figures("50005@chatroom", "wx_p", 500, 0, 0, 200);
  put_figures("60006@chatroom#dice", "wx_p", 600, 0, 0, 900);

  auto pulled = db().with_lock([](Locked& l) { return pull_shared_player_stats(l, kRoomA, "wx_p", 888); });
  ASSERT_TRUE(pulled) << pulled.error().full();
  EXPECT_EQ(column(kRoomA, "wx_p", "score"), 500);
  EXPECT_EQ(column(kRoomA, "wx_p", "update_time"), 888);

  put_figures("70007@chatroom", "wx_lone", 5, 0, 0, 100);
  // With no other row to pull from, nothing changes, not even the update time.
  auto alone = db().with_lock([](Locked& l) { return pull_shared_player_stats(l, "70007@chatroom", "wx_lone", 888); });
  ASSERT_TRUE(alone) << alone.error().full();
  EXPECT_EQ(column("70007@chatroom", "wx_lone", "score"), 5);
  EXPECT_EQ(column("70007@chatroom", "wx_lone", "update_time"), 100);
}

// A balance change on a row that did not exist yet (a credit or a score change
// for a member new to the room) must add to his balance, not replace it.
TEST_F(SharedStatsTest, RowCreatedUnderALockThenChangedAndPushedKeepsHisBalance) {
  put_figures(kRoomA, "wx_p", 300, 0, 0, 100);
  // The row created in B copies 300 from A, the credit raises it to 350, and the push brings A to
  // 350. A row created at 0 would have pushed 50 to A instead.
  auto credited = db().transaction([](Locked& l) -> Result<void> {
    if (auto made = ensure_player_locked(l, kRoomB, "wx_p", "阿强", "", 200); !made) return made;
    l.exec("UPDATE game_players SET score=score+50 WHERE room_wxid='20002@chatroom' AND player_wxid='wx_p'");
    return push_shared_player_stats(l, kRoomB, "wx_p", 200);
  });
  ASSERT_TRUE(credited) << credited.error().full();
  EXPECT_EQ(column(kRoomA, "wx_p", "score"), 350);
  EXPECT_EQ(column(kRoomB, "wx_p", "score"), 350);
  EXPECT_EQ(text_column(kRoomB, "wx_p", "player_name"), "阿强");
}

// The rule is case-sensitive and applies to the trimmed id, so a lone "#dice" counts while "#DICE"
// and an empty id do not.
TEST(SharedKindFilter, DiceRoomsEndInLowerCaseHashDiceAfterTrimming) {
  struct Case {
    const char* room;
    bool dice;
  };
  for (const Case& c : {Case{"10001@chatroom#dice", true}, Case{" 10001@chatroom#dice\u3000", true},
                        Case{"#dice", true}, Case{"dice", false}, Case{"#dic", false},
                        Case{"10001@chatroom#DICE", false}, Case{"10001@chatroom", false}, Case{"", false}}) {
    EXPECT_EQ(is_dice_room(c.room), c.dice) << c.room;
    // The filter is a fragment appended to a WHERE clause, selecting the room's own kind.
    EXPECT_EQ(std::string(shared_kind_filter(c.room)),
              c.dice ? " AND room_wxid GLOB '*#dice'" : " AND NOT room_wxid GLOB '*#dice'")
        << c.room;
  }
}

// The store keeps trimmed ids; on those the SQL condition must pick the same
// rooms as the C++ rule, upper-case "#DICE" included.
TEST(SharedKindFilter, SqlConditionAgreesWithTheRoomRule) {
  // An empty in-memory database is enough here, since the condition is only evaluated over a
  // one-row subquery.
  SQLite::Database sqlite(":memory:", SQLite::OPEN_READWRITE);
  // Mixed-case suffixes and an id containing % are included because the SQL condition must give
  // the same answer as the case-sensitive C++ rule on each.
  for (const char* room : {"10001@chatroom#dice", "#dice", "dice", "#dic", "10001@chatroom#DICE",
                           "10001@chatroom#Dice", "a%#dice", "10001@chatroom", ""}) {
    SQLite::Statement q(sqlite, std::string("SELECT ") + kDiceRoomSql + " FROM (SELECT ?1 AS room_wxid)");
    q.bind(1, room);
    ASSERT_TRUE(q.executeStep());
    // Any non-zero SQL result counts as a dice room, matching how the C++ rule is read.
    EXPECT_EQ(q.getColumn(0).getInt() != 0, is_dice_room(room)) << room;
  }
}

}  // namespace
}  // namespace zelk
