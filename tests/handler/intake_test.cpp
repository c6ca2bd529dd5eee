// Routing and ordering of the intake: dispatcher, shard workers, keys.
#include <map>
#include <set>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "handler/intake.h"
#include "runtime/notifier.h"
#include "runtime/stop_signal.h"
#include "support/net/async_test.h"
#include "support/recording_app.h"
#include "util/siphash.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

// The smallest event the intake routes on: the routing key comes from data.conversation_id, and
// data.content carries the tag the recorder writes into the trace.
json event_of(const std::string& conversation, const std::string& tag) {
  return {{"type", 11041}, {"data", {{"conversation_id", conversation}, {"content", tag}}}};
}

// The first conversation ids "R:c{n}" that fall on pairwise different shards.
std::vector<std::string> one_conversation_per_shard() {
  std::map<std::size_t, std::string> by_shard;
  // emplace keeps the first id found for each shard, so the loop ends once all kIntakeShards
  // shards hold one id.
  for (int n = 0; by_shard.size() < kIntakeShards; ++n) {
    const std::string id = "R:c" + std::to_string(n);
    by_shard.emplace(intake_shard(event_of(id, "")), id);
  }
  std::vector<std::string> out;
  // The ids come out in shard order, because the map iterates by key, not by n.
  for (auto& [shard, id] : by_shard) out.push_back(id);
  return out;
}

// A conversation other than `id` on the same shard.
std::string shard_mate_of(const std::string& id) {
  const std::size_t shard = intake_shard(event_of(id, ""));
  for (int n = 0;; ++n) {
    // The "S:m" prefix differs from the "R:c" ids above, yet the != check still guards a caller
    // that passes an id of the same form.
    const std::string other = "S:m" + std::to_string(n);
    if (other != id && intake_shard(event_of(other, "")) == shard) return other;
  }
}

// Runs the intake with a handler that records when each event starts and
// ends, and that holds an event while its tag has a closed gate.
class IntakeTest : public ::testing::Test {
 protected:
  ~IntakeTest() override {
    // Firing the stop before polling lets the suspended dispatcher and workers wake and finish
    // while io and the members they use still exist.
    stop.first.fire();  // the dispatcher ends, then every worker
    // run_async leaves io stopped, and poll would do nothing without restart.
    io.restart();
    io.poll();
  }

  HandlerCtx ctx() const {
    // Only app and the intake's sender are set and the rest is null, so handlers run with this
    // context must not reach for the store or the clients.
    return HandlerCtx{app, nullptr, nullptr, nullptr, nullptr, nullptr, intake.queue->sender()};
  }

  IntakeEventHandler recorder() {
    return [this](HandlerCtx, json event) { return record(this, std::move(event)); };
  }

  static awaitable<void> record(IntakeTest* self, json event) {
    const std::string tag = event["data"].value("content", "");
    // The "start" entry and the notify happen before any gate wait, so a test can see that an
    // event began while it is still held.
    self->trace.push_back("start " + tag);
    ++self->in_flight;
    // max_in_flight records the peak number of events handled at once, which the shard tests
    // compare against the shard count.
    self->max_in_flight = std::max(self->max_in_flight, self->in_flight);
    self->changed.notify();
    if (auto gate = self->gates.find(tag); gate != self->gates.end()) {
      StopToken open = gate->second.second;
      co_await open.wait();
    }
    // A "throw" tag lowers in_flight but leaves no "end" entry and sends no notify, so tests wait
    // on a later event instead.
    if (tag.starts_with("throw")) {
      --self->in_flight;
      throw std::runtime_error("boom " + tag);
    }
    --self->in_flight;
    self->trace.push_back("end " + tag);
    self->changed.notify();
  }

  void gate(const std::string& tag) { gates.emplace(tag, make_stop_signal()); }
  // at() throws for a tag that was never gated, so open() must follow a gate() of the same tag.
  void open(const std::string& tag) { gates.at(tag).first.fire(); }

