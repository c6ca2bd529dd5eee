/*
 * Tests two senders: send_trend_chart renders stored lottery draws as a trend image, and
 * send_dice_trend renders a dice room's stored rounds. The constructor points the LotteryClient at
 * a closed port, so no refresh can reach a site and the chart comes only from stored draws.
 * with_lottery copies the fixture's ctx() and attaches that client; warnings() counts warn logs
 * that start with a prefix.
 */
#include "handler/rounds/trend_send.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/lottery_draws.h"
#include "lottery/lottery_client.h"
#include "reports/reports_fixture.h"
#include "result_image/font.h"
#include "support/net/ports.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

class TrendSendTest : public testing::ReportsTest {
 protected:
  TrendSendTest() {
    auto made = LotteryClient::create();
    // A failed create is thrown so that gtest reports it; *made is used only after this check.
    if (!made) throw std::runtime_error(made.error().full());
    lottery = *made;
    // The draws are already stored; the refresh finds no site and logs it.
    lottery->set_url(closed.base_url() + "/lottery/2/1060");
  }
  HandlerCtx with_lottery() const {
    HandlerCtx c = ctx();
    c.lottery = lottery;
    return c;
  }
  void trend(bool sum_mode, bool big_small) {
    run([&]() -> awaitable<void> {
      auto task = send_trend_chart(with_lottery(), "R:g1", sum_mode, big_small);
      co_await std::move(task);
    });
  }
  void dice(const std::string& room) {
    run([&]() -> awaitable<void> {
      auto task = send_dice_trend(ctx(), room);
      co_await std::move(task);
    });
  }
  // banker_amount holds the die face, and create_time equals the round number, so the rounds'
  // times follow their order.
  void add_dice_round(const std::string& room, std::int64_t round, double face, std::int64_t session) {
    auto done = db->with_lock([&](Locked& locked) -> Result<void> {
      auto& insert = locked.prepare(
          "INSERT INTO game_rounds(room_wxid, round_no, banker_amount, session_no, create_time) VALUES (?1, ?2, ?3, "
          "?4, ?5)");
      insert.bind(1, room);
      insert.bind(2, static_cast<std::int64_t>(round));
      insert.bind(3, face);
      insert.bind(4, static_cast<std::int64_t>(session));
      insert.bind(5, static_cast<std::int64_t>(round));
      insert.exec();
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }
  std::size_t warnings(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind(prefix, 0) == 0 matches only at the start of msg.
    for (const auto& [level, msg] : rec.logs()) n += level == "warn" && msg.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  testing::ClosedPort closed;
  std::shared_ptr<LotteryClient> lottery;
};

TEST_F(TrendSendTest, TheTrendChartOfTheStoredDrawsGoesToTheRoom) {
  connect();
  // Draws are stored under the client's own source code so the chart can find them; the five draws
  // get distinct minutes 00 to 04.
  const std::uint32_t code = lottery->source().code;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store::insert_draw(*db, code, 100 + i, "1,2,3", i, 6, "单", "2024-01-01 00:0" + std::to_string(i) + ":00"));
  }
  trend(false, false);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].kind, "image");
  EXPECT_EQ(sent()[0].target, "g1");
  EXPECT_EQ(warnings("渲染走势图失败"), 0u);
  EXPECT_EQ(warnings("发送走势图失败"), 0u);
}

TEST_F(TrendSendTest, RenderAndSendFailuresAreOneWarningEach) {
  // Without connect() the send fails: nothing goes out and a send warning is logged. The later
  // call, with no usable font, fails at rendering and logs the font error instead.
  trend(false, true);  // not connected
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec.has_log("warn", "发送走势图失败"));

  ScopedFontCandidates no_font({data.path() / "absent.ttf"});
  connect();
  trend(true, true);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec.has_log("warn", "渲染走势图失败: 找不到可用的中文 TrueType 字体（最后错误：None）"));
}

TEST_F(TrendSendTest, TheDiceTrendGoesToTheGroupWithoutTheDiceEnding) {
  add_dice_round("R:g1#dice", 1, 3, 1);
  add_dice_round("R:g1#dice", 2, 4, 1);
  // The padded room name is trimmed and its "#dice" ending dropped, giving the target g1; R:g2 has
  // no stored rounds yet still gets a send.
  dice(" R:g1#dice ");  // sent without asking whether the client is connected
  dice("R:g2");
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, "image");
  EXPECT_EQ(all[0].target, "g1");
  EXPECT_EQ(all[1].target, "g2");
  EXPECT_TRUE(rec.logs().empty());

  // With send_images false no dice trend goes out, so the count stays at 2.
  set_setting("send_images", "false");
  dice("R:g1#dice");
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(TrendSendTest, AFailedDiceSendIsLogged) {
  // Every request gets a 500, and the failed dice send leaves exactly one warning with this
  // prefix.
  answer = [](const testing::FakeRequest&) { return testing::FakeReply{500, R"({"error":"down"})"}; };
  dice("R:g1#dice");
  EXPECT_EQ(warnings("发送骰子走势图失败: "), 1u);
}

}  // namespace
}  // namespace zelk
