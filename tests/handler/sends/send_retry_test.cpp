#include "handler/sends/send_retry.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/game_config.h"
#include "db/game_state.h"
#include "handler/handler_fixture.h"
#include "handler/sends/group_send_queue.h"
#include "handler/sends/send_paths.h"
#include "handler/sends/send_signals.h"
#include "runtime/notifier.h"
#include "runtime/sleeper.h"
#include "wxapi/sent_echoes.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using std::chrono::seconds;
using testing::FakeReply;
using testing::FakeRequest;
using Fate = SendTry::Fate;
using Logs = std::vector<std::pair<std::string, std::string>>;

// The retry's rules with tries that answer as a script says, its pauses on
// a manual clock and its questions to the client (whether it answers) going
// to the fake chat client.
class SendRetryTest : public testing::HandlerTest {
 protected:
  SendRetryTest() { connect(); }

  // Runs until_sent of a bill of issue 501 to R:g1 whose tries answer
  // `script` in turn (its last answer once it runs out); whether it went out.
  bool retry_bill(std::vector<Fate> script, SendTag tag = {SendKind::kRoundBill, 501, {}}) {
    bool sent = false;
    run([&]() -> awaitable<void> {
      std::size_t next = 0;
      SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
        const Fate fate = script[std::min(next++, script.size() - 1)];
        events.push_back("try");
        if (fate == Fate::kSent || fate == Fate::kOffline) co_return SendTry{fate};
        co_return SendTry{fate, Error("Marlo 发送超时（20 秒无应答）")};
      };
      auto sending = retry.until_sent(ctx(), "R:g1", tag, std::move(attempt));
      sent = co_await std::move(sending);
    });
    return sent;
  }
  std::vector<seconds> pauses() const {
    std::vector<seconds> out;
    for (auto d : time->sleeps()) out.push_back(std::chrono::duration_cast<seconds>(d));
    return out;
  }
  std::size_t tries() const { return static_cast<std::size_t>(std::count(events.begin(), events.end(), "try")); }

  std::shared_ptr<ManualTime> time = std::make_shared<ManualTime>();
  SendRetry retry{time};
  std::vector<std::string> events;  // "try", and the client's answers to "answers?" as "asked"
};

TEST_F(SendRetryTest, ATextIsTriedUntilItGoesOutAndAStretchIsToldOnce) {
  const std::string failed = "[R:g1] 第501期结算账单未能发出，稍后重发：Marlo 发送超时（20 秒无应答）";
  const std::string offline = "[R:g1] 第501期结算账单未能发出，稍后重发：聊天客户端未连接";
  const std::string resumed = "[R:g1] 恢复发送：第501期结算账单";
  struct Case {
    std::string name;
    std::vector<Fate> script;
    bool sent;
    std::size_t tries;
    std::vector<seconds> pauses;
    Logs logs;
  };
  const std::vector<Case> cases = {
      {"at once", {Fate::kSent}, true, 1, {}, {}},
      {"refused twice",
       {Fate::kRefused, Fate::kRefused, Fate::kSent},
       true,
       3,
       {seconds(2), seconds(4)},
       {{"warn", failed}, {"ok", resumed}}},
      {"refused again and again",
       {Fate::kRefused},
       false,
       SendRetry::kRefusalsToGiveUp,
       {seconds(2), seconds(4), seconds(8), seconds(16)},
       {{"warn", failed},
        {"error", "[R:g1] 第501期结算账单被拒绝 5 次，不再重发：Marlo 发送超时（20 秒无应答）"}}},
      {"not connected for a while: the pauses grow to their longest",
       {Fate::kOffline, Fate::kOffline, Fate::kOffline, Fate::kOffline, Fate::kOffline, Fate::kOffline,
        Fate::kOffline, Fate::kSent},
       true,
       8,
       {seconds(2), seconds(4), seconds(8), seconds(16), seconds(30), seconds(30), seconds(30)},
       {{"warn", offline}, {"ok", resumed}}},
      {"cannot be sent",
       {Fate::kUnsendable},
       false,
       1,
       {},
       {{"error", "[R:g1] 第501期结算账单无法发送：Marlo 发送超时（20 秒无应答）"}}},
  };
  for (const Case& c : cases) {
    const std::size_t logged = rec.logs().size();
    const std::size_t slept = time->sleeps().size();
    events.clear();
    EXPECT_EQ(retry_bill(c.script), c.sent) << c.name;
    EXPECT_EQ(tries(), c.tries) << c.name;
    const std::vector<seconds> all = pauses();
    EXPECT_EQ(std::vector<seconds>(all.begin() + static_cast<std::ptrdiff_t>(slept), all.end()), c.pauses) << c.name;
    const Logs logs = rec.logs();
    EXPECT_EQ(Logs(logs.begin() + static_cast<std::ptrdiff_t>(logged), logs.end()), c.logs) << c.name;
    // A stretch a give-up left open is closed by the next text that goes out.
    if (!c.sent) {
      EXPECT_TRUE(retry_bill({Fate::kSent})) << c.name;
    }
  }
}