  awaitable<void> until(std::function<bool()> pred) {
    while (!pred()) co_await changed.wait();
  }
  bool has(const std::string& entry) const { return std::find(trace.begin(), trace.end(), entry) != trace.end(); }

  void push(const std::string& conversation, const std::string& tag) { push_event(ctx(), event_of(conversation, tag)); }

  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec{app};
  IntakeChannel intake = make_intake_channel();
  std::map<std::string, std::pair<StopSource, StopToken>> gates;
  std::vector<std::string> trace;
  int in_flight = 0;
  int max_in_flight = 0;
  Notifier changed;
  std::pair<StopSource, StopToken> stop = make_stop_signal();
};

// One leading "R:" or "S:" is removed, case-sensitively, after the outer whitespace (U+3000
// included) is trimmed, while a space after the prefix stays. A non-string id gives its text, and
// a missing data field gives "".
TEST(IntakeRouting, KeysStripTheConversationPrefixOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"R:abc", "abc"}, {"S:abc", "abc"},   {"  R:abc \u3000", "abc"},        {"R: abc", " abc"},
      {"R:", ""},       {"r:abc", "r:abc"}, {"abc@chatroom", "abc@chatroom"}, {"R:S:x", "S:x"},
  };
  for (const auto& [conversation, key] : cases) {
    EXPECT_EQ(intake_routing_key(event_of(conversation, "")), key) << conversation;
  }
  EXPECT_EQ(intake_routing_key(json{{"type", 11041}}), "");
  EXPECT_EQ(intake_routing_key(json{{"data", {{"conversation_id", 42}}}}), "42");
  // "R:x" and "S:x" give the same key, so a room and its S: form always share a shard.
  EXPECT_EQ(intake_shard(event_of("R:x", "")), intake_shard(event_of("S:x", "")));
}

TEST(IntakeRouting, HashIsSipHash13OfTheKeyAndOneFfByte) {
  // The published SipHash-2-4 vector (key 00..0f, message 00..0e) checks the
  // rounds; the 1-3 digests below are those of the reference implementation.
  std::string message;
  for (char c = 0; c < 15; ++c) message.push_back(c);
  // The SipHash-2-4 check with the standard parameters confirms the round function before the 1-3
  // digests of hash_routing_key are compared.
  EXPECT_EQ(siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, 2, 4), 0xa129ca6149be45e5ULL);

  const std::vector<std::pair<std::string, std::uint64_t>> digests = {
      {"", 3476900567878811119ULL},       {"abc", 17224545590736200989ULL},
      {"g1", 2245374030888112460ULL},     {"12345678", 4669193037608055501ULL},
      {"测试群", 5869911598239336607ULL}, {"room-with-a-long-name-0123456789", 3992334717842816414ULL},
  };
  for (const auto& [key, digest] : digests) EXPECT_EQ(hash_routing_key(key), digest) << key;
  EXPECT_EQ(intake_shard(event_of("R:g1", "")), 4u);
}

TEST_F(IntakeTest, OneConversationIsHandledStrictlyInArrivalOrder) {
  const auto ids = one_conversation_per_shard();
  gate("A");
  // A and B share ids[0], so B cannot start while A is gated. "other" sits on a different shard
  // and can run meanwhile.
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  push(ids[0], "A");
  push(ids[0], "B");
  push(ids[1], "other");
  push(ids[0], "C");
  testing::run_async(io, [&]() -> awaitable<void> {
    // "end other" shows that another shard made progress while A was held.
    co_await until([&] { return has("end other"); });
    EXPECT_FALSE(has("start B")) << "B waits for A, however long A takes";
    open("A");
    co_await until([&] { return has("end C"); });
  });
  std::vector<std::string> first;
  for (const auto& e : trace) {
    // The filter drops "other" entries, because their place relative to A is free, and keeps only
    // the ordering of one conversation.
    if (!e.ends_with("other")) first.push_back(e);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"start A", "end A", "start B", "end B", "start C", "end C"}));
}

