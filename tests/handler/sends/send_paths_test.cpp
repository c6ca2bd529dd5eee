#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/game_config.h"
#include "db/game_state.h"
#include "handler/handler_fixture.h"
#include "handler/sends/send_paths.h"
#include "runtime/semaphore.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;
using testing::FakeReply;
using testing::FakeRequest;

class SendPathsTest : public testing::HandlerTest {
 protected:
  std::string image() {
    const auto path = dir / "bill.png";
    std::ofstream(path) << "png";
    return path.string();
  }

  static bool is_mention(const FakeRequest& r) { return json::parse(r.body).contains("atUids"); }

  // Every send path once, each awaited to its end.
  awaitable<bool> send_all() {
    auto text = send_room_text(ctx(), "R:g1", "text");
    co_await std::move(text);
    auto owned = send_room_text_owned(ctx(), "R:g1", "owned");
    co_await std::move(owned);
    auto img = send_room_image(ctx(), "R:g1", image());
    const bool image_sent = co_await std::move(img);
    co_return image_sent;
  }
};

TEST_F(SendPathsTest, NothingIsSentOrLoggedWhileNotConnected) {
  bool image_sent = true;
  run([&]() -> awaitable<void> {
    image_sent = co_await send_all();
    spawn_group_send(ctx(), "R:g1", "u1", "@Ann hi");
  });
  io.poll();  // a started background send would run here
  EXPECT_FALSE(image_sent);
  EXPECT_TRUE(chat.requests().empty());
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(SendPathsTest, AWebhookAddressDivertsRoomSendsButNotMentions) {
  struct Case {
    std::string enabled, url;
    bool diverted;
  };
  const std::vector<Case> cases = {
      {"1", " http://hook.example/x ", true}, {"1", " \u3000", false}, {"0", "http://hook", false}};
  connect();
  for (const Case& c : cases) {
    set_setting("webhook_enabled", c.enabled);
    set_setting("webhook_url", c.url);
    const std::size_t before = chat.requests().size();
    bool image_sent = false;
    run([&]() -> awaitable<void> {
      image_sent = co_await send_all();
      auto mention = group_send_task(ctx(), "R:g1", "u1", "@Ann hi");
      co_await std::move(mention);
    });
    const std::size_t reached = chat.requests().size() - before;
    EXPECT_TRUE(image_sent) << c.url;
    EXPECT_EQ(reached, c.diverted ? 1u : 4u) << c.url;
    EXPECT_TRUE(is_mention(chat.requests().back())) << c.url;
  }
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(SendPathsTest, ImageSendReportsAFailure) {
  connect();
  answer = [](const FakeRequest&) { return FakeReply{500, R"({"error":"busy"})"}; };
  bool refused = true;
  bool unreadable = true;
  run([&]() -> awaitable<void> {
    auto a = send_room_image(ctx(), "R:g1", image());
    refused = co_await std::move(a);
    auto b = send_room_image(ctx(), "R:g1", (dir / "missing.png").string());
    unreadable = co_await std::move(b);
  });
  EXPECT_FALSE(refused);
  EXPECT_FALSE(unreadable);
  EXPECT_EQ(chat.requests().size(), 1u) << "an unreadable file is not sent";
  EXPECT_TRUE(rec.logs().empty());
}

TEST_F(SendPathsTest, AFailedMentionFallsBackToPlainTextWithOneWarning) {
  connect();
  for (const bool plain_fails : {false, true}) {
    answer = [plain_fails](const FakeRequest& r) {
      if (is_mention(r) || plain_fails) return FakeReply{502, R"({"error":"no such member"})"};
      return FakeReply{200, "{}"};
    };
    const std::size_t before = chat.requests().size();
    run([&]() -> awaitable<void> {
      auto task = group_send_task(ctx(), "R:g1", "u1", "@Ann 下注成功");
      co_await std::move(task);
    });
    const auto requests = chat.requests();
    ASSERT_EQ(requests.size() - before, 2u);
    EXPECT_EQ(json::parse(requests[before + 1].body),
              (json{{"scope", "group"}, {"target", "g1"}, {"text", "@Ann 下注成功"}}));
  }
  const std::string warning = "send_at_text 失败: Marlo /api/send 失败: 502 no such member，回退普通文本";
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", warning}, {"warn", warning}}));
}

TEST_F(SendPathsTest, AnEmptyMentionIdIsPassedOn) {
  connect();
  run([&]() -> awaitable<void> {
    auto task = group_send_task(ctx(), "S:u1", "", "hi");
    co_await std::move(task);
  });
  ASSERT_EQ(sends().size(), 1u);
  EXPECT_EQ(sends()[0]["atUids"], json::array());
  EXPECT_EQ(sends()[0]["scope"], "friend");
}

TEST_F(SendPathsTest, AtMostEightMentionSendsAtOnceTheNinthWaitsForAPermit) {
  connect();
  std::vector<std::shared_ptr<testing::FakeStream>> held;
  answer = [&](const FakeRequest&) {
    auto stream = std::make_shared<testing::FakeStream>();
    held.push_back(stream);
    FakeReply reply;
    reply.stream = stream;  // answered once the test ends the stream
    return reply;
  };
  run([&]() -> awaitable<void> {
    for (int n = 0; n < 9; ++n) spawn_group_send(ctx(), "R:g1", "u" + std::to_string(n), "@m hi");
    co_await chat.until([&] { return chat.requests().size() >= 8; });
    // A ninth request would be on its way by now; the permits say why not.
    EXPECT_EQ(replies->permits().available(), 0u);
    EXPECT_EQ(chat.requests().size(), 8u);
    held[3]->end();
    co_await chat.until([&] { return chat.requests().size() == 9; });
    EXPECT_EQ(json::parse(chat.requests()[8].body)["atUids"], json::array({"u8"}));
    for (auto& s : held) s->end();
  });
}

// A client that takes the replies and never answers, for as long as its
// room's issue is drawn and the next one opened: the replies wait within
// their bound, and when the client answers again only those of the issue
// now open go out.
TEST_F(SendPathsTest, AHungClientsRepliesStayWithinTheirBoundAndThoseOfADrawnIssueAreDropped) {
  connect();
  GameConfig config;
  config.room_wxid = "R:g1";
  config.enabled = true;
  config.current_issue = 501;
  ASSERT_TRUE(store::save_game_config(*db, config));
  std::vector<std::shared_ptr<testing::FakeStream>> held;
  answer = [&](const FakeRequest&) {
    auto stream = std::make_shared<testing::FakeStream>();
    held.push_back(stream);
    FakeReply reply;
    reply.stream = stream;
    return reply;
  };
  const SendTag of_501{SendKind::kBetAnswer, 501, "R:g1"};
  const SendTag of_502{SendKind::kBetAnswer, 502, "R:g1"};
  std::size_t most = 0;
  run([&]() -> awaitable<void> {
    for (std::size_t n = 0; n < kGroupSendPermits; ++n) spawn_group_send(ctx(), "R:g1", "u1", "@Ann taken", of_501);
    co_await chat.until([&] { return chat.requests().size() >= kGroupSendPermits; });
    for (std::size_t n = 0; n < 2 * kGroupSendBacklog; ++n) {
      spawn_group_send(ctx(), "R:g1", "u1", "@Ann waits", of_501);
      most = std::max(most, replies->waiting());
    }
    EXPECT_TRUE(store::set_current_issue(*db, "R:g1", 502));
    for (const char* text : {"@Ann next 1", "@Ann next 2"}) spawn_group_send(ctx(), "R:g1", "u1", text, of_502);
    EXPECT_EQ(replies->waiting(), 2u);
    for (auto& s : held) s->end();
    co_await chat.until([&] { return chat.requests().size() >= kGroupSendPermits + 2; });
  });
  EXPECT_EQ(most, kGroupSendBacklog);
  const std::vector<std::string> texts = sent_texts();
  ASSERT_EQ(texts.size(), kGroupSendPermits + 2);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + kGroupSendPermits, texts.end()),
            (std::vector<std::string>{"@Ann next 1", "@Ann next 2"}));
  // The 64 given up while the backlog stayed full are told once, with their
  // count, when it has room again.
  const auto logs = rec.logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_TRUE(logs[0].second.starts_with("64 条回复已过时，不再发送：第501期下注回复、")) << logs[0].second;
  EXPECT_EQ(logs[1], (std::pair<std::string, std::string>{
                         "warn", "待发回复已满 64 条，64 条最早的回复未发送：第501期下注回复、第501期下注回复、"
                                 "第501期下注回复、第501期下注回复、第501期下注回复等"}));
}

