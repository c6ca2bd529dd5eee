#include "wxapi/send_health.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

using std::chrono::seconds;
using Outcome = SendHealth::Outcome;

const SendHealth::Steady kT0{};
constexpr std::int64_t kWall0 = 1'700'000'000;

// A moment `s` seconds after kT0, on both clocks.
SendHealth::Steady at(int s) { return kT0 + seconds(s); }

// Sends are unanswered since the first one of a stretch without an answer:
// one still waiting counts once it has waited long enough, one that ended
// without an answer at once; an answer to a later send ends the stretch,
// a refusal or a send the program gave up says nothing either way.
TEST(SendHealth, TellsSinceWhenSendsGoUnansweredUntilOneIsAnswered) {
  SendHealth health;
  EXPECT_EQ(health.unanswered_since(at(0)), 0);

  const auto hung = health.begin(at(0), kWall0);
  const int after = static_cast<int>(SendHealth::kUnansweredAfter.count());
  EXPECT_EQ(health.unanswered_since(at(after - 1)), 0) << "a slow answer is still to come";
  EXPECT_EQ(health.unanswered_since(at(after)), kWall0);
  const auto second = health.begin(at(2), kWall0 + 2);
  health.end(second, at(3), Outcome::kRefused);
  health.end(hung, at(20), Outcome::kUnanswered);
  EXPECT_EQ(health.unanswered_since(at(20)), kWall0) << "since the first send of the stretch";

  const auto cancelled = health.begin(at(21), kWall0 + 21);
  health.end(cancelled, at(22), Outcome::kAbandoned);
  EXPECT_EQ(health.unanswered_since(at(22)), kWall0);

  const auto answered = health.begin(at(30), kWall0 + 30);
  health.end(answered, at(31), Outcome::kAnswered);
  EXPECT_EQ(health.unanswered_since(at(31)), 0);
  health.end(answered, at(32), Outcome::kUnanswered);
  EXPECT_EQ(health.unanswered_since(at(32)), 0) << "a ticket ends once";
}

// Sends to several groups run side by side: one that hangs while a later
// one is answered is a slow send, not a client that does not answer.
TEST(SendHealth, AnAnswerToALaterSendOutweighsAnEarlierOneThatHangs) {
  SendHealth health;
  const auto slow = health.begin(at(0), kWall0);
  const auto quick = health.begin(at(1), kWall0 + 1);
  health.end(quick, at(2), Outcome::kAnswered);
  EXPECT_EQ(health.unanswered_since(at(30)), 0);
  health.end(slow, at(30), Outcome::kUnanswered);
  EXPECT_EQ(health.unanswered_since(at(30)), 0);

  // After that answer, a new send that hangs counts from when it was made.
  health.begin(at(40), kWall0 + 40);
  EXPECT_EQ(health.unanswered_since(at(40 + static_cast<int>(SendHealth::kUnansweredAfter.count()))), kWall0 + 40);
}

}  // namespace
}  // namespace zelk