TEST_F(IntakeTest, EightConversationsRunAtOnceAndAShardMateWaits) {
  const auto ids = one_conversation_per_shard();
  for (std::size_t n = 0; n < ids.size(); ++n) gate("t" + std::to_string(n));
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  for (std::size_t n = 0; n < ids.size(); ++n) push(ids[n], "t" + std::to_string(n));
  push(shard_mate_of(ids[0]), "mate");
  testing::run_async(io, [&]() -> awaitable<void> {
    // With every tag gated, in_flight can reach 8 only if each shard's worker holds its own event
    // at the same time.
    co_await until([&] { return in_flight == 8; });
    // "mate" has a different conversation but the same shard as t0, so it queues behind t0.
    EXPECT_FALSE(has("start mate")) << "its shard is busy with t0";
    open("t0");
    co_await until([&] { return has("end mate"); });
    for (std::size_t n = 1; n < ids.size(); ++n) open("t" + std::to_string(n));
    co_await until([&] { return in_flight == 0; });
  });
  // A peak of exactly 8 shows the shards ran together and no shard handled two events at once.
  EXPECT_EQ(max_in_flight, 8);
  const auto t0_end = std::find(trace.begin(), trace.end(), "end t0");
  const auto mate_start = std::find(trace.begin(), trace.end(), "start mate");
  EXPECT_LT(t0_end, mate_start);
}

TEST_F(IntakeTest, AFailingEventIsLoggedAndTheWorkerGoesOn) {
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  push("R:g1", "throw1");
  push("R:g1", "after");
  testing::run_async(io, [&]() -> awaitable<void> { co_await until([&] { return has("end after"); }); });
  // The one error line is the worker's own log of the exception, and "after" in the same
  // conversation still ran.
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"error", "处理消息异常：boom throw1"}}));
}

TEST_F(IntakeTest, AClosedShardIsServedByTheDispatcherInOrder) {
  const auto ids = one_conversation_per_shard();
  std::vector<IntakeSender> senders;
  std::vector<std::optional<IntakeReceiver>> receivers;
  for (std::size_t n = 0; n < kIntakeShards; ++n) {
    // These channels replace the intake's own shard channels, so the test can drop one receiver
    // and read another directly.
    auto [tx, rx] = make_channel<json>();
    senders.push_back(std::move(tx));
    receivers.emplace_back(std::move(rx));
  }
  const std::size_t dead = intake_shard(event_of(ids[0], ""));
  const std::size_t live = intake_shard(event_of(ids[1], ""));
  // Once this receiver is dropped, sending to the dead shard fails, and the dispatcher then
  // handles ids[0]'s events itself.
  receivers[dead].reset();  // its worker has gone
  gate("slow");
  push(ids[0], "slow");
  push(ids[1], "routed");
  push(ids[0], "next");
  testing::run_async(io, [&]() -> awaitable<void> {
    auto dispatcher =
        intake_dispatcher_task(ctx(), std::move(intake.receiver), std::move(senders), recorder(), stop.second);
    boost::asio::co_spawn(io, std::move(dispatcher), boost::asio::detached);
    co_await until([&] { return has("start slow"); });
    // Nothing reaching the live shard proves the dispatcher awaits the inline handling before it
    // reads the next queued event.
    EXPECT_FALSE(receivers[live]->try_recv()) << "nothing is read while the dispatcher handles an event";
    open("slow");
    co_await until([&] { return has("end next"); });
    auto routed = receivers[live]->try_recv();
    EXPECT_TRUE(routed);
    if (routed) {
      EXPECT_EQ((*routed)["data"].value("content", ""), "routed");
    }
  });
  // "routed" is missing from the trace because no worker drains the live receiver; it is only read
  // with try_recv.
  EXPECT_EQ(trace, (std::vector<std::string>{"start slow", "end slow", "start next", "end next"}));
}

TEST_F(IntakeTest, PushAfterTheIntakeHasGoneDropsTheEvent) {
  { IntakeReceiver gone = std::move(intake.receiver); }
  push("R:g1", "lost");  // returns normally
  EXPECT_TRUE(intake.queue->sender().is_closed());
}

}  // namespace
}  // namespace zelk
