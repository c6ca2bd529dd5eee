/*
 * Tests the refund notice: its text, that `tell_given_back` tells every room of a shared game only
 * when points went back and the chat link is up, and that a refund made inside settlement reaches
 * the group after the round's draw text.
 */
#include "handler/rounds/given_back.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/ledger_invariant.h"
#include "db/players.h"
#include "handler/handler_fixture.h"
#include "handler/round_flow_fixture.h"
#include "runtime/sleeper.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

TEST(GivenBackTextTest, NamesTheIssueAndThePoints) {
  EXPECT_EQ(given_back_text(20240310, 150), "第20240310期未结算的下注已退回（共150分）");
  // Large totals print as plain integers, not in exponent form.
  EXPECT_EQ(given_back_text(7, 1e6), "第7期未结算的下注已退回（共1000000分）");
}

class GivenBackTest : public testing::HandlerTest {
 protected:
  // Sends the notice to all rooms of R:a's game. A manual clock serves as both sleeper and clock,
  // so the pauses between sends take no real time.
  void announce(std::int64_t issue, double points) {
    run([&]() -> awaitable<void> {
      RoundFlow flow{.ctx = ctx(), .sleeper = time, .clock = time, .sound = {}, .reminders = nullptr};
      auto task = tell_given_back(flow, store::game_rooms(*db, "R:a"), issue, points);
      co_await std::move(task);
    });
  }
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
};

TEST_F(GivenBackTest, EveryRoomOfTheGameIsToldOnlyWhenPointsWentBack) {
  // Reading R:b's config first makes it exist, so it can be linked.
  ASSERT_TRUE(store::get_game_config(*db, "R:b"));
  GameConfig config;
  config.room_wxid = "R:a";
  config.enabled = true;
  config.linked_room = "R:b";
  ASSERT_TRUE(store::save_game_config(*db, config));

  announce(501, 100);  // the link is down
  EXPECT_TRUE(sends().empty());
  connect();
  announce(501, 0);
  EXPECT_TRUE(sends().empty());
  // Rooms are told in game order: R:a, then its linked R:b. Targets appear without the "R:"
  // prefix.
  announce(502, 250);
  ASSERT_EQ(sends().size(), 2u);
  EXPECT_EQ(sends()[0].value("target", ""), "a");
  EXPECT_EQ(sends()[1].value("target", ""), "b");
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"第502期未结算的下注已退回（共250分）",
                                                    "第502期未结算的下注已退回（共250分）"}));
}

// A win the settlement cannot pay (odds raised by hand after the bet) is
// given back by the settlement itself; the group hears it as any refund,
// after the round's bill and draw, and the losing bet of the round stands.
class SettlementGivesBackTest : public testing::RoundFlowTest {};

TEST_F(SettlementGivesBackTest, TheGroupIsToldOfTheStakeTheSettlementGaveBack) {
  connect();
  set_setting("send_images", "0");
  game("R:a");
  fund("R:a", "u1", "张三", 1000);
  fund("R:a", "u2", "李四", 1000);
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u1", "张三", "单", 100, 500, "m1", "", "R:a"));
  ASSERT_TRUE(store::place_bet(*db, "R:a", "u2", "李四", "双", 100, 500, "m2", "", "R:a"));
  ASSERT_TRUE(db->with_lock([](Locked& l) -> Result<void> {
    // Odds this large make the 单 win too large for settlement to pay, so the stake is given back
    // instead.
    l.exec("UPDATE game_configs SET odds=1e307 WHERE room_wxid='R:a'");
    return {};
  }));

  tick(draw(500, "3,5,7"), 499);
  const std::vector<std::string> lines = sent_lines();
  const auto told = std::find(lines.begin(), lines.end(), "a|text|第500期未结算的下注已退回（共100分）");
  ASSERT_NE(told, lines.end());
  EXPECT_LT(std::find(lines.begin(), lines.end(), "a|text|第500期"), told) << "after the draw";
  // The winner (3 is odd, so 单 wins) gets the 100 back. The 双 loser's 100 stays lost, leaving 900.
  EXPECT_EQ(store::player_score(*db, "R:a", "u1").value(), 1000);
  EXPECT_EQ(store::player_score(*db, "R:a", "u2").value(), 900);
  EXPECT_TRUE(store::round_bets(*db, "R:a", 500).value().empty());
  EXPECT_TRUE(testing::ledger_holds(*db));
}

}  // namespace
}  // namespace zelk
