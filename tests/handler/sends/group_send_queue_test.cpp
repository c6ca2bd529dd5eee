/*
 * Tests the per-group send queue and the rules it uses to judge texts. The SendMoment functions
 * decide whether a text has outlived its moment, from its kind and its issue's standing. That
 * standing comes from the room's current issue and lock. They also name texts for log lines.
 * GroupSendQueue runs each group's jobs one at a time in push order. It drops outlived texts when
 * it reaches them, replaces a waiting trend chart with a newer one, and under a full backlog gives
 * up passing texts but never results. A try left unanswered, or one that is slow, steps aside
 * through the queue's SendRetry so that later moment texts can pass it.
 */
#include "handler/sends/group_send_queue.h"

#include <future>
#include <map>
#include <numeric>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "db/game_config.h"
#include "db/game_state.h"
#include "handler/handler_fixture.h"
#include "handler/sends/send_moment.h"
#include "handler/sends/send_retry.h"
#include "runtime/sleeper.h"
#include "runtime/notifier.h"

namespace zelk {
namespace {

namespace asio = boost::asio;
using boost::asio::awaitable;
using Logs = std::vector<std::pair<std::string, std::string>>;

// Lasting kinds are never outlived. Reminder and opening pass once their issue is locked or ended.
// Lock notice, bet list and bet answer pass only once it has ended. The trend chart never passes
// by standing, only by being replaced. kUnknown outlives nothing.
TEST(SendMoment, WhichTextsOutliveTheirIssue) {
  using K = SendKind;
  using S = IssueStanding;
  struct Case {
    SendKind kind;
    bool lasting;
    bool open, locked, ended, unknown;  // outlived when its issue stands so
  };
  const std::vector<Case> cases = {
      {K::kReminder, false, false, true, true, false},    {K::kOpening, false, false, true, true, false},
      {K::kLockNotice, false, false, false, true, false}, {K::kBetList, false, false, false, true, false},
      {K::kBetAnswer, false, false, false, true, false},  {K::kTrendChart, false, false, false, false, false},
      {K::kNotice, true, false, false, false, false},     {K::kDrawResult, true, false, false, false, false},
      {K::kRoundBill, true, false, false, false, false},  {K::kGivenBack, true, false, false, false, false},
      {K::kVoidedBets, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Issue 0 gives the bare kind name, which labels each failing case.
    const std::string kind = describe_send(SendTag{c.kind, 0, {}});
    EXPECT_EQ(is_lasting(c.kind), c.lasting) << kind;
    EXPECT_EQ(has_outlived(c.kind, S::kOpen), c.open) << kind;
    EXPECT_EQ(has_outlived(c.kind, S::kLocked), c.locked) << kind;
    EXPECT_EQ(has_outlived(c.kind, S::kEnded), c.ended) << kind;
    EXPECT_EQ(has_outlived(c.kind, S::kUnknown), c.unknown) << kind;
  }
  EXPECT_TRUE(replaced_by_newer(K::kTrendChart));
  EXPECT_FALSE(replaced_by_newer(K::kRoundBill));
}

// Equal issues are open or locked by the lock flag. An older issue, such as 501 in 502, is ended
// whatever the lock. A newer one, such as 502 in 501, counts as open even when the room is locked.
// A zero on either side is unknown.
TEST(SendMoment, AnIssueStandsByTheRoomsCurrentIssueAndLock) {
  struct Case {
    std::int64_t issue, current;
    bool locked;
    IssueStanding expected;
  };
  const std::vector<Case> cases = {
      {501, 501, false, IssueStanding::kOpen},   {501, 501, true, IssueStanding::kLocked},
      {501, 502, false, IssueStanding::kEnded},  {501, 507, true, IssueStanding::kEnded},
      {502, 501, true, IssueStanding::kOpen},    {0, 501, false, IssueStanding::kUnknown},
      {501, 0, false, IssueStanding::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(standing_of(c.issue, c.current, c.locked), c.expected) << c.issue << " in " << c.current;
  }
}

TEST(SendMoment, LogLinesNameAFewTextsByIssueAndKind) {
  using K = SendKind;
  const std::vector<std::pair<SendKind, std::string>> names = {
      {K::kNotice, "通知"},         {K::kDrawResult, "开奖结果"}, {K::kRoundBill, "结算账单"},
      {K::kGivenBack, "退回通知"},  {K::kVoidedBets, "作废清单"}, {K::kTrendChart, "走势图"},
      {K::kReminder, "封盘提醒"},   {K::kLockNotice, "停止下注"}, {K::kBetList, "下注清单"},
      {K::kOpening, "开始下注"},    {K::kBetAnswer, "下注回复"},
  };
  for (const auto& [kind, name] : names) {
    EXPECT_EQ(describe_send(SendTag{kind, 0, {}}), name);
    // A nonzero issue puts its number in front of the name, as in 第501期.
    EXPECT_EQ(describe_send(SendTag{kind, 501, {}}), "第501期" + name);
  }
  // A default SendTag is described as a notice.
  EXPECT_EQ(describe_send(SendTag{}), "通知");
  std::vector<SendTag> tags(6, SendTag{SendKind::kReminder, 7, {}});
  // Six tags give five names joined by 、 and then 等, so the list is cut after five.
  EXPECT_EQ(describe_sends(tags), "第7期封盘提醒、第7期封盘提醒、第7期封盘提醒、第7期封盘提醒、第7期封盘提醒等");
}

// The queue with jobs that record their names; the first one can be held
// open, as a send to a client that hangs.
class GroupSendQueueTest : public testing::HandlerTest {
 protected:
  // The room starts enabled at issue 501 and unlocked; this is what outlived_check sees until
  // move_room changes it.
  void SetUp() override {
    GameConfig config;
    config.room_wxid = "R:g1";
    config.enabled = true;
    config.current_issue = 501;
    ASSERT_TRUE(store::save_game_config(*db, config));
  }

  // A job that records `name`, tagged as `tag` and judged by the store.
  GroupSendQueue::Send named(std::string name, SendTag tag = {}) {
    // The check reads the room's standing when the queue reaches the job, not when it is pushed.
    // The first test relies on this by moving the room after pushing.
    auto outlived = outlived_check(db, "R:g1", tag);
    return {std::move(tag), std::move(outlived), [this, name = std::move(name)]() -> awaitable<void> {
              ran.push_back(name);
              // ran_one fires after each record, so a test can wait for the next job to run.
              ran_one.notify();
              co_return;
            }};
  }
  // The first job: runs, then waits for `released`.
  GroupSendQueue::Send hung() {
    // With no tag and no check the hung job is never dropped. It signals started and then blocks
    // on released, holding up its group's queue.
    return {{}, {}, [this]() -> awaitable<void> {
              started.notify();
              co_await released.wait();
              ran.push_back("hung");
            }};
  }
  // Issue and lock are the two room inputs standing_of uses.
  void move_room(std::int64_t issue, bool locked) {
    ASSERT_TRUE(store::set_current_issue(*db, "R:g1", issue));
    ASSERT_TRUE(store::set_betting_locked(*db, "R:g1", locked));
  }

  GroupSendQueue queue;
  std::vector<std::string> ran;
  Notifier started;
  Notifier released;
  Notifier ran_one;
};

// Once the room is at 502 and locked, 501's reminder, lock notice, bet list and bet answer are
// ended. 502's opening and reminder are locked, so those six are dropped. The untagged bill and
// 502's lock notice and list still run. The six are logged in one line with five names and 等.
TEST_F(GroupSendQueueTest, TextsWhoseRoundPassedWhileTheClientHungAreDroppedResultsStay) {
  run([&]() -> awaitable<void> {
    queue.push(app, "R:g1", hung());
    co_await started.wait();
    // Round 501 as the round flow queues it, then 502 opens and is locked.
    queue.push(app, "R:g1", named("remind 501", {SendKind::kReminder, 501, {}}));
    queue.push(app, "R:g1", named("banner 501", {SendKind::kLockNotice, 501, {}}));
    queue.push(app, "R:g1", named("list 501", {SendKind::kBetList, 501, {}}));
    queue.push(app, "R:g1", named("answer 501", {SendKind::kBetAnswer, 501, "R:g1"}));
    queue.push(app, "R:g1", named("bill 501"));
    queue.push(app, "R:g1", named("open 502", {SendKind::kOpening, 502, {}}));
    queue.push(app, "R:g1", named("remind 502", {SendKind::kReminder, 502, {}}));
    queue.push(app, "R:g1", named("banner 502", {SendKind::kLockNotice, 502, {}}));
    queue.push(app, "R:g1", named("list 502", {SendKind::kBetList, 502, {}}));
    // The move happens while hung still blocks, so each check sees 502 locked.
    move_room(502, true);
    released.notify();
    // until_idle returns once every queued job has run or been dropped.
    co_await queue.until_idle();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"hung", "bill 501", "banner 502", "list 502"}));
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[R:g1] 6 条消息已过时，不再发送：第501期封盘提醒、第501期停止下注、"
                                       "第501期下注清单、第501期下注回复、第502期开始下注等"}}));
}

