#include "listener/relay_listener.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "listener/relay_fixture.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/ports.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using testing::FakeHttpServer;
using testing::FakeReply;
using testing::FakeRequest;
using testing::FakeStream;
using namespace std::chrono_literals;

using Logs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kLoggedIn = R"({"loggedIn":true,"connected":true,"uid":"bot1","nick":"Bot"})";

class RelayListenerTest : public testing::RelayFixture {
 protected:
  FakeReply answer(const FakeRequest& req) {
    if (req.target == "/api/state") return FakeReply{.body = state_body};
    if (req.target == "/api/events") {
      if (hang_events) return FakeReply{.hang = true};
      // The stream is for the first connection only; later ones end at once.
      if (stream && server.count("/api/events") == 1) {
        return FakeReply{.content_type = "text/event-stream", .stream = stream};
      }
      return FakeReply{.status = 404, .body = "nope", .content_type = "text/plain"};
    }
    return FakeReply{.status = 500};
  }

  void SetUp() override { wx->set_base_url(server.base_url()); }

  std::string state_body = kLoggedIn;
  bool hang_events = false;
  std::shared_ptr<FakeStream> stream;
  FakeHttpServer server{io.get_executor(), [this](const FakeRequest& r) { return answer(r); }};
};

TEST_F(RelayListenerTest, AnErrorStatusStillCountsAsConnectedAndTheEndRetriesTwoSecondsLater) {
  start_listener(server.base_url());
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await server.until([&] { return server.count("/api/events") >= 2; });
    stop.fire();
    co_await ended.wait();
  });
  const Logs logs = rec.logs();
  ASSERT_GE(logs.size(), 2u);
  EXPECT_EQ(logs[0], (std::pair<std::string, std::string>{"ok", "已连接 Marlo 消息流"}));
  EXPECT_EQ(logs[1], (std::pair<std::string, std::string>{"warn", "Marlo 消息流已断开，2 秒后重连"}));
  EXPECT_EQ(time->sleeps().at(0), 2s);
  const auto s = states();
  ASSERT_GE(s.size(), 2u);
  EXPECT_TRUE(s[0].connected);
  EXPECT_EQ(s[0].state, BotPhase::kLoggedIn);
  EXPECT_EQ(s[0].logged_in_wxid, "bot1");
  EXPECT_FALSE(s[1].connected) << "the end of the stream is the disconnect step";
  EXPECT_EQ(s[1].state, BotPhase::kListening) << "which no longer says logged in";
  EXPECT_EQ(s[1].logged_in_wxid, "bot1") << "and still names the account";
}

TEST_F(RelayListenerTest, AStopDuringThePauseEndsTheListenerWithoutAnotherRequest) {
  time->hold(true);
  time->on_sleep([&](Sleeper::Duration) { stop.fire(); });
  start_listener(server.base_url());
  testing::run_async(io, [&]() -> awaitable<void> { co_await ended.wait(); });
  EXPECT_EQ(server.count("/api/events"), 1u);
  EXPECT_EQ(time->sleeps(), (std::vector<Sleeper::Duration>{2s}));
}

// A client that is gone is told once and asked less and less often; once
// it is back, the first stream that opens says so and the pauses start
// short again.
TEST_F(RelayListenerTest, AGoneClientIsToldOnceAskedLessOftenAndMetAtOnceWhenBack) {
  testing::ClosedPort closed;
  const std::string base = closed.base_url();
  stream = std::make_shared<FakeStream>();
  // Back with one stream; the connection after it is refused with a 404.
  int streams = 0;
  auto back_answer = [&](const FakeRequest& r) {
    if (r.target == "/api/events" && ++streams == 1) {
      return FakeReply{.content_type = "text/event-stream", .stream = stream};
    }
    if (r.target == "/api/events") return FakeReply{.status = 404, .body = "nope", .content_type = "text/plain"};
    return FakeReply{.body = state_body};
  };
  std::optional<FakeHttpServer> back;
  int sleeps = 0;
  time->on_sleep([&](Sleeper::Duration) {
    if (++sleeps == 7) {
      closed.release();
      back.emplace(io.get_executor(), back_answer, closed.port());
    }
    if (sleeps == 9) stop.fire();
  });
  start_listener(base);
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    stream->end();
    co_await ended.wait();
  });
  const std::string line = "连接 Marlo 失败：HTTP send: GET " + base + "/api/events: 连接 " + base.substr(7) +
                           " 失败：对方拒绝连接（Connection refused）（确认已启动 Marlo 客户端并扫码登录）";
  EXPECT_EQ(rec.logs(), (Logs{{"warn", line},
                              {"ok", "已连接 Marlo 消息流"},
                              {"warn", "Marlo 消息流已断开，2 秒后重连"},
                              {"ok", "已连接 Marlo 消息流"},
                              {"warn", "Marlo 消息流已断开，4 秒后重连"}}))
      << "the second stream (a 404) is no client back: the pauses go on growing";
  EXPECT_EQ(time->sleeps(), (std::vector<Sleeper::Duration>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 2s, 4s}));
}

