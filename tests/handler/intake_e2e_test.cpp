// The message path end to end: the chat client stand-in, the listener, the
// intake and the handlers against a real store.
#include <gtest/gtest.h>

#include "handler/intake_fixture.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/raw_log.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

using IntakeE2eTest = testing::IntakeFixture;

TEST_F(IntakeE2eTest, AMessageFromAnUnknownGroupAddsItSwitchedOff) {
  run([&]() -> awaitable<void> {
    co_await start();
    co_await deliver(group_text("g7", "u1", "Ann", "单100"));
    co_await until_handled(1);
  });
  const auto rooms = db->list_rooms().value();
  ASSERT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms[0].room_wxid, "R:g7");
  EXPECT_FALSE(rooms[0].enabled);
  EXPECT_EQ(rec.events("data:changed").size(), 1u);
  EXPECT_TRUE(db->list_raw_logs(std::nullopt, false, 10).value().empty()) << "a switched-off group is not logged";
}

TEST_F(IntakeE2eTest, RepliesLeaveThroughTheChatClient) {
  ASSERT_TRUE(db->set_player_admin("R:g1", "u1", true));
  ASSERT_TRUE(db->ensure_player("R:g1", "u2", "Bob"));
  monitor("g1", true);
  json replies;
  run([&]() -> awaitable<void> {
    co_await start();
    // Built outside co_await: GCC 12 mishandles braced lists inside it.
    const json report = private_text("u1", "报表");
    const json binding = group_text("g1", "u1", "Ann", "@Bob 绑定", {"u2"});
    const json own = group_text("g1", kBotId, "Bot", "单100");  // the bot's own: dropped
    co_await deliver(report);
    co_await deliver(binding);
    co_await deliver(own);
    co_await until_handled(3);
    replies = co_await until_sent(2);
  });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].value("target", ""), "u1");
  EXPECT_EQ(replies[0].value("text", ""), "📊 报表\n\n暂无进行中的游戏群");
  EXPECT_EQ(replies[1].value("kind", ""), "at_text");
  EXPECT_EQ(replies[1].value("target", ""), "g1");
  EXPECT_EQ(replies[1].value("atUid", ""), "u2");
  EXPECT_EQ(replies[1].value("text", ""), "@Bob 已绑定");
  EXPECT_EQ(db->list_raw_logs(std::nullopt, false, 10).value().size(), 1u);
}

}  // namespace
}  // namespace zelk