// With 501 still open, no tag here is outlived, so all three run in push order and nothing is
// logged.
TEST_F(GroupSendQueueTest, TheCurrentRoundsTextsGoOutInOrder) {
  run([&]() -> awaitable<void> {
    queue.push(app, "R:g1", named("remind 501", {SendKind::kReminder, 501, {}}));
    queue.push(app, "R:g1", named("bill 500"));
    queue.push(app, "R:g1", named("answer 501", {SendKind::kBetAnswer, 501, {}}));
    co_await queue.until_idle();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"remind 501", "bill 500", "answer 501"}));
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(GroupSendQueueTest, AFullBacklogMakesRoomWithTextsThatPassNeverWithResults) {
  // The expected logs show the limit is 32. The reminder, 30 bills and the banner fill it. bill 30
  // evicts the reminder, which is outlived now that 501 is locked. bill 31 evicts the banner even
  // though it has not yet passed. With only results left, the list is refused, and the bills that
  // follow go past the limit.
  const std::size_t limit = GroupSendQueue::kBacklogLimit;
  // More results than the backlog of a hundred draws once held.
  constexpr std::size_t kManyResults = 258;
  const SendTag bill{SendKind::kRoundBill, 500, {}};
  const SendTag remind_501{SendKind::kReminder, 501, {}};
  const SendTag banner_501{SendKind::kLockNotice, 501, {}};
  std::size_t most = 0;
  run([&]() -> awaitable<void> {
    queue.push(app, "R:g1", hung());
    co_await started.wait();
    // Outlived texts make room first, while there are any.
    queue.push(app, "R:g1", named("remind 501", remind_501));
    move_room(501, true);
    // The loop runs for n = 0 to 29, which with the reminder makes 31 waiting; the banner makes
    // 32.
    for (std::size_t n = 0; n + 2 < limit; ++n) queue.push(app, "R:g1", named("bill " + std::to_string(n), bill));
    queue.push(app, "R:g1", named("banner 501", banner_501));
    queue.push(app, "R:g1", named("bill 30", bill));  // full: the reminder goes
    queue.push(app, "R:g1", named("bill 31", bill));  // full: the banner, the one text left that passes
    queue.push(app, "R:g1", named("list 501", {SendKind::kBetList, 501, {}}));  // full of results: not queued
    // Results wait beyond the limit, however many: none is refused.
    for (std::size_t n = 32; n < kManyResults; ++n) {
      queue.push(app, "R:g1", named("bill " + std::to_string(n), bill));
      // waiting counts queued jobs but not the running hung one. After bill 31 it holds 32 bills,
      // and 226 more bring it to 258.
      most = std::max(most, queue.waiting("R:g1"));
    }
    released.notify();
    co_await queue.until_idle();
  });
  EXPECT_EQ(most, kManyResults);
  // hung plus all 258 bills ran; the three texts given up never did.
  ASSERT_EQ(ran.size(), 1 + kManyResults);
  for (std::size_t n = 0; n < kManyResults; ++n) {
    EXPECT_EQ(ran[1 + n], "bill " + std::to_string(n)) << "every result, in order";
  }
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[R:g1] 1 条消息已过时，不再发送：第501期封盘提醒"},
                              {"warn", "[R:g1] 待发消息已满 32 条，第501期停止下注不再发送"},
                              {"warn", "[R:g1] 待发消息已满 32 条，第501期下注清单不再发送"}}));
}

