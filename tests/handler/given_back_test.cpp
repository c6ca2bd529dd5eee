/*
 * Tests the given-back notice. given_back_text builds its wording from an issue and a point total,
 * and announce_given_back sends it through the handler context; the fixture's announce runs each
 * call to the end on the test's io loop with a manual clock.
 */
#include "handler/given_back.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "db/game_config.h"
#include "handler/handler_fixture.h"
#include "runtime/sleeper.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

TEST(GivenBackTextTest, NamesTheIssueAndThePoints) {
  EXPECT_EQ(given_back_text(20240310, 150), "第20240310期未结算的下注已退回（共150分）");
  // A million points print as 1000000, with no exponent or decimals.
  EXPECT_EQ(given_back_text(7, 1e6), "第7期未结算的下注已退回（共1000000分）");
}

class GivenBackTest : public testing::HandlerTest {
 protected:
  void announce(std::int64_t issue, double points) {
    run([&]() -> awaitable<void> {
      auto task = announce_given_back(ctx(), "R:a", issue, points, time);
      co_await std::move(task);
    });
  }
  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
};

// The cases run in order: the link down, then zero points, then a real return.
TEST_F(GivenBackTest, EveryRoomOfTheGameIsToldOnlyWhenPointsWentBack) {
  ASSERT_TRUE(db->get_game_config("R:b"));
  GameConfig config;
  config.room_wxid = "R:a";
  config.enabled = true;
  config.linked_room = "R:b";
  ASSERT_TRUE(db->save_game_config(config));

  // connect() has not run yet, so even points to return send nothing.
  announce(501, 100);  // the link is down
  EXPECT_TRUE(sends().empty());
  connect();
  // With the link up, zero points given back still send nothing.
  announce(501, 0);
  EXPECT_TRUE(sends().empty());
  announce(502, 250);
  ASSERT_EQ(sends().size(), 2u);
  // Targets are the room ids without their "R:" prefix, and the game's own room comes before its
  // linked room.
  EXPECT_EQ(sends()[0].value("target", ""), "a");
  EXPECT_EQ(sends()[1].value("target", ""), "b");
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"第502期未结算的下注已退回（共250分）",
                                                    "第502期未结算的下注已退回（共250分）"}));
}

}  // namespace
}  // namespace zelk
