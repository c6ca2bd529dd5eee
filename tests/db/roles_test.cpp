/*
 * Checks the per-room player flags and the reads built on them, using the store and row helpers
 * that PlayerDbTest provides (db(), put_figures, column, text_column, has_row, sql). Admin ranks
 * fold into one level. Bet bans, draw admins and shills stay per room. Agent links and binds fill
 * a player's agent fields, home rooms grow as a comma list, and lifetime stats gather archive
 * rows. Several tests require that a setter which finds no row creates one, seeded from the
 * player's balance in another room of the same kind, and that padded player and room ids are
 * trimmed.
 */
#include "db/roles.h"

#include "db/database.h"
#include "db/player_fixture.h"
#include "db/players.h"

namespace zelk {
namespace {

using testing::PlayerDbTest;

// kRoomA and kRoomB are two plain rooms that the tests show sharing one balance per player.
// kDiceA, the same id with a '#dice' suffix, is a room of the other kind: stats asked for kRoomA
// leave its archive rows out.
constexpr const char* kRoomA = "10001@chatroom";
constexpr const char* kRoomB = "20002@chatroom";
constexpr const char* kDiceA = "10001@chatroom#dice";

// These fixtures add nothing to PlayerDbTest; they only group the tests under separate names.
class RolesTest : public PlayerDbTest {};
class AgentLinkTest : public PlayerDbTest {};
class HomeRoomsTest : public PlayerDbTest {};
class LifetimeStatsTest : public PlayerDbTest {};

// Each rank is set or cleared on its own, and the level read back is the highest rank set, never a
// sum. Chief gives 3 whatever else is set, super admin 2, admin 1, none 0; admin plus super admin
// still reads 2.
TEST_F(RolesTest, HighestRankFlagDecidesTheLevel) {
  struct Case {
    bool admin, super_admin, chief;
    int level;
  };
  const Case cases[] = {{false, false, false, 0}, {true, false, false, 1}, {false, true, false, 2},
                        {true, true, false, 2},   {false, false, true, 3}, {true, false, true, 3},
                        {true, true, true, 3}};
  for (const Case& c : cases) {
    // Tags any failure with the case's three flags, since every case reuses the row of wx_p.
    SCOPED_TRACE(::testing::Message() << c.admin << c.super_admin << c.chief);
    ASSERT_TRUE(store::set_player_admin(db(), kRoomA, "wx_p", c.admin));
    ASSERT_TRUE(store::set_player_super_admin(db(), kRoomA, "wx_p", c.super_admin));
    ASSERT_TRUE(store::set_player_chief_admin(db(), kRoomA, "wx_p", c.chief));
    // The padded id must find the row written under 'wx_p', so the lookup trims it.
    auto level = store::player_roles(db(), kRoomA, " wx_p ");
    ASSERT_TRUE(level) << level.error().full();
    EXPECT_EQ(*level, c.level);
  }

  // Clearing one rank touches only that flag: with admin and chief set, dropping chief leaves
  // level 1, not 0.
  ASSERT_TRUE(store::set_player_admin(db(), kRoomA, "wx_q", true));
  ASSERT_TRUE(store::set_player_chief_admin(db(), kRoomA, "wx_q", true));
  ASSERT_TRUE(store::set_player_chief_admin(db(), kRoomA, "wx_q", false));
  EXPECT_EQ(*store::player_roles(db(), kRoomA, "wx_q"), 1) << "removing a rank leaves the others";
}

// Reads for a player with no row answer 0 or false instead of an error, and none of them creates
// the row.
TEST_F(RolesTest, UnknownPlayerHasNoRoleNoBanNoDrawAdmin) {
  EXPECT_EQ(*store::player_roles(db(), kRoomA, "wx_nobody"), 0);
  EXPECT_FALSE(*store::is_bet_banned(db(), kRoomA, "wx_nobody"));
  EXPECT_FALSE(*store::is_draw_admin(db(), kRoomA, "wx_nobody"));
  EXPECT_FALSE(has_row(kRoomA, "wx_nobody"));
}

// wx_p has a row only in A (score 300, total_bet 120). Setting a flag in B creates his B row
// seeded with those two figures and an empty name, and leaves A as it was; the flag itself holds
// only in the room it was set in.
TEST_F(RolesTest, SetterCreatesTheRowWithHisSharedBalanceAndKeepsANameItFinds) {
  put_figures(kRoomA, "wx_p", 300, 120, 0, 100);
  ASSERT_TRUE(store::set_player_bet_banned(db(), kRoomB, " wx_p ", true));
  EXPECT_EQ(column(kRoomB, "wx_p", "score"), 300);
  EXPECT_EQ(column(kRoomB, "wx_p", "total_bet"), 120);
  EXPECT_EQ(text_column(kRoomB, "wx_p", "player_name"), "");
  EXPECT_EQ(column(kRoomA, "wx_p", "score"), 300) << "his row in A must not be reset";
  EXPECT_TRUE(*store::is_bet_banned(db(), kRoomB, "wx_p"));
  EXPECT_FALSE(*store::is_bet_banned(db(), kRoomA, "wx_p")) << "flags belong to one room";

  // Once the row holds a name, a later setter keeps it rather than overwriting it, and draw admin
  // can be turned off again like the other flags.
  ASSERT_TRUE(store::ensure_player(db(), kRoomA, "wx_p", "阿强"));
  ASSERT_TRUE(store::set_player_draw_admin(db(), kRoomA, "wx_p", true));
  EXPECT_EQ(text_column(kRoomA, "wx_p", "player_name"), "阿强");
  EXPECT_TRUE(*store::is_draw_admin(db(), kRoomA, "wx_p"));
  ASSERT_TRUE(store::set_player_draw_admin(db(), kRoomA, "wx_p", false));
  EXPECT_FALSE(*store::is_draw_admin(db(), kRoomA, "wx_p"));
}

TEST_F(RolesTest, AdminAnywhereLooksAtEveryRoomOfEitherKind) {
  // A blank id, including the full-width space U+3000, trims to nothing and reads false rather
  // than failing.
  EXPECT_FALSE(*store::is_admin_anywhere(db(), " \u3000"));
  ASSERT_TRUE(store::set_player_draw_admin(db(), kRoomA, "wx_p", true));
  ASSERT_TRUE(store::set_player_bet_banned(db(), kRoomB, "wx_p", true));
  // A draw admin flag in A and a bet ban in B are both set, yet neither counts as an admin rank.
  EXPECT_FALSE(*store::is_admin_anywhere(db(), "wx_p")) << "draw admin is no admin rank";
  // A super admin rank in the dice room is enough, and the padded id still matches.
  ASSERT_TRUE(store::set_player_super_admin(db(), kDiceA, "wx_p", true));
  EXPECT_TRUE(*store::is_admin_anywhere(db(), " wx_p "));
}

// shill_players returns the ids flagged in the given room: wx_q was cleared and wx_r is flagged
// only in B, so only wx_p remains, and list_players reports the same flag on each row.
TEST_F(RolesTest, ShillsOfTheRoomOnly) {
  ASSERT_TRUE(store::set_player_shill(db(), kRoomA, "wx_p", true));
  ASSERT_TRUE(store::set_player_shill(db(), kRoomA, "wx_q", true));
  ASSERT_TRUE(store::set_player_shill(db(), kRoomA, "wx_q", false));
  ASSERT_TRUE(store::set_player_shill(db(), kRoomB, "wx_r", true));
  auto shills = store::shill_players(db(), kRoomA);
  ASSERT_TRUE(shills) << shills.error().full();
  EXPECT_EQ(*shills, PlayerIdSet{"wx_p"});
  auto listed = store::list_players(db(), kRoomA);
  ASSERT_TRUE(listed);
  for (const auto& p : *listed) EXPECT_EQ(p.is_shill, p.player_wxid == "wx_p");
}

// link_player_agent only ever sets: a blank agent id is a no-op that creates no row, and an empty
// link leaves the stored agent alone. bind_player_agent writes what it gets, so a blank id clears
// agent_id while the name is still stored.
TEST_F(AgentLinkTest, LinkNeverRemovesBindWithBlankAgentDoes) {
  ASSERT_TRUE(store::link_player_agent(db(), kRoomA, "wx_p", "  ", "谁"));
  EXPECT_FALSE(has_row(kRoomA, "wx_p")) << "a blank link creates nothing";

  // Both the agent id and the agent name are trimmed before they are stored.
  ASSERT_TRUE(store::link_player_agent(db(), kRoomA, "wx_p", " wx_boss ", " 老板 "));
  auto p = store::get_player(db(), kRoomA, "wx_p");
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->agent_id, "wx_boss");
  EXPECT_EQ((*p)->agent_name, "老板");