// Pushing trend 501 drops the waiting trend 500 in R:g1, and this is logged as outlived. R:g2 has
// its own queue, so its chart runs before hung ends. Draw results are lasting and both run.
TEST_F(GroupSendQueueTest, ANewerTrendChartReplacesTheWaitingOne) {
  run([&]() -> awaitable<void> {
    queue.push(app, "R:g1", hung());
    co_await started.wait();
    queue.push(app, "R:g1", named("draw 500", {SendKind::kDrawResult, 500, {}}));
    queue.push(app, "R:g1", named("trend 500", {SendKind::kTrendChart, 500, {}}));
    queue.push(app, "R:g2", named("trend 500 g2", {SendKind::kTrendChart, 500, {}}));
    queue.push(app, "R:g1", named("draw 501", {SendKind::kDrawResult, 501, {}}));
    queue.push(app, "R:g1", named("trend 501", {SendKind::kTrendChart, 501, {}}));
    released.notify();
    co_await queue.until_idle();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"trend 500 g2", "hung", "draw 500", "draw 501", "trend 501"}));
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[R:g1] 1 条消息已过时，不再发送：第500期走势图"}}));
}

TEST_F(GroupSendQueueTest, OneGroupsHungSendHoldsUpNoOtherGroup) {
  run([&]() -> awaitable<void> {
    queue.push(app, "R:g1", hung());
    co_await started.wait();
    queue.push(app, "R:g2", named("g2 text"));
    // The g2 text has run while g1 is still blocked, which shows the queues are separate.
    co_await ran_one.wait();
    EXPECT_EQ(ran, std::vector<std::string>{"g2 text"});
    released.notify();
    co_await queue.until_idle();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"g2 text", "hung"}));
}