// A try the client did not answer may have gone out: the text goes again
// once another send has been answered since, and once at most.
TEST_F(SendRetryTest, AnUnansweredTextGoesAgainOnceAfterAnotherSendIsAnswered) {
  const std::string failed = "[R:g1] 第501期结算账单未能发出，稍后重发：Marlo 发送超时（20 秒无应答）";
  struct Case {
    std::string name;
    std::vector<Fate> script;
    bool sent;
    Logs logs;
  };
  const std::vector<Case> cases = {
      {"answered on its one repeat", {Fate::kUnanswered, Fate::kSent}, true,
       {{"warn", failed}, {"ok", "[R:g1] 恢复发送：第501期结算账单"}}},
      {"unanswered again: not a third copy", {Fate::kUnanswered, Fate::kUnanswered, Fate::kSent}, false,
       {{"warn", failed}, {"error", "[R:g1] 第501期结算账单无应答 2 次，不再重发：Marlo 发送超时（20 秒无应答）"}}},
  };
  // The first pause after each unanswered try waits for the test, which has
  // another group's send answered meanwhile.
  Notifier paused;
  time->hold(true);
  time->on_sleep([&](Sleeper::Duration) { paused.notify(); });
  for (const Case& c : cases) {
    const std::size_t logged = rec.logs().size();
    events.clear();
    std::size_t next = 0;
    bool sent = false;
    Notifier done;
    run([&]() -> awaitable<void> {
      boost::asio::co_spawn(
          io,
          [&]() -> awaitable<void> {
            SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
              const Fate fate = c.script[next++];
              events.push_back("try");
              if (fate == Fate::kSent) co_return SendTry{fate};
              co_return SendTry{fate, Error("Marlo 发送超时（20 秒无应答）")};
            };
            auto sending =
                retry.until_sent(ctx(), "R:g1", SendTag{SendKind::kRoundBill, 501, {}}, std::move(attempt));
            sent = co_await std::move(sending);
            done.notify();
          },
          boost::asio::detached);
      co_await paused.wait();
      auto other = co_await wx->send_text("R:g2", "another text");
      if (other) events.push_back("another answered");
      time->release_held();
      co_await done.wait();
    });
    EXPECT_EQ(sent, c.sent) << c.name;
    EXPECT_EQ(events, (std::vector<std::string>{"try", "another answered", "try"})) << c.name;
    const Logs logs = rec.logs();
    EXPECT_EQ(Logs(logs.begin() + static_cast<std::ptrdiff_t>(logged), logs.end()), c.logs) << c.name;
  }
  time->on_sleep({});
  time->hold(false);
  for (const auto& r : chat.requests()) EXPECT_NE(r.target, "/api/state") << "nothing asks the state";
}