TEST_F(RelayListenerTest, AClientThatAcceptsAndHangsIsGivenUpAtTheOpeningDeadlineAndTriedAgain) {
  hang_events = true;
  int sleeps = 0;
  time->on_sleep([&](Sleeper::Duration) {
    if (++sleeps == 2) stop.fire();
  });
  start_listener(server.base_url(), RelayTimings{.open_timeout = 50ms});
  testing::run_async(io, [&]() -> awaitable<void> { co_await ended.wait(); });
  const std::string line = "连接 Marlo 失败：HTTP send: GET " + server.base_url() +
                           "/api/events: 等待应答超时（50 毫秒无应答）（确认已启动 Marlo 客户端并扫码登录）";
  EXPECT_EQ(rec.logs(), (Logs{{"warn", line}})) << "said once, not at every attempt";
  EXPECT_EQ(server.count("/api/events"), 2u);
}

struct MuteCase {
  const char* before;  // what the stream carried before it fell silent
};

class RelayListenerMuteTest : public RelayListenerTest, public ::testing::WithParamInterface<MuteCase> {};

// Silence is watched from the opening: a stream that falls silent before
// it has shown any heartbeat is as dead as one whose heartbeats stopped.
TEST_P(RelayListenerMuteTest, AStreamThatFallsSilentIsTakenForDeadAndOpenedAgain) {
  stream = std::make_shared<FakeStream>();
  start_listener(server.base_url());
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    if (*GetParam().before != '\0') {
      stream->push(GetParam().before);
      if (std::string_view(GetParam().before).find("message") != std::string_view::npos) {
        (void)co_await intake.receiver.recv();
      }
    }
    listener_time->silence();
    co_await server.until([&] { return server.count("/api/events") >= 2; });
    stop.fire();
    co_await ended.wait();
  });
  const Logs logs = rec.logs();
  ASSERT_GE(logs.size(), 3u);
  EXPECT_EQ(logs[1], (std::pair<std::string, std::string>{"warn", "Marlo 消息流 90 秒无数据（心跳已停），按断开处理"}));
  EXPECT_EQ(logs[2], (std::pair<std::string, std::string>{"warn", "Marlo 消息流已断开，2 秒后重连"}));
  const auto s = states();
  ASSERT_GE(s.size(), 2u);
  EXPECT_FALSE(s[1].connected) << "a dead stream is the disconnect step";
  EXPECT_EQ(s[1].state, BotPhase::kListening);
  EXPECT_EQ(time->sleeps().at(0), kRelayRetryDelay);
}

INSTANTIATE_TEST_SUITE_P(Streams, RelayListenerMuteTest,
                         ::testing::Values(MuteCase{""}, MuteCase{": connected\n\n"},
                                           MuteCase{": connected\n\nevent: message\ndata: "
                                                    "{\"content\":{\"kind\":\"text\",\"text\":\"hi\"}}\n\n"},
                                           MuteCase{": connected\n\n: ping\n\n"}));