// The backlog's rule on its own: a stretch of evictions lasts until the
// backlog is at most half full when a reply is taken, and is handed over
// once, with its count; the next stretch counts afresh.
TEST_F(SendPathsTest, EvictedRepliesAreCountedOncePerStretch) {
  GroupReplies backlog;
  std::vector<SendTag> outlived;
  std::optional<GroupReplies::Evictions> ended;
  auto reply = [&](std::int64_t issue) {
    return GroupReplies::Reply{db, wx, "R:g1", "u1", "@Ann", SendTag{SendKind::kBetAnswer, issue, "R:g1"}};
  };
  std::vector<std::size_t> counts;
  auto take = [&] {
    ended.reset();
    (void)backlog.take(ended);
    if (ended) counts.push_back(ended->count);
  };
  for (std::size_t n = 0; n < kGroupSendBacklog + 10; ++n) (void)backlog.push(reply(900 + n), outlived);
  take();  // 63 left: still full enough, the stretch goes on
  for (int n = 0; n < 5; ++n) (void)backlog.push(reply(1), outlived);
  EXPECT_TRUE(counts.empty());
  while (backlog.waiting() > kGroupSendBacklog / 2) take();
  ASSERT_EQ(counts, std::vector<std::size_t>{14});
  for (std::size_t n = 0; n < kGroupSendBacklog / 2 + 3; ++n) (void)backlog.push(reply(2), outlived);
  while (backlog.waiting() > 0) take();
  EXPECT_EQ(counts, (std::vector<std::size_t>{14, 3}));
  EXPECT_TRUE(outlived.empty());
}

