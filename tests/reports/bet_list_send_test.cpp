/*
 * Tests how a round's bet list is posted to the rooms of a game. The helper loads the issue's bets
 * and the game's rooms, then sends one list per room in turn, flagging whether the game spans two
 * or more rooms. The checks then read what the fake chat received and the recorded logs.
 */
#include "handler/rounds/bet_list_send.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "reports/reports_fixture.h"
#include "result_image/font.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

class BetListSendTest : public testing::ReportsTest {
 protected:
  // The lists of `issue` to every room of the game of `room`, as the lock
  // posts them.
  void send_list(const std::string& room, std::int64_t issue) {
    const std::vector<GameBet> bets = store::round_bets(*db, room, issue).value();
    const std::vector<std::string> rooms = store::game_rooms(*db, room);
    run([&]() -> awaitable<void> {
      for (const std::string& target : rooms) {
        // The flag is true for a shared game, which narrows each room's list to the bets placed
        // from that room.
        auto task = send_room_bet_list(ctx(), target, issue, bets, rooms.size() >= 2, clock);
        co_await std::move(task);
      }
    });
  }
};

TEST_F(BetListSendTest, EachRoomOfASharedGameGetsItsOwnBets) {
  game_room("R:a", "R:b");
  // The room after the amount decides which room's list a bet belongs to, as the checks below
  // show.
  add_bet("R:a", 9, "u1", "张三", "单", 100, "R:a", 1);
  add_bet("R:a", 9, "u2", "李四", "双", 50, "R:b", 2);
  add_bet("R:a", 8, "u3", "王五", "双", 70, "R:a", 3);  // another issue
  send_list("R:a", 9);
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  // Targets arrive without the "R:" prefix.
  EXPECT_EQ(all[0].target, "a");
  EXPECT_NE(all[0].text.find("张三"), std::string::npos);
  EXPECT_EQ(all[0].text.find("李四"), std::string::npos);
  EXPECT_EQ(all[1].target, "b");
  EXPECT_NE(all[1].text.find("李四"), std::string::npos);
  EXPECT_EQ(all[1].text.find("张三"), std::string::npos);
  // Both lists share the same first line.
  EXPECT_EQ(all[0].text.substr(0, all[0].text.find('\n')), all[1].text.substr(0, all[1].text.find('\n')));
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BetListSendTest, AGameOfOneRoomListsEveryBet) {
  // With one room, bets placed from other rooms still count: two players, 100 + 50 = 150.
  add_bet("R:a", 9, "u1", "张三", "单", 100, "R:x", 1);
  add_bet("R:a", 9, "u2", "李四", "双", 50, "R:y", 2);
  send_list("R:a", 9);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_NE(sent()[0].text.find("总人数2人\n总分数150"), std::string::npos) << sent()[0].text;
}

TEST_F(BetListSendTest, WithImagesOnTheListGoesAsAnImage) {
  connect();
  set_setting("bill_as_image", "1");
  add_bet("R:a", 9, "u1", "张三", "单", 100, "R:a", 1);
  send_list("R:a", 9);
  send_list("R:a", 10);  // no bets: no image is rendered, the text goes
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(all[1].kind, "text");
  EXPECT_NE(all[1].text.find("本期暂无人下注"), std::string::npos);
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(BetListSendTest, AFailedRenderIsLoggedAndTheTextGoes) {
  connect();
  set_setting("bill_as_image", "1");
  add_bet("R:a", 9, "u1", "张三", "单", 100, "R:a", 1);
  // Only an absent font file is offered, so rendering fails and the text goes instead, with a
  // warning.
  ScopedFontCandidates no_font({data.path() / "absent.ttf"});
  send_list("R:a", 9);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].kind, "text");
  EXPECT_TRUE(rec.has_log("warn", "下注清单图片渲染失败: 找不到可用的中文 TrueType 字体（最后错误：None）"));
}

}  // namespace
}  // namespace zelk