// A quiet stream is not a dead one: every byte starts the watch afresh, and
// nothing is taken for silence while bytes come.
TEST_F(RelayListenerTest, EveryReadIsWatchedAndBytesKeepTheStreamOpen) {
  stream = std::make_shared<FakeStream>();
  start_listener(server.base_url());
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    stream->push(": connected\n\nevent: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"hi\"}}\n\n");
    auto event = co_await intake.receiver.recv();
    EXPECT_EQ(event->raw_content, "hi");
    stream->push("event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"again\"}}\n\n");
    event = co_await intake.receiver.recv();
    EXPECT_EQ(event->raw_content, "again");
    stop.fire();
    co_await ended.wait();
  });
  EXPECT_GE(listener_time->watches(), 3u) << "one watch per read, the first before any byte";
  EXPECT_EQ(server.count("/api/events"), 1u);
  EXPECT_FALSE(rec.has_log("warn", "Marlo 消息流已断开，2 秒后重连"));
}

TEST_F(RelayListenerTest, TheStreamIsReadAcrossLoginFailuresDisconnectsAndSplitBlocks) {
  state_body = R"({"loggedIn":false})";
  stream = std::make_shared<FakeStream>();
  wx->set_connected(true);
  start_listener(server.base_url());
  std::vector<ChatMessage> events;
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("warn", "Marlo 未登录，请在软件内扫码登录"); });
    EXPECT_FALSE(wx->is_connected());
    EXPECT_FALSE(state->snapshot().connected);

    stream->push("event: message\ndata: {\"scope\":\"group\",\"groupId\":\"g1\",\"content\":{\"kind\":\"te");
    stream->push("xt\",\"text\":\"one\"}}\n\n");
    events.push_back(*co_await intake.receiver.recv());

    state_body = kLoggedIn;
    stream->push("event: ws-close\ndata: {}\n\nevent: ready\ndata: {}\n\n");
    co_await rec.until([&] { return wx->is_connected(); });
    EXPECT_TRUE(rec.has_log("warn", "Marlo 已断开/退出登录，请重新扫码"));
    EXPECT_EQ(state->snapshot().logged_in_wxid, "bot1");

    stream->push("event: message\r\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"two\"}}\r\n\r\n");
    events.push_back(*co_await intake.receiver.recv());

    stop.fire();  // the stream is idle: the listener must end at once
    co_await ended.wait();
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].raw_content, "one");
  EXPECT_EQ(events[0].conversation_id, "R:g1");
  EXPECT_EQ(events[1].raw_content, "two");
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(server.count("/api/events"), 1u);
}

TEST_F(RelayListenerTest, AnOversizedEventIsSkippedAloneAndTheStreamReadOn) {
  stream = std::make_shared<FakeStream>();
  start_listener(server.base_url());
  std::vector<ChatMessage> events;
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    // Two MiB of one message, in pieces as a socket delivers them, with the
    // next message right behind it in the same piece.
    stream->push("event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"");
    const std::string piece(64 * 1024, 'x');
    for (int i = 0; i < 32; ++i) stream->push(piece);
    stream->push("\"}}\n\nevent: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"after\"}}\n\n");
    events.push_back(*co_await intake.receiver.recv());
    stop.fire();
    co_await ended.wait();
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].raw_content, "after");
  const Logs logs = rec.logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(),
                       std::pair<std::string, std::string>{"error", "Marlo 事件超过 1048576 字节，已跳过该事件"}),
            1);
  EXPECT_FALSE(rec.has_log("warn", "Marlo 消息流已断开，2 秒后重连"));
  EXPECT_EQ(server.count("/api/events"), 1u);
  EXPECT_TRUE(queued().empty());
}