// A text the client left unanswered waits for its repeat aside: the texts
// of a moment behind it go in their moment, the results behind it keep
// their order after it, and once its repeat is due it comes before them,
// the rest of its job in its turn.
TEST_F(GroupSendQueueTest, AnUnansweredTextStandsAsideForTheTextsOfAMoment) {
  auto time = std::make_shared<ManualTime>();
  GroupSendQueue sends(time);
  Notifier paused;
  // hold(true) keeps every sleep from ending. on_sleep signals paused as soon as the retry starts
  // waiting for its repeat.
  time->hold(true);
  time->on_sleep([&](Sleeper::Duration) { paused.notify(); });
  const SendTag bill_500{SendKind::kRoundBill, 500, {}};
  int tries = 0;
  // The first try is unanswered and carries its error; every later try succeeds.
  GroupSendQueue::Send lost{bill_500, {}, [&]() -> awaitable<void> {
                              SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
                                ran.push_back("bill 500");
                                if (++tries > 1) co_return SendTry{};
                                co_return SendTry{SendTry::Fate::kUnanswered, Error("Marlo 发送超时（20 秒无应答）")};
                              };
                              // until_sent resolves to true once a try succeeds.
                              auto sending = sends.retry()->until_sent(ctx(), "R:g1", bill_500, std::move(attempt));
                              EXPECT_TRUE(co_await std::move(sending));
                              // The rest of the job runs only after the repeat gets through.
                              ran.push_back("draw 500");
                            }};
  run([&]() -> awaitable<void> {
    sends.push(app, "R:g1", std::move(lost));
    co_await paused.wait();
    // Opening and reminder are moment texts and go past the bill waiting aside. bill 501 is a
    // result and waits behind it.
    sends.push(app, "R:g1", named("open 501", {SendKind::kOpening, 501, {}}));
    sends.push(app, "R:g1", named("bill 501", {SendKind::kRoundBill, 501, {}}));
    sends.push(app, "R:g1", named("remind 501", {SendKind::kReminder, 501, {}}));
    while (ran.size() < 3) co_await ran_one.wait();
    EXPECT_EQ(sends.waiting("R:g1"), 1u) << "the result waits behind the one aside";
    // Later sleeps now end at once, and release_held ends the pending one, so the repeat is due.
    time->hold(false);
    time->release_held();
    co_await sends.until_idle();
  });
  // The repeat goes before bill 501, and its job's draw follows it.
  EXPECT_EQ(ran, (std::vector<std::string>{"bill 500", "open 501", "remind 501", "bill 500", "draw 500", "bill 501"}));
  // One warning when the try goes unanswered, and one ok line when the repeat succeeds.
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[R:g1] 第500期结算账单未能发出，稍后重发：Marlo 发送超时（20 秒无应答）"},
                              {"ok", "[R:g1] 恢复发送：第500期结算账单"}}));
}