// A group whose chat is quiet has no other send answered: the text goes
// again at the bounded wait after its unanswered try, or as soon as the
// client answers anything, even its state.
TEST_F(SendRetryTest, AnUnansweredTextGoesAgainWhenTheClientAnswersAnythingOrAtTheBoundedWait) {
  struct Case {
    std::string name;
    bool state_answered;  // during the first pause
    std::vector<seconds> pauses;
  };
  const std::vector<Case> cases = {
      {"a quiet chat", false, {seconds(2), seconds(4), seconds(8), seconds(16)}},
      {"the client answers its state", true, {seconds(2)}},
  };
  std::chrono::seconds longest{};
  for (const Case& c : cases) longest = std::max(longest, std::accumulate(c.pauses.begin(), c.pauses.end(), seconds{}));
  EXPECT_EQ(longest, SendRetry::kRepeatWait);
  Notifier paused;
  time->on_sleep([&](Sleeper::Duration) { paused.notify(); });
  for (const Case& c : cases) {
    const std::size_t slept = time->sleeps().size();
    time->hold(true);
    std::size_t tries = 0;
    bool sent = false;
    Notifier done;
    run([&]() -> awaitable<void> {
      boost::asio::co_spawn(
          io,
          [&]() -> awaitable<void> {
            SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
              if (++tries > 1) co_return SendTry{Fate::kSent};
              co_return SendTry{Fate::kUnanswered, Error("Marlo 发送超时（20 秒无应答）")};
            };
            auto sending =
                retry.until_sent(ctx(), "R:g1", SendTag{SendKind::kRoundBill, 501, {}}, std::move(attempt));
            sent = co_await std::move(sending);
            done.notify();
          },
          boost::asio::detached);
      co_await paused.wait();
      if (c.state_answered) {
        const bool answered = co_await wx->answers();
        EXPECT_TRUE(answered);
      }
      time->hold(false);
      time->release_held();
      co_await done.wait();
    });
    EXPECT_TRUE(sent) << c.name;
    EXPECT_EQ(tries, 2u) << c.name;
    const std::vector<seconds> all = pauses();
    EXPECT_EQ(std::vector<seconds>(all.begin() + static_cast<std::ptrdiff_t>(slept), all.end()), c.pauses) << c.name;
  }
  time->on_sleep({});
}

// What the sends tell the rest of the program: a lasting text given up (a
// text of a moment is not), and the client answering again, once per
// outage.
TEST_F(SendRetryTest, TheSignalsTellAnOutageItsEndOnceAndALastingTextGivenUp) {
  auto signals = std::make_shared<SendSignals>();
  SendRetry told{time, nullptr, signals};
  std::vector<std::string> heard;
  signals->on_given_up([&](const std::string& target, const SendTag& tag) {
    heard.push_back("given up " + target + " " + describe_send(tag));
  });
  signals->on_answers_again([&] { heard.push_back("answers again"); });
  auto send = [&](std::vector<Fate> script, SendKind kind) {
    bool sent = false;
    run([&]() -> awaitable<void> {
      std::size_t next = 0;
      SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
        const Fate fate = script[std::min(next++, script.size() - 1)];
        if (fate == Fate::kSent) co_return SendTry{fate};
        co_return SendTry{fate, Error("Marlo 发送超时（20 秒无应答）")};
      };
      auto sending = told.until_sent(ctx(), "R:g1", SendTag{kind, 501, {}}, std::move(attempt));
      sent = co_await std::move(sending);
    });
    return sent;
  };
  EXPECT_TRUE(send({Fate::kSent}, SendKind::kDrawResult));
  EXPECT_TRUE(heard.empty()) << "no outage, no end of one";
  EXPECT_FALSE(send({Fate::kUnanswered}, SendKind::kRoundBill));
  EXPECT_EQ(heard, std::vector<std::string>{"given up R:g1 第501期结算账单"});
  EXPECT_FALSE(send({Fate::kRefused}, SendKind::kReminder));
  EXPECT_TRUE(send({Fate::kSent}, SendKind::kDrawResult));
  EXPECT_EQ(heard, (std::vector<std::string>{"given up R:g1 第501期结算账单", "answers again"}))
      << "a refusal ends the outage, once; a refused reminder is no text left to tell";
}

