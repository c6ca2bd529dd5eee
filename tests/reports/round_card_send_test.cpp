/*
 * Tests send_round_card, which sends a settled round's card text to the group and sends the
 * fallback text if that send fails. The round belongs to "R:g1#dice" but goes to the group "R:g1";
 * its card title uses display_issue 3 and banker_digits "5".
 */
#include "handler/rounds/round_card_send.h"

#include <string>

#include <gtest/gtest.h>

#include "reports/reports_fixture.h"
#include "db/rounds.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using testing::FakeReply;
using testing::FakeRequest;

class RoundCardSendTest : public testing::ReportsTest {
 protected:
  void send_card() {
    GameRound round;
    round.room_wxid = "R:g1#dice";
    round.round_no = 12;
    round.display_issue = 3;
    round.banker_digits = "5";
    round.detail_json = R"({"results": []})";
    run([&]() -> awaitable<void> {
      auto task = send_round_card(ctx(), "R:g1", "fallback text", round);
      co_await std::move(task);
    });
  }
};

TEST_F(RoundCardSendTest, TheCardTextGoesOnce) {
  send_card();  // not connected: the card's path does not ask
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].text.rfind("第3期·结算账单  第一球开 5\n", 0), 0u) << sent()[0].text;
}

TEST_F(RoundCardSendTest, AFailedCardSendFallsBackToThePlainText) {
  connect();
  int calls = 0;
  // The first request gets a 500 and every later one a 200, so the failed card is followed by
  // exactly one fallback send, and no log entry is written.
  answer = [&](const FakeRequest&) { return ++calls == 1 ? FakeReply{500, "{}"} : FakeReply{200, "{}"}; };
  send_card();
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text, "fallback text");
  EXPECT_TRUE(rec.logs().empty());
}

}  // namespace
}  // namespace zelk
