/*
 * Tests the announcement of bets voided for arriving after betting closed. voided_bets_text puts a
 * room's late bets under the issue number in the order they came. announce_voided_bets takes the
 * room's bets from the void store and posts that text. A list that cannot be posted is dropped
 * along with the bets it took, so a later announcement holds only bets pushed since.
 */
#include "handler/rounds/void_announce.h"

#include <gtest/gtest.h>

#include "handler/handler_fixture.h"
#include "handler/rounds/void_store.h"

namespace zelk {
namespace {

using boost::asio::awaitable;

TEST(VoidedBetsTextTest, ListsTheLateBetsUnderTheIssueInArrivalOrder) {
  // An empty list gives an empty text, so there is no header without bets.
  EXPECT_EQ(voided_bets_text(9, {}), "");
  // The 49.6 bet is shown as 50, so amounts in the text are rounded to whole numbers.
  EXPECT_EQ(voided_bets_text(20240310, {{"A", "单", 100}, {"B", "大", 49.6}, {"C", "双", 50}}),
            "第20240310期封盘后落子，本期作废如下：\n【A】单100 ❌\n【B】大50 ❌\n【C】双50 ❌");
}

class VoidAnnounceTest : public testing::HandlerTest {
 protected:
  void announce(const std::string& room, std::int64_t issue) {
    run([&]() -> awaitable<void> {
      auto task = announce_voided_bets(ctx(), room, issue);
      co_await std::move(task);
    });
  }
};

TEST_F(VoidAnnounceTest, AListThatCannotBePostedIsDroppedAndTheNextHoldsOnlyNewBets) {
  voids->push("R:a", {"A", "单", 100});
  // Announcing takes the bet out of the store even though nothing can be sent.
  announce("R:a", 7);  // the link is down
  EXPECT_TRUE(sends().empty());
  connect();
  announce("R:a", 8);
  EXPECT_TRUE(sends().empty()) << "nothing left, not even the header";
  voids->push("R:a", {"B", "双", 50});
  announce("R:a", 9);
  EXPECT_EQ(sent_texts(), std::vector<std::string>{"第9期封盘后落子，本期作废如下：\n【B】双50 ❌"});
  // The group target is the room key without its R: prefix.
  EXPECT_EQ(sends()[0].value("target", ""), "a");
}

}  // namespace
}  // namespace zelk