// As the program runs it: the intake's shards reply from threads of their
// own while the replies go out on several runtime threads. Every reply goes
// out once, and nothing is left waiting.
TEST_F(SendPathsTest, RepliesFromSeveralThreadsEachGoOutOnce) {
  connect();
  constexpr int kRepliers = 4;
  constexpr int kEach = 10;  // together within the backlog
  std::mutex mu;
  std::multiset<std::string> answered;  // guarded by mu
  std::promise<void> all_answered;
  answer = [&](const FakeRequest& r) {
    std::lock_guard hold(mu);
    answered.insert(json::parse(r.body).value("text", ""));
    if (answered.size() == kRepliers * kEach) all_answered.set_value();
    return FakeReply{200, "{}"};
  };
  std::multiset<std::string> replied;
  {
    testing::RuntimeThreads runtime(io, 4);
    std::vector<std::thread> repliers;
    for (int r = 0; r < kRepliers; ++r) {
      repliers.emplace_back([&, r] {
        for (int n = 0; n < kEach; ++n) {
          spawn_group_send(ctx(), "R:g1", "u1", fmt::format("@Ann {}.{}", r, n));
        }
      });
      for (int n = 0; n < kEach; ++n) replied.insert(fmt::format("@Ann {}.{}", r, n));
    }
    for (std::thread& t : repliers) t.join();
    ASSERT_EQ(all_answered.get_future().wait_for(testing::kHungTestLimit), std::future_status::ready);
  }
  EXPECT_EQ(answered, replied);
  EXPECT_EQ(replies->waiting(), 0u);
}

}  // namespace
}  // namespace zelk