// A try whose answer is slow, as one the client will never answer: once it
// has waited kPatience the texts of a moment behind it go; when its answer
// comes it is back in its turn before the results behind it.
TEST_F(GroupSendQueueTest, ASlowTryLetsTheTextsOfAMomentPassWhileItWaits) {
  auto time = std::make_shared<ManualTime>();
  GroupSendQueue sends(time);
  Notifier paused;
  time->hold(true);
  // The retry sleeps kPatience while a try is still waiting for its answer; on_sleep marks that
  // moment.
  time->on_sleep([&](Sleeper::Duration) { paused.notify(); });
  const SendTag bill_500{SendKind::kRoundBill, 500, {}};
  Notifier answered;
  GroupSendQueue::Send slow{bill_500, {}, [&]() -> awaitable<void> {
                              SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
                                ran.push_back("bill 500");
                                // The try blocks until answered, as a send waiting on the client
                                // does.
                                co_await answered.wait();
                                co_return SendTry{};
                              };
                              auto sending = sends.retry()->until_sent(ctx(), "R:g1", bill_500, std::move(attempt));
                              EXPECT_TRUE(co_await std::move(sending));
                              ran.push_back("draw 500");
                            }};
  run([&]() -> awaitable<void> {
    sends.push(app, "R:g1", std::move(slow));
    co_await paused.wait();
    sends.push(app, "R:g1", named("open 501", {SendKind::kOpening, 501, {}}));
    sends.push(app, "R:g1", named("bill 501", {SendKind::kRoundBill, 501, {}}));
    EXPECT_EQ(ran, std::vector<std::string>{"bill 500"}) << "nothing passes a try before its patience ends";
    // Ending the held sleep ends the patience, so open 501 goes out while the try still waits.
    time->release_held();
    while (ran.size() < 2) co_await ran_one.wait();
    // The answer arrives, so until_sent succeeds and draw 500 runs before bill 501.
    answered.notify();
    co_await sends.until_idle();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"bill 500", "open 501", "draw 500", "bill 501"}));
  // A single sleep of kPatience means no repeat was ever scheduled.
  EXPECT_EQ(time->sleeps(), std::vector<Sleeper::Duration>{SendRetry::kPatience});
  // Nothing is logged because the slow try was answered in the end.
  EXPECT_TRUE(rec.logs().empty());
}

// As the program runs it: the round flow, the manual lock and the back
// office queue from threads of their own while the groups' tasks run on
// several runtime threads. Each one's sends keep their order in every group,
// and no two sends of one group run at once.
TEST_F(GroupSendQueueTest, SendsQueuedFromSeveralThreadsKeepTheirOrderAndRunOneAtATimePerGroup) {
  constexpr int kPushers = 4;
  constexpr int kEach = 7;  // per pusher and group: together within a group's backlog
  const std::vector<std::string> groups = {"R:g1", "R:g2", "R:g3"};
  std::mutex mu;
  // Keyed by group and pusher, order holds each job's n in the order the jobs ran.
  std::map<std::pair<std::string, int>, std::vector<int>> order;  // guarded by mu
  std::map<std::string, int> running;                             // guarded by mu
  int overlaps = 0;                                               // guarded by mu
  // left starts at 4 × 7 × 3 = 84 jobs.
  std::size_t left = kPushers * kEach * groups.size();            // guarded by mu
  std::promise<void> all_ran;
  auto job = [&](const std::string& group, int pusher, int n) -> GroupSendQueue::Job {
    return [&, group, pusher, n]() -> awaitable<void> {
      {
        std::lock_guard hold(mu);
        // More than one job of a group in flight at once counts as an overlap.
        if (++running[group] > 1) ++overlaps;
      }
      // Away and back through the runtime, as a send to the chat client.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      std::lock_guard hold(mu);
      --running[group];
      order[{group, pusher}].push_back(n);
      // The last job to finish releases the main thread's wait.
      if (--left == 0) all_ran.set_value();
    };
  };
  {
    testing::RuntimeThreads runtime(io, 4);
    std::vector<std::thread> pushers;
    for (int pusher = 0; pusher < kPushers; ++pusher) {
      pushers.emplace_back([&, pusher] {
        for (int n = 0; n < kEach; ++n) {
          for (const std::string& group : groups) {
            const SendTag tag{SendKind::kReminder, 501, {}};
            // Every job is tagged as 501's reminder. With no log expected, none may be dropped.
            queue.push(app, group, {tag, outlived_check(db, group, tag), job(group, pusher, n)});
          }
        }
      });
    }
    for (std::thread& t : pushers) t.join();
    // kHungTestLimit bounds the wait, so a lost job fails the test instead of hanging it.
    ASSERT_EQ(all_ran.get_future().wait_for(testing::kHungTestLimit), std::future_status::ready);
  }
  EXPECT_EQ(overlaps, 0);
  // Each pusher's n must run as 0 to 6 in every group.
  std::vector<int> in_order(kEach);
  std::iota(in_order.begin(), in_order.end(), 0);
  for (const std::string& group : groups) {
    for (int pusher = 0; pusher < kPushers; ++pusher) EXPECT_EQ((order[{group, pusher}]), in_order) << group;
  }
  EXPECT_TRUE(rec.logs().empty());
}

}  // namespace
}  // namespace zelk