  ASSERT_TRUE(store::link_player_agent(db(), kRoomA, "wx_p", "", ""));
  EXPECT_EQ(text_column(kRoomA, "wx_p", "agent_id"), "wx_boss");

  ASSERT_TRUE(store::bind_player_agent(db(), kRoomA, "wx_p", " ", "x"));
  EXPECT_EQ(text_column(kRoomA, "wx_p", "agent_id"), "");
  EXPECT_EQ(text_column(kRoomA, "wx_p", "agent_name"), "x");
}

// The new row in B's dice room takes the 80 that his dice row in A holds, so the balance is shared
// within the dice kind.
TEST_F(AgentLinkTest, BindCreatesTheRowWithHisSharedBalance) {
  put_figures(kDiceA, "wx_p", 80, 0, 0, 100);
  ASSERT_TRUE(store::bind_player_agent(db(), "20002@chatroom#dice", "wx_p", "wx_boss", "老板"));
  EXPECT_EQ(column("20002@chatroom#dice", "wx_p", "score"), 80);
  EXPECT_EQ(column(kDiceA, "wx_p", "score"), 80);
}

// home_room holds source rooms as a comma list. An empty source adds nothing. A source is trimmed
// before the check, so ' A ' is a repeat. Matching is exact and case-sensitive, so 'AB' and 'b'
// are new pieces. For a player with no row, the call succeeds and creates nothing.
TEST_F(HomeRoomsTest, AppendsEachSourceRoomOnceInArrivalOrder) {
  ASSERT_TRUE(store::ensure_player(db(), kRoomA, "wx_p", ""));
  // Pins update_time to 5 so that the check after the loop can show that appending a home room
  // leaves it untouched.
  sql("UPDATE game_players SET update_time=5");
  struct Step {
    const char* source;
    const char* list_after;
  };
  for (const Step& s : {Step{"", ""}, Step{"B", "B"}, Step{"A", "B,A"}, Step{"B", "B,A"}, Step{" A ", "B,A"},
                        Step{"AB", "B,A,AB"}, Step{"b", "B,A,AB,b"}}) {
    ASSERT_TRUE(store::add_home_room(db(), kRoomA, "wx_p", s.source));
    EXPECT_EQ(text_column(kRoomA, "wx_p", "home_room"), s.list_after) << "after adding '" << s.source << "'";
  }
  EXPECT_EQ(column(kRoomA, "wx_p", "update_time"), 5);

  ASSERT_TRUE(store::add_home_room(db(), kRoomA, "wx_nobody", "B"));
  EXPECT_FALSE(has_row(kRoomA, "wx_nobody"));
}

// The locked form splits the stored text on commas without trimming the pieces: 'A, B' gives 'A'
// and ' B', neither equals 'B', so 'B' is appended.
TEST_F(HomeRoomsTest, LockedFormMatchesPiecesExactly) {
  ASSERT_TRUE(store::ensure_player(db(), kRoomA, "wx_p", ""));
  sql("UPDATE game_players SET home_room='A, B'");
  // The _locked variant runs inside with_lock, which hands it the Locked handle.
  auto added = db().with_lock([](Locked& l) { return add_home_room_locked(l, kRoomA, "wx_p", "B"); });
  ASSERT_TRUE(added) << added.error().full();
  EXPECT_EQ(text_column(kRoomA, "wx_p", "home_room"), "A, B,B") << "pieces are compared untrimmed";
}

// Stats cover the players with a row in the asked room, but their score and win archives come from
// every room of that kind. For wx_p, score rows of +100 in A at time 10 and -30 in B at time 40
// give up 100, down 30, net 70, count 2 and last time 40. His win rows 95 and -100 give 2 rows
// with sum -5. The dice rows (500 and 1000) are left out.
TEST_F(LifetimeStatsTest, ArchivesOfEveryRoomOfTheKindHighestLifetimeWinFirst) {
  put_figures(kRoomA, "wx_p", 300, 900, 150, 100);
  put_figures(kRoomA, "wx_q", 50, 0, 150, 100);
  put_figures(kRoomA, "wx_none", 0, 0, -10, 100);
  sql("INSERT INTO game_score_archive(src_id, room_wxid, operator_wxid, target_wxid, delta, create_time) VALUES"
      "(1, '10001@chatroom', 'wx_boss', 'wx_p', 100, 10), (2, '20002@chatroom', 'wx_boss', 'wx_p', -30, 40), "
      "(3, '10001@chatroom#dice', 'wx_boss', 'wx_p', 500, 90), (4, '10001@chatroom', 'wx_p', 'wx_q', 20, 50)");
  sql("INSERT INTO game_win_archive(room_wxid, round_no, player_wxid, delta, create_time) VALUES"
      "('10001@chatroom', 1, 'wx_p', 95, 10), ('20002@chatroom', 1, 'wx_p', -100, 20), "
      "('10001@chatroom#dice', 1, 'wx_p', 1000, 30)");

  // The room id is passed padded and is trimmed.
  auto stats = store::player_lifetime_stats(db(), " 10001@chatroom ");
  ASSERT_TRUE(stats) << stats.error().full();
  ASSERT_EQ(stats->size(), 3u);

  const PlayerLifetimeStat& p = (*stats)[0];
  EXPECT_EQ(p.player_wxid, "wx_p");
  EXPECT_EQ(p.score, 300);
  EXPECT_EQ(p.lifetime_win, 150);
  EXPECT_EQ(p.lifetime_bet, 900);
  EXPECT_EQ(p.lifetime_rounds, 7);
  EXPECT_EQ(p.archive_up, 100);
  EXPECT_EQ(p.archive_down, 30);
  EXPECT_EQ(p.archive_net, 70);
  EXPECT_EQ(p.archive_count, 2);
  EXPECT_EQ(p.last_adjust_time, 40);
  EXPECT_EQ(p.win_rows, 2);
  EXPECT_EQ(p.win_sum, -5);

  // wx_p and wx_q both have a lifetime win of 150, so the tie is broken by ascending id; wx_none,
  // at -10, comes last.
  const PlayerLifetimeStat& q = (*stats)[1];
  EXPECT_EQ(q.player_wxid, "wx_q") << "equal lifetime wins go by player id";
  EXPECT_EQ(q.archive_up, 20) << "only rows where he is the target count";

  // A player with no archive rows gets zeros, including 0 for the last adjustment time, not an
  // error.
  const PlayerLifetimeStat& none = (*stats)[2];
  EXPECT_EQ(none.player_wxid, "wx_none");
  EXPECT_EQ(none.archive_count, 0);
  EXPECT_EQ(none.archive_net, 0);
  EXPECT_EQ(none.win_rows, 0);
  EXPECT_EQ(none.last_adjust_time, 0);

  // Asked for the dice room, only its own player row shows, and its archives take exactly the dice
  // rows: the score row of 500 and the win row of 1000.
  put_figures(kDiceA, "wx_p", 80, 0, 0, 100);
  auto dice = store::player_lifetime_stats(db(), kDiceA);
  ASSERT_TRUE(dice) << dice.error().full();
  ASSERT_EQ(dice->size(), 1u);
  EXPECT_EQ(dice->front().score, 80);
  EXPECT_EQ(dice->front().archive_up, 500);
  EXPECT_EQ(dice->front().archive_count, 1);
  EXPECT_EQ(dice->front().win_sum, 1000);
}

}  // namespace
}  // namespace zelk
