/*
 * Tests reply_bills_privately, which sends the admin one bill for each monitored game room that
 * has settled rounds. Each test fills the store and rooms, calls reply(), then reads the fake chat
 * client's sends through sent() and the manual clock's pauses through pauses(). The "S:admin"
 * sender comes out as the target "admin", and the ok log counts the bills that were sent.
 */
#include "handler/commands/private_bills.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/settings.h"
#include "reports/reports_fixture.h"
#include "result_image/font.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using std::chrono::milliseconds;

class PrivateBillsTest : public testing::ReportsTest {
 protected:
  // Runs the reply coroutine to completion; handing it the fixture's manual clock records its
  // pauses rather than waiting through them.
  void reply() {
    run([&]() -> awaitable<void> {
      auto task = reply_bills_privately(ctx(), "S:admin", clock);
      co_await std::move(task);
    });
  }
};

TEST_F(PrivateBillsTest, NoBillGivesTheNotice) {
  connect();
  // With no settled round there is no bill, so the notice is the only send and nothing pauses.
  game_room("R:a");  // active, but nothing settled
  reply();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text, "暂无账单数据（监控中的群还没有已结算的场次）");
  EXPECT_EQ(sent()[0].target, "admin");
  EXPECT_TRUE(rec.has_log("ok", "私聊账单已回复：S:admin（0张）"));
  EXPECT_TRUE(pauses().empty());
}

// Each bill is titled by the kind its room plays.
TEST_F(PrivateBillsTest, EachRoomWithRoundsGetsItsBillWithAPauseAfterIt) {
  connect();
  for (const char* room : {"R:a", "R:b", "R:c"}) game_room(room);
  // R:a keeps the default kind and is titled 单双; R:b has no round and gets no bill, so two bills
  // are sent and each is followed by a 600 ms pause.
  ASSERT_TRUE(store::set_play_kind(*db, "R:c", "混合"));
  add_round("R:a", 1, json::array({result("u1", "张三", 100, 95)}));
  add_round("R:c", 1, json::array({result("u2", "李四", 50, -50)}));
  reply();
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].text.rfind("群R:a 单双账单 · 共1场\n", 0), 0u) << all[0].text;
  // Ranking row: rank 1, name, total delta +95.00, turnover 100.00, rake 0.00.
  EXPECT_NE(all[0].text.find("1  张三  +95.00  100.00  0.00  "), std::string::npos) << all[0].text;
  EXPECT_EQ(all[1].text.rfind("群R:c 混合账单 · 共1场\n", 0), 0u) << all[1].text;
  EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(600), milliseconds(600)}));
  EXPECT_TRUE(rec.has_log("ok", "私聊账单已回复：S:admin（2张）"));
}

TEST_F(PrivateBillsTest, ABillOfSeventeenPlayersGoesInTwoParts) {
  connect();
  game_room("R:a");
  json results = json::array();
  // Seventeen ranking rows split the bill into two parts: the second holds only the hedge line,
  // and the two parts bring two 400 ms pauses before the 600 ms one.
  for (int i = 0; i < 17; ++i) results.push_back(result("u" + std::to_string(i), "p" + std::to_string(i), 10, 1));
  add_round("R:a", 1, results);
  reply();
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].text.ends_with("\n（1/2）"));
  EXPECT_EQ(all[1].text, "群对冲水钱0.00\n（2/2）");
  EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(400), milliseconds(400), milliseconds(600)}));
}

TEST_F(PrivateBillsTest, NothingIsSentWhileDisconnected) {
  // No connect(): nothing goes out, and the log reports zero bills because it counts the bills
  // that were sent.
  game_room("R:a");
  add_round("R:a", 1, json::array({result("u1", "张三", 100, 95)}));
  reply();
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec.has_log("ok", "私聊账单已回复：S:admin（0张）"));
}

TEST_F(PrivateBillsTest, ImagesOnSendTheBillImageAndAMissingFontTheText) {
  connect();
  // With bill_as_image on, the first reply sends an image.
  set_setting("bill_as_image", "on");
  game_room("R:a");
  add_round("R:a", 1, json::array({result("u1", "张三", 100, 95)}));
  reply();
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].kind, "image");
  {
    // Inside this scope the only font candidate is a file that does not exist, so rendering fails
    // and the second reply falls back to text.
    ScopedFontCandidates no_font({data.path() / "absent.ttf"});
    reply();
  }
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[1].kind, "text");
  // The reply says nothing of the lost image; the operator's log says why.
  std::size_t warnings = 0;
  for (const auto& [level, msg] : rec.logs()) {
    if (level == "warn") {
      ++warnings;
      // rfind(prefix, 0) == 0 is a prefix test; the warning names the room whose image failed.
      EXPECT_EQ(msg.rfind("账单图片渲染失败[R:a]: ", 0), 0u) << msg;
    } else {
      EXPECT_EQ(level, "ok") << msg;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

}  // namespace
}  // namespace zelk