// The client echoes what it carried out: an unanswered text whose echo
// comes (even before any proof that sends go through, or within the one
// pause it is given after the proof) went out and is not repeated; without
// its echo it goes again once, a pause after the proof.
TEST_F(SendRetryTest, AnUnansweredTextWhoseEchoComesIsNotRepeated) {
  const std::uint64_t echo = SentEchoes::text_key("第501期账单");
  enum class EchoAt { kNever, kFirstPause, kAfterTheProof, kOfAnotherText };
  struct Case {
    std::string name;
    bool proof;  // another send is answered during the first pause
    EchoAt echo_at;
    std::size_t tries;
  };
  const std::vector<Case> cases = {
      {"echoed, no other send answered", false, EchoAt::kFirstPause, 1},
      {"echoed a pause after the proof", true, EchoAt::kAfterTheProof, 1},
      {"no echo: repeated once after the proof", true, EchoAt::kNever, 2},
      {"another text's echo proves nothing", true, EchoAt::kOfAnotherText, 2},
  };
  // Each pause waits for the test, which says what happened meanwhile.
  Notifier paused;
  time->hold(true);
  time->on_sleep([&](Sleeper::Duration) { paused.notify(); });
  for (const Case& c : cases) {
    const std::size_t logged = rec.logs().size();
    const std::size_t slept = time->sleeps().size();
    std::size_t tries = 0;
    bool sent = false;
    Notifier done;
    run([&]() -> awaitable<void> {
      boost::asio::co_spawn(
          io,
          [&]() -> awaitable<void> {
            SendRetry::Attempt attempt = [&]() -> awaitable<SendTry> {
              if (++tries > 1) co_return SendTry{Fate::kSent};
              co_return SendTry{Fate::kUnanswered, Error("Marlo 发送超时（20 秒无应答）")};
            };
            auto sending =
                retry.until_sent(ctx(), "R:g1", SendTag{SendKind::kRoundBill, 501, {}}, std::move(attempt), echo);
            sent = co_await std::move(sending);
            done.notify();
          },
          boost::asio::detached);
      auto pauses = [&](std::size_t n) -> awaitable<void> {
        while (time->sleeps().size() < slept + n) co_await paused.wait();
      };
      co_await pauses(1);
      if (c.proof) {
        EXPECT_TRUE(co_await wx->send_text("R:g2", "another text"));
      }
      if (c.echo_at == EchoAt::kFirstPause) wx->echoes().saw("R:g1", echo);
      time->release_held();
      if (c.proof) {
        // The retry has seen the proof; the echo comes during the pause it gives it.
        co_await pauses(2);
        if (c.echo_at == EchoAt::kAfterTheProof) wx->echoes().saw("R:g1", echo);
        if (c.echo_at == EchoAt::kOfAnotherText) wx->echoes().saw("R:g1", SentEchoes::text_key("第500期账单"));
        time->release_held();
      }
      co_await done.wait();
    });
    EXPECT_TRUE(sent) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    const Logs logs = rec.logs();
    EXPECT_EQ(Logs(logs.begin() + static_cast<std::ptrdiff_t>(logged), logs.end()),
              (Logs{{"warn", "[R:g1] 第501期结算账单未能发出，稍后重发：Marlo 发送超时（20 秒无应答）"},
                    {"ok", "[R:g1] 恢复发送：第501期结算账单"}}))
        << c.name;
  }
  time->on_sleep({});
  time->hold(false);
}

// A text of a moment (not lasting) is tried again only while its moment
// holds.
TEST_F(SendRetryTest, ATextWhoseMomentPassesMeanwhileIsDropped) {
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  config.current_issue = 501;
  ASSERT_TRUE(store::save_game_config(*db, config));
  time->on_sleep([&](Sleeper::Duration) { ASSERT_TRUE(store::set_betting_locked(*db, "R:g1", true)); });
  EXPECT_FALSE(retry_bill({Fate::kRefused, Fate::kSent}, SendTag{SendKind::kReminder, 501, {}}));
  EXPECT_EQ(tries(), 1u);
  const Logs logs = rec.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[1], (std::pair<std::string, std::string>{"warn", "[R:g1] 1 条消息已过时，不再发送：第501期封盘提醒"}));
}