// A long event costs the reading of its bytes and no more: between a bet
// of one group and one of another, 16 MiB of one event in 256 pieces are
// let go with one silence watch for all of them, not one each, and the
// second bet comes right behind.
TEST_F(RelayListenerTest, AnOversizedEventIsPassedWithOneWatchNotOnePerPiece) {
  constexpr int kPieces = 256;
  stream = std::make_shared<FakeStream>();
  // The watches begun by the time the event is found too long.
  std::atomic<std::size_t> watches_at_drop{0};
  const std::uint64_t hook = app.subscribe([&](std::string_view, std::string_view payload) {
    if (payload.find("已跳过该事件") != std::string_view::npos) watches_at_drop = listener_time->watches();
  });
  start_listener(server.base_url());
  std::vector<ChatMessage> events;
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
    stream->push(
        "event: message\ndata: {\"scope\":\"group\",\"groupId\":\"g1\",\"content\":{\"kind\":\"text\",\"text\":"
        "\"单100\"}}\n\n");
    stream->push("event: message\ndata: {\"scope\":\"group\",\"groupId\":\"g3\",\"content\":{\"kind\":\"text\",\"text\":\"");
    const std::string piece(64 * 1024, 'x');
    for (int i = 0; i < kPieces; ++i) stream->push(piece);
    stream->push(
        "\"}}\n\nevent: message\ndata: {\"scope\":\"group\",\"groupId\":\"g2\",\"content\":{\"kind\":\"text\","
        "\"text\":\"双100\"}}\n\n");
    events.push_back(*co_await intake.receiver.recv());
    events.push_back(*co_await intake.receiver.recv());
    stop.fire();
    co_await ended.wait();
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].conversation_id, "R:g1");
  EXPECT_EQ(events[1].conversation_id, "R:g2");
  EXPECT_EQ(events[1].raw_content, "双100");
  EXPECT_EQ(rec.count_log("error", "Marlo 事件超过 1048576 字节，已跳过该事件"), 1u);
  app.unsubscribe(hook);
  // One watch per read up to the limit, then one for the 15 MiB after it
  // and one for the read of the next bet's piece, if that came apart.
  ASSERT_GT(watches_at_drop.load(), 0u);
  EXPECT_LE(listener_time->watches() - watches_at_drop, 3u);
  EXPECT_EQ(server.count("/api/events"), 1u);
  EXPECT_TRUE(queued().empty());
}

// As the program runs it: the listener on a runtime of several threads. Its
// watched reads race the stop signal and the silence watch, which manual
// time lets end at once, so that streams are dropped and opened again and
// again while their bytes arrive; the stop then ends it at once. Run under
// ThreadSanitizer: the races, their completions and their cancellations
// must meet no other thread.
TEST_F(RelayListenerTest, OnSeveralThreadsTheRacedWaitsMeetNoOtherThread) {
  constexpr std::size_t kStreams = 40;
  std::mutex mu;
  std::vector<std::shared_ptr<FakeStream>> opened;  // guarded by mu
  std::promise<void> enough;
  FakeHttpServer many(io.get_executor(), [&](const FakeRequest& r) {
    if (r.target != "/api/events") return FakeReply{.body = kLoggedIn};
    auto s = std::make_shared<FakeStream>();
    s->push(": connected\n\nevent: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"hi\"}}\n\n");
    std::lock_guard hold(mu);
    opened.push_back(s);
    if (opened.size() == kStreams) enough.set_value();
    return FakeReply{.content_type = "text/event-stream", .stream = s};
  });
  wx->set_base_url(many.base_url());
  std::promise<void> finished;
  {
    testing::RuntimeThreads runtime(io, 4);
    boost::asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          HandlerCtx c = ctx();
          co_await relay_event_stream_task(c, many.base_url(), stop_token, time, RelayTimings{});
        },
        [&](std::exception_ptr) { finished.set_value(); });
    ASSERT_EQ(enough.get_future().wait_for(testing::kHungTestLimit), std::future_status::ready);
    stop.fire();
    ASSERT_EQ(finished.get_future().wait_for(testing::kHungTestLimit), std::future_status::ready)
        << "the stop ends the listener on any thread";
  }
  EXPECT_GE(many.count("/api/events"), kStreams);
  for (const auto& event : queued()) EXPECT_EQ(event.raw_content, "hi");
}

TEST_F(RelayListenerTest, StartingReturnsTheSignalThatStopsTheTask) {
  stream = std::make_shared<FakeStream>();
  StopSource signal = start_relay_listener(ctx(), server.base_url() + "//", listener_time);
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await rec.until([&] { return rec.has_log("ok", "已连接 Marlo 消息流"); });
  });
  EXPECT_EQ(server.requests().front().target, "/api/events");
  { auto discarded = std::move(signal); }
  io.poll();  // the listener notices the signal at once and ends: nothing more happens
  stream->push("event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"late\"}}\n\n");
  io.poll();
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace zelk