// Through the send path to the (fake) chat client: refused twice, the same
// text goes out on the third try, once.
TEST_F(SendRetryTest, ALastingRoomTextReachesTheClientOnceAfterRefusals) {
  int sends = 0;
  answer = [&](const FakeRequest& r) {
    if (r.target == "/api/send" && ++sends <= 2) return FakeReply{503, R"({"error":"busy"})"};
    return FakeReply{200, R"({"ok":true})"};
  };
  auto retrying = std::make_shared<SendRetry>(time);
  run([&]() -> awaitable<void> {
    auto sending = send_room_text_lasting(ctx(), retrying, "R:g1", "第501期", {SendKind::kDrawResult, 501, {}});
    co_await std::move(sending);
  });
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"第501期", "第501期", "第501期"}));
  EXPECT_EQ(rec.logs(), (Logs{{"warn", "[R:g1] 第501期开奖结果未能发出，稍后重发：Marlo /api/send 失败: 503 busy"},
                              {"ok", "[R:g1] 恢复发送：第501期开奖结果"}}));
}

// As the program runs it: the groups' queues on several runtime threads,
// each trying its refused texts again at the same time as the others. Every
// text goes out once, in its group's order, and each stretch of refusals is
// told once as it begins and once as it ends.
TEST_F(SendRetryTest, SeveralGroupsTryAgainAtOnceOnSeveralThreads) {
  constexpr int kEach = 5;
  const std::vector<std::string> groups = {"R:g1", "R:g2", "R:g3"};
  std::mutex mu;
  std::map<std::string, int> refused;                   // text -> refusals so far; guarded by mu
  std::map<std::string, std::vector<std::string>> out;  // group id -> texts that went out; guarded by mu
  answer = [&](const FakeRequest& r) {
    if (r.target != "/api/send") return FakeReply{200, "{}"};
    const nlohmann::json body = nlohmann::json::parse(r.body);
    const std::string text = body.value("text", "");
    std::lock_guard hold(mu);
    if (refused[text]++ < 2) return FakeReply{503, R"({"error":"busy"})"};
    out[body.value("target", "")].push_back(text);
    return FakeReply{200, "{}"};
  };
  GroupSendQueue queue(time);
  {
    testing::RuntimeThreads runtime(io, 4);
    for (int n = 0; n < kEach; ++n) {
      for (const std::string& group : groups) {
        const SendTag tag{SendKind::kDrawResult, 500 + n, {}};
        std::string text = group + " " + std::to_string(n);
        queue.push(app, group,
                   {tag, {}, [this, retry = queue.retry(), group, text, tag]() -> awaitable<void> {
                      auto sending = send_room_text_lasting(ctx(), retry, group, text, tag);
                      const bool sent = co_await std::move(sending);
                      EXPECT_TRUE(sent);
                    }});
      }
    }
    // Done when the program says so: every group's task has ended.
    std::promise<void> idle;
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          co_await queue.until_idle();
          idle.set_value();
        },
        boost::asio::detached);
    ASSERT_EQ(idle.get_future().wait_for(testing::kHungTestLimit), std::future_status::ready);
  }
  for (const std::string& group : groups) {
    std::vector<std::string> in_order;
    for (int n = 0; n < kEach; ++n) in_order.push_back(group + " " + std::to_string(n));
    EXPECT_EQ(out[group.substr(2)], in_order) << group;
    EXPECT_EQ(rec.count_log("ok", "[" + group + "] 恢复发送：第500期开奖结果"), 1u) << group;
  }
  EXPECT_EQ(rec.logs().size(), 2 * groups.size() * kEach);
}

}  // namespace
}  // namespace zelk
