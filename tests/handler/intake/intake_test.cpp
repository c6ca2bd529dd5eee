// Routing and ordering of the intake: dispatcher, shard workers, keys.
#include <map>
#include <set>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/ledger_invariant.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/raw_log.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "handler/handler_fixture.h"
#include "handler/intake/group_message.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/intake.h"
#include "lottery/lottery_client.h"
#include "runtime/notifier.h"
#include "runtime/stop_signal.h"
#include "runtime/sleeper.h"
#include "support/full_disk.h"
#include "support/net/async_test.h"
#include "support/recording_app.h"
#include "util/siphash.h"
#include "util/time.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

// Only the conversation id and the tag are set. Routing reads the conversation alone, so an empty
// tag is enough for a shard lookup, and the recorder tells events apart by the tag carried in
// raw_content.
ChatMessage event_of(const std::string& conversation, const std::string& tag) {
  ChatMessage message;
  message.conversation_id = conversation;
  message.raw_content = tag;
  return message;
}

// The first conversation ids "R:c{n}" that fall on pairwise different shards.
std::vector<std::string> one_conversation_per_shard() {
  // Counts n up until every one of the kIntakeShards shards has an id; emplace keeps the first id
  // that reached a shard, so later ids on a taken shard are passed over.
  std::map<std::size_t, std::string> by_shard;
  for (int n = 0; by_shard.size() < kIntakeShards; ++n) {
    const std::string id = "R:c" + std::to_string(n);
    by_shard.emplace(intake_shard(event_of(id, "")), id);
  }
  std::vector<std::string> out;
  // The map is walked in ascending shard order, so ids[0] is the id on the lowest shard found, and
  // ids[n] and ids[m] never share a shard.
  for (auto& [shard, id] : by_shard) out.push_back(id);
  return out;
}

// A conversation other than `id` on the same shard.
std::string shard_mate_of(const std::string& id) {
  // The "S:" prefix is stripped from the key just as "R:" is, so "S:m{n}" is tried key by key
  // until one lands on the same shard as `id`; the loop ends only when one does.
  const std::size_t shard = intake_shard(event_of(id, ""));
  for (int n = 0;; ++n) {
    const std::string other = "S:m" + std::to_string(n);
    if (other != id && intake_shard(event_of(other, "")) == shard) return other;
  }
}

// Runs the intake with a handler that records when each event starts and
// ends, and that holds an event while its tag has a closed gate.
class IntakeTest : public ::testing::Test {
 protected:
  // The io context may have run out of work and stopped inside run_async, so it is restarted
  // before poll runs the handlers the stop signal makes ready; no worker is left pending when the
  // members are destroyed.
  ~IntakeTest() override {
    stop.first.fire();  // the dispatcher ends, then every worker
    io.restart();
    io.poll();
  }

  // Only the app (for the log) and the intake's sender are set: the recording handler touches no
  // store, chat client or lottery, so every other slot is null.
  HandlerCtx ctx() const {
    return HandlerCtx{app, nullptr, nullptr, nullptr, nullptr, nullptr, intake.queue->sender()};
  }

  // The lambda itself is no coroutine: it hands `this` to a static coroutine as a parameter, which
  // lands in the coroutine frame. A lambda capture would live only as long as the lambda object,
  // not as long as the suspended call.
  IntakeEventHandler recorder() {
    return [this](HandlerCtx, ChatMessage message) { return record(this, std::move(message)); };
  }

  // Writes "start tag" on entry and "end tag" on a normal exit, with in_flight and max_in_flight
  // counting the events between the two. Each change is notified so that until() checks its
  // predicate again.
  static awaitable<void> record(IntakeTest* self, ChatMessage message) {
    const std::string tag = message.raw_content;
    self->trace.push_back("start " + tag);
    ++self->in_flight;
    self->max_in_flight = std::max(self->max_in_flight, self->in_flight);
    self->changed.notify();
    if (auto gate = self->gates.find(tag); gate != self->gates.end()) {
      // A gated event waits here until open() fires its source; an ungated tag passes straight on.
      StopToken open = gate->second.second;
      co_await open.wait();
    }
    // A "throw…" tag lowers in_flight before it throws, so the count stays balanced, but it writes
    // no "end" entry; the intake's own logging is what the tests check for it.
    if (tag.starts_with("throw")) {
      --self->in_flight;
      throw std::runtime_error("boom " + tag);
    }
    --self->in_flight;
    self->trace.push_back("end " + tag);
    self->changed.notify();
  }

  // emplace leaves an existing gate for the same tag as it is; open() uses at(), so it throws for
  // a tag that was never gated.
  void gate(const std::string& tag) { gates.emplace(tag, make_stop_signal()); }
  void open(const std::string& tag) { gates.at(tag).first.fire(); }

  // Checks the predicate again after each notify; a predicate that never turns true keeps the test
  // waiting for good.
  awaitable<void> until(std::function<bool()> pred) {
    while (!pred()) co_await changed.wait();
  }
  bool has(const std::string& entry) const { return std::find(trace.begin(), trace.end(), entry) != trace.end(); }

  void push(const std::string& conversation, const std::string& tag) { push_event(ctx(), event_of(conversation, tag)); }

  // Declaration order matters: app is built on io's executor, rec on app, and intake's sender is
  // read by ctx(), so io has to come first.
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), {});
  testing::RecordingApp rec{app};
  IntakeChannel intake = make_intake_channel();
  std::map<std::string, std::pair<StopSource, StopToken>> gates;
  std::vector<std::string> trace;
  int in_flight = 0;
  int max_in_flight = 0;
  Notifier changed;
  // The stop signal shared by the dispatcher and the workers; the destructor fires it.
  std::pair<StopSource, StopToken> stop = make_stop_signal();
};

// The key is the conversation id trimmed of white space, the ideographic space included. One
// leading "R:" or "S:" is then cut, case-sensitive, and a space after the prefix is kept: "R:S:x"
// gives "S:x", "R: abc" gives " abc", and "r:abc" stays whole.
TEST(IntakeRouting, KeysStripTheConversationPrefixOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"R:abc", "abc"}, {"S:abc", "abc"},   {"  R:abc \u3000", "abc"},        {"R: abc", " abc"},
      {"R:", ""},       {"r:abc", "r:abc"}, {"abc@chatroom", "abc@chatroom"}, {"R:S:x", "S:x"},
  };
  for (const auto& [conversation, key] : cases) {
    EXPECT_EQ(intake_routing_key(event_of(conversation, "")), key) << conversation;
  }
  EXPECT_EQ(intake_routing_key(ChatMessage{}), "");
  // A numeric conversation id is turned into its decimal text, so 42 routes like "42".
  EXPECT_EQ(intake_routing_key(chat_message_from_data(json{{"conversation_id", 42}})), "42");
  // "R:x" and "S:x" give the same key "x", so a room and its single chat share one shard and one
  // order.
  EXPECT_EQ(intake_shard(event_of("R:x", "")), intake_shard(event_of("S:x", "")));
}

TEST(IntakeRouting, HashIsSipHash13OfTheKeyAndOneFfByte) {
  // The published SipHash-2-4 vector (key 00..0f, message 00..0e) checks the
  // rounds; the 1-3 digests below are those of the reference implementation.
  std::string message;
  for (char c = 0; c < 15; ++c) message.push_back(c);
  // Rounds 2 and 4 are passed explicitly: the same function serves both variants.
  EXPECT_EQ(siphash(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message, 2, 4), 0xa129ca6149be45e5ULL);

  const std::vector<std::pair<std::string, std::uint64_t>> digests = {
      {"", 3476900567878811119ULL},       {"abc", 17224545590736200989ULL},
      {"g1", 2245374030888112460ULL},     {"12345678", 4669193037608055501ULL},
      {"测试群", 5869911598239336607ULL}, {"room-with-a-long-name-0123456789", 3992334717842816414ULL},
  };
  // Each key's digest is pinned, so a change to the hash's rounds, keys or padding fails here
  // before any shard moves.
  for (const auto& [key, digest] : digests) EXPECT_EQ(hash_routing_key(key), digest) << key;
  // This pins the key-to-shard step as well, on top of the digest of "g1" above.
  EXPECT_EQ(intake_shard(event_of("R:g1", "")), 4u);
}

// A is gated, so B and C queue behind it on the same shard, while "other", on a different shard,
// runs to its end. Once A opens, the trace without "other" has to be the strict start/end sequence
// A, B, C.
TEST_F(IntakeTest, OneConversationIsHandledStrictlyInArrivalOrder) {
  const auto ids = one_conversation_per_shard();
  gate("A");
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  push(ids[0], "A");
  push(ids[0], "B");
  push(ids[1], "other");
  push(ids[0], "C");
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await until([&] { return has("end other"); });
    EXPECT_FALSE(has("start B")) << "B waits for A, however long A takes";
    open("A");
    co_await until([&] { return has("end C"); });
  });
  std::vector<std::string> first;
  for (const auto& e : trace) {
    if (!e.ends_with("other")) first.push_back(e);
  }
  EXPECT_EQ(first, (std::vector<std::string>{"start A", "end A", "start B", "end B", "start C", "end C"}));
}

// Every shard gets one gated event, so all shard workers are held at once. The count 8 here equals
// ids.size() only when there are eight shards. The shard mate queues behind t0 on t0's worker.
TEST_F(IntakeTest, EightConversationsRunAtOnceAndAShardMateWaits) {
  const auto ids = one_conversation_per_shard();
  for (std::size_t n = 0; n < ids.size(); ++n) gate("t" + std::to_string(n));
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  for (std::size_t n = 0; n < ids.size(); ++n) push(ids[n], "t" + std::to_string(n));
  push(shard_mate_of(ids[0]), "mate");
  testing::run_async(io, [&]() -> awaitable<void> {
    co_await until([&] { return in_flight == 8; });
    // The others stay gated while the mate runs, which shows that t0's shard alone was what held
    // it.
    EXPECT_FALSE(has("start mate")) << "its shard is busy with t0";
    open("t0");
    co_await until([&] { return has("end mate"); });
    for (std::size_t n = 1; n < ids.size(); ++n) open("t" + std::to_string(n));
    co_await until([&] { return in_flight == 0; });
  });
  EXPECT_EQ(max_in_flight, 8);
  const auto t0_end = std::find(trace.begin(), trace.end(), "end t0");
  const auto mate_start = std::find(trace.begin(), trace.end(), "start mate");
  // Iterator order in the trace: t0 ended before the mate started.
  EXPECT_LT(t0_end, mate_start);
}

// The throw reaches the worker, which logs it at error level as the only line and then handles the
// next event of the same conversation.
TEST_F(IntakeTest, AFailingEventIsLoggedAndTheWorkerGoesOn) {
  start_intake_workers(ctx(), std::move(intake.receiver), recorder(), stop.second);
  push("R:g1", "throw1");
  push("R:g1", "after");
  testing::run_async(io, [&]() -> awaitable<void> { co_await until([&] { return has("end after"); }); });
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"error", "处理消息异常：boom throw1"}}));
}

// The shard channels are built by hand so that one receiver can be dropped. The dispatcher then
// has to handle that shard's events itself, one at a time and in arrival order, and it forwards
// the rest as usual.
TEST_F(IntakeTest, AClosedShardIsServedByTheDispatcherInOrder) {
  const auto ids = one_conversation_per_shard();
  std::vector<IntakeSender> senders;
  std::vector<std::optional<IntakeReceiver>> receivers;
  for (std::size_t n = 0; n < kIntakeShards; ++n) {
    auto [tx, rx] = make_channel<ChatMessage>();
    senders.push_back(std::move(tx));
    receivers.emplace_back(std::move(rx));
  }
  // ids[0] and ids[1] come from different shards, so dead and live differ.
  const std::size_t dead = intake_shard(event_of(ids[0], ""));
  const std::size_t live = intake_shard(event_of(ids[1], ""));
  receivers[dead].reset();  // its worker has gone
  gate("slow");
  // These are pushed before the dispatcher is spawned; they wait in the intake channel and are
  // read in this order.
  push(ids[0], "slow");
  push(ids[1], "routed");
  push(ids[0], "next");
  testing::run_async(io, [&]() -> awaitable<void> {
    // Spawned detached; the fixture's stop signal ends it in the destructor.
    auto dispatcher =
        intake_dispatcher_task(ctx(), std::move(intake.receiver), std::move(senders), recorder(), stop.second);
    boost::asio::co_spawn(io, std::move(dispatcher), boost::asio::detached);
    co_await until([&] { return has("start slow"); });
    // While the dispatcher is inside "slow" it reads no further event, so "routed", queued behind
    // it, has not yet reached the live shard.
    EXPECT_FALSE(receivers[live]->try_recv()) << "nothing is read while the dispatcher handles an event";
    open("slow");
    co_await until([&] { return has("end next"); });
    // No worker drains the live shard here, so the forwarded event is still in its channel and can
    // be read directly.
    auto routed = receivers[live]->try_recv();
    EXPECT_TRUE(routed);
    if (routed) {
      EXPECT_EQ(routed->raw_content, "routed");
    }
  });
  // Only the dead shard's events reach the recorder; the forwarded one stays in the live channel.
  EXPECT_EQ(trace, (std::vector<std::string>{"start slow", "end slow", "start next", "end next"}));
}

// Each message carries when the intake took it in, on the intake's clock,
// whatever it said of that itself; the rest of it, which the raw log keeps,
// is left as it came.
TEST_F(IntakeTest, TheDispatcherStampsEachEventWithItsArrival) {
  // The clock starts at 1'700'000'000'123 ms, so received_ms can be checked to the millisecond.
  auto clock =
      std::make_shared<ManualTime>(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  HandlerCtx c = ctx();
  c.clock = clock;
  std::vector<ChatMessage> seen;
  IntakeEventHandler keep = [&](HandlerCtx, ChatMessage message) -> awaitable<void> {
    seen.push_back(std::move(message));
    changed.notify();
    co_return;
  };
  start_intake_workers(c, std::move(intake.receiver), keep, stop.second);
  push("R:g1", "first");
  testing::run_async(io, [&]() -> awaitable<void> { co_await until([&] { return seen.size() == 1; }); });
  // Advancing 5 s moves both clocks, as the monotonic difference checked below shows.
  clock->advance(std::chrono::seconds(5));
  ChatMessage forged = event_of("R:g1", "second");
  // A stamp the message brings in must not survive the intake.
  forged.received_ms = 1;
  push_event(c, std::move(forged));
  testing::run_async(io, [&]() -> awaitable<void> { co_await until([&] { return seen.size() == 2; }); });

  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].received_ms, 1'700'000'000'123);
  EXPECT_EQ(seen[1].received_ms, 1'700'000'005'123) << "the intake's own stamp replaces the message's";
  // The same moments on the monotonic clock, which a step of the wall clock
  // between them would not move.
  ASSERT_TRUE(seen[0].received_at && seen[1].received_at);
  EXPECT_EQ(*seen[1].received_at - *seen[0].received_at, std::chrono::seconds(5));
  // The expected copy takes only the three fields the intake sets; equality then shows that every
  // other field passed through unchanged.
  ChatMessage first = event_of("R:g1", "first");
  first.received_ms = seen[0].received_ms;
  first.received_at = seen[0].received_at;
  first.on_the_way = seen[0].on_the_way;
  EXPECT_EQ(seen[0], first);
}

TEST_F(IntakeTest, PushAfterTheIntakeHasGoneDropsTheEvent) {
  { IntakeReceiver gone = std::move(intake.receiver); }
  push("R:g1", "lost");  // returns normally
  EXPECT_TRUE(intake.queue->sender().is_closed());
}

// The shard worker's group commit against a real store: the events queued
// before the worker runs, the channel then closed, so that the worker takes
// them in one go and ends.
class IntakeBatchTest : public testing::HandlerTest {
 protected:
  // Monitoring is kept under the group's conversation id, while the game config, scores and bets
  // are kept under kRoom. A bet sent in kGroup is checked against kRoom's ledger.
  static constexpr const char* kGroup = "R:g1";
  static constexpr const char* kRoom = "R:g1#dice";

  // A throw fails the test before it runs, whereas an ASSERT here would only return from the
  // constructor.
  IntakeBatchTest() {
    auto created = LotteryClient::create();
    if (!created) throw std::runtime_error(created.error().full());
    lottery = std::move(*created);
  }

  // No clock is given; the context keeps its own default.
  HandlerCtx batch_ctx() const {
    return HandlerCtx{app, state, db, wx, lottery, voids, intake.queue->sender(), seen, replies};
  }

  // The group's dice game on, `players` funded with the given points.
  void open_dice_game(const std::vector<std::pair<std::string, double>>& players) {
    MonitorRoom room;
    room.room_wxid = kGroup;
    room.enabled = true;
    ASSERT_TRUE(store::upsert_room(*db, room));
    GameConfig config;
    config.room_wxid = kRoom;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(*db, config));
    for (const auto& [player, points] : players) {
      ASSERT_TRUE(store::adjust_score(*db, kRoom, player, player, points, "op", "op", "后台"));
    }
  }

  // The static counter gives each message its own server id, so the seen-id store never takes two
  // bets for one repeated delivery; send_time is now, so none is stale.
  ChatMessage bet(const std::string& sender, const std::string& text) {
    static int seq = 0;
    const std::string id = "ib-" + std::to_string(++seq);
    return chat_message_from_text(IncomingText{.conversation_id = kGroup,
                                               .sender = sender,
                                               .sender_name = sender,
                                               .content = text,
                                               .server_id = id,
                                               .local_id = "",
                                               .at_list = {},
                                               .send_time = now_ts()});
  }

  // Runs one shard worker over `events` until it has handled them all.
  void work(std::vector<ChatMessage> events, IntakeStage stage = stage_hook_event) {
    // All events are queued and the sender is dropped before the worker starts, so the worker
    // reads them in one go, finds the channel closed and returns; work() then ends without a stop
    // signal.
    auto [tx, rx] = make_channel<ChatMessage>();
    for (ChatMessage& e : events) ASSERT_TRUE(tx.send(std::move(e)));
    { IntakeSender closed = std::move(tx); }
    IntakeEventHandler handle = [](HandlerCtx c, ChatMessage e) {
      return handle_hook_event(std::move(c), std::move(e));
    };
    run([&]() -> awaitable<void> {
      auto working = intake_shard_worker_task(batch_ctx(), std::move(rx), handle, stage);
      co_await std::move(working);
    });
  }

  // SQLite's commit hook runs before each commit, and a nonzero return turns that commit into a
  // rollback. Callers set it back to null after work(), because the hook's argument is a local of
  // the test.
  void set_commit_hook(int (*hook)(void*), void* arg) {
    ASSERT_TRUE(db->with_lock([&](Locked& l) -> Result<void> {
      sqlite3_commit_hook(l.conn().getHandle(), hook, arg);
      return {};
    }));
  }

  std::shared_ptr<LotteryClient> lottery;
};

TEST_F(IntakeBatchTest, QueuedBetsShareOneCommitAndAreAnsweredAfterIt) {
  open_dice_game({{"u1", 150}, {"u2", 1000}});
  // Reached through the hook's void pointer: it counts commits and notes how many log lines
  // existed at the commit.
  struct Probe {
    testing::RecordingApp* rec;
    int commits = 0;
    std::size_t logs_at_commit = 0;
  } probe{&rec};
  set_commit_hook(
      [](void* p) {
        auto* probe = static_cast<Probe*>(p);
        ++probe->commits;
        probe->logs_at_commit = probe->rec->logs().size();
        return 0;
      },
      &probe);
  // u1 holds 150, so "单100" leaves 50 and "双100" is refused for its balance. "hello" is no bet but
  // is still logged raw, so the batch makes four raw rows, two bets and one commit.
  work({bet("u1", "单100"), bet("u1", "双100"), bet("u2", "单100"), bet("u2", "hello")});
  set_commit_hook(nullptr, nullptr);

  EXPECT_EQ(probe.commits, 1);
  EXPECT_EQ(probe.logs_at_commit, 0u) << "no answer before the commit";
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{
                            {"ok", "第1期下注：u1 单100"},
                            {"warn", "u1 余额不足，下注失败"},
                            {"ok", "第1期下注：u2 单100"},
                        }));
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 50) << "the refusal leaves the bet before it alone";
  EXPECT_EQ(store::player_score(*db, kRoom, "u2").value(), 900);
  EXPECT_EQ(store::current_round_bets(*db, kRoom).value().size(), 2u);
  EXPECT_EQ(store::list_raw_logs(*db, std::nullopt, false, 10).value().size(), 4u);
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// A text longer than any bet is refused by its length before any grammar
// walks it, said once; one at the bound is still read, and the group's
// next bet is taken as usual.
TEST_F(IntakeBatchTest, ATextTooLongForABetIsRefusedByItsLengthAndTheNextBetTaken) {
  open_dice_game({{"u1", 1000}});
  // Padded with spaces up to exactly kLongestCommandBytes, the longest text still read; the bet
  // inside is still taken as 单100.
  std::string at_bound = "单100";
  at_bound.resize(kLongestCommandBytes, ' ');
  const std::string megabyte = "单" + std::string(1024 * 1024, '5');
  work({bet("u1", at_bound), bet("u1", megabyte), bet("u1", "双100")});

  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{
                            {"ok", "第1期下注：u1 单100"},
                            {"warn", "群消息超过 4096 字节，不作下注或指令处理：u1"},
                            {"ok", "第1期下注：u1 双100"},
                        }));
  // The megabyte text takes no bet but is still logged raw, so three rows and two bets.
  EXPECT_EQ(store::current_round_bets(*db, kRoom).value().size(), 2u);
  EXPECT_EQ(store::list_raw_logs(*db, std::nullopt, false, 10).value().size(), 3u) << "the long one is logged";
  EXPECT_TRUE(testing::ledger_holds(*db));
}

TEST_F(IntakeBatchTest, ABatchTellsThePageOfItsChangesOnceAfterItsLogLines) {
  open_dice_game({{"u1", 1000}, {"u2", 1000}});
  std::vector<ChatMessage> bets;
  // Alternating senders, three bets each: u1 ends at 1000 - 3 × 100 = 700.
  for (int i = 0; i < 6; ++i) bets.push_back(bet(i % 2 ? "u2" : "u1", "单100"));
  work(std::move(bets));

  std::vector<std::string> names;
  for (const auto& e : rec.events()) names.push_back(e.name);
  // Six log lines, one per bet, and then the batch's single data:changed.
  EXPECT_EQ(names, (std::vector<std::string>{"bot:log", "bot:log", "bot:log", "bot:log", "bot:log", "bot:log",
                                             "data:changed"}));
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 700) << "every bet was stored";
}

TEST_F(IntakeBatchTest, ACommitThatFailsAnswersNoBetAsTaken) {
  open_dice_game({{"u1", 1000}});
  connect();
  // A hook that returns 1 rolls back every commit, so the whole batch is lost; the failure is
  // logged once and answered to the bet's player only.
  set_commit_hook([](void*) { return 1; }, nullptr);  // every commit refused
  work({bet("u1", "单100"), bet("u1", "hello")});
  set_commit_hook(nullptr, nullptr);
  // One chat request: "hello" takes no bet, so it gets no answer.
  run([&]() -> awaitable<void> { co_await chat.until([&] { return chat.requests().size() == 1; }); });

  // The store's own failure: once for the operator, with the file; the
  // second message's room upkeep went with it.
  const auto logs = rec.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].first, "error");
  EXPECT_TRUE(logs[0].second.starts_with("u1 单100 失败: 数据库 " + db->file().string() + " 出错: ")) << logs[0].second;
  const auto texts = sent_texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "u1 单100 失败：请稍后再试");
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 1000);
  EXPECT_TRUE(store::current_round_bets(*db, kRoom).value().empty());
  EXPECT_TRUE(store::list_raw_logs(*db, std::nullopt, false, 10).value().empty());
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// The disk fills while players bet: each of them reads the plain failure
// line, never the store's words; the operator reads once, with the file,
// what is wrong; nothing of those messages is stored, no point moves.
class IntakeFullDiskTest : public IntakeBatchTest {
 protected:
  IntakeFullDiskTest() {
    // The disk member is constructed before this body runs, so the database opened here already
    // sits on it and replaces the fixture's store.
    auto opened = Database::open(dir / "full.db");  // through the full disk's layer
    if (!opened) throw std::runtime_error(opened.error().full());
    db = std::move(*opened);
  }

  testing::FullDisk disk;
};

TEST_F(IntakeFullDiskTest, PlayersReadThePlainFailureAndTheLogSaysItOnceWithTheFile) {
  const std::vector<std::string> players = {"u1", "u2", "u3", "u4", "u5"};
  std::vector<std::pair<std::string, double>> funded;
  for (const auto& p : players) funded.emplace_back(p, 1000);
  open_dice_game(funded);
  // The admin flag is set under kRoom.
  ASSERT_TRUE(store::set_player_admin(*db, kRoom, "u1", true));
  connect();
  disk.fill(true);
  std::vector<ChatMessage> events;
  for (const auto& p : players) events.push_back(bet(p, "单50"));
  for (int i = 0; i < 20; ++i) events.push_back(bet("u2", "hello"));
  // The bet query is expected to produce no text of its own below, so the six sends are the six
  // refused bets.
  events.push_back(bet("u1", "@u2 xz"));  // handled on its own, outside a batch
  events.push_back(bet("u3", "单50"));
  work(std::move(events));
  // players.size() + 1 requests: the five batched bets and the lone u3 bet after the query.
  run([&]() -> awaitable<void> { co_await chat.until([&] { return chat.requests().size() == players.size() + 1; }); });
  disk.fill(false);

  std::vector<std::string> expected;
  for (const auto& p : players) expected.push_back(p + " 单50 失败：请稍后再试");
  expected.push_back("u3 单50 失败：请稍后再试");
  EXPECT_EQ(sent_texts(), expected);

  std::size_t naming_the_file = 0;
  for (const auto& [level, msg] : rec.logs()) {
    // The store's English wording must reach no log line; only the file-naming line below quotes
    // the disk-full reason.
    EXPECT_EQ(msg.find("失败：database"), std::string::npos) << msg;
    if (msg.find(db->file().string()) == std::string::npos) continue;
    ++naming_the_file;
    EXPECT_EQ(level, "error");
    EXPECT_NE(msg.find("磁盘已满，数据库 " + db->file().string() + " 无法写入: database or disk is full"),
              std::string::npos)
        << msg;
  }
  // However many writes failed, the file is named on one line only, and that line is the whole
  // log.
  EXPECT_EQ(naming_the_file, 1u) << "one line for the whole stretch";
  EXPECT_EQ(rec.logs().size(), 1u);
  for (const auto& p : players) EXPECT_EQ(store::player_score(*db, kRoom, p).value(), 1000) << p;
  EXPECT_TRUE(store::current_round_bets(*db, kRoom).value().empty());
  EXPECT_TRUE(testing::ledger_holds(*db));
}

// The whole intake, dispatcher and workers, on clocks of the test's: our
// wall clock off the chat's from the start or stepped later, a quiet night,
// a message stamped far ahead. Whatever our clock does, the next ordinary
// bet is heard and taken; a backlog the client replays late after a
// reconnect is still dropped as stale.
TEST_F(IntakeBatchTest, NoClockOfOursNorOneOddMessageMakesTheIntakeDeaf) {
  using namespace std::chrono_literals;
  using std::chrono::milliseconds;
  // The chat's clock is derived from our monotonic clock, so a wall step moves our view of time
  // and never the chat's.
  constexpr std::int64_t kChatStart = 1'700'000'000'000;  // the chat's clock when a case starts, ms
  struct Step {
    // after moves both our clocks; wall_step then moves the wall clock alone.
    std::chrono::seconds after;            // on our monotonic clock since the step before
    std::chrono::seconds wall_step;        // our wall clock set by this first
    const char* sender;
    milliseconds sent_ago;                 // the chat's clock at arrival minus the send time
    bool heard;
  };
  struct Case {
    const char* name;
    std::chrono::seconds wall_off;  // our wall clock against the chat's from the start
    std::vector<Step> steps;
  };
  // The expectations are read per step: the 6-minute-fast case drops the first two bets and hears
  // the rest, and in the backlog case three bets sent about 10 minutes before their arrival are
  // dropped and a fresh one after them is heard.
  const std::vector<Case> cases = {
      {"our clock 6 min fast from the start",
       6min,
       {{0s, 0s, "u1", 300ms, false},
        {5s, 0s, "u2", 200ms, false},
        {7s, 0s, "u3", 400ms, true},
        {3s, 0s, "u1", 300ms, true}}},
      {"a step of +10 min, then 61 quiet minutes",
       0s,
       {{0s, 0s, "u1", 300ms, true}, {20s, 10min, "u2", 300ms, true}, {61min, 0s, "u3", 500ms, true}}},
      {"a step of -10 min", 0s, {{0s, 0s, "u1", 300ms, true}, {20s, -10min, "u2", 300ms, true}}},
      {"one message stamped a day ahead, then ordinary ones",
       0s,
       {{0s, 0s, "u1", 300ms, true},
        {5s, 0s, "u2", -24h, true},
        {3s, 0s, "u3", 400ms, true},
        {30min, 0s, "u1", 300ms, true},
        {29min, 0s, "u2", 300ms, true}}},
      {"a backlog replayed 10 minutes late after a reconnect",
       0s,
       {{0s, 0s, "u1", 300ms, true},
        {10min, 0s, "u2", 599s, false},
        {0s, 0s, "u3", 598s, false},
        {0s, 0s, "u1", 597s, false},
        {1s, 0s, "u2", 300ms, true}}},
  };
  open_dice_game({{"u1", 1000}, {"u2", 1000}, {"u3", 1000}});
  IntakeEventHandler handle = [](HandlerCtx c, ChatMessage e) { return handle_hook_event(std::move(c), std::move(e)); };
  int seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wall clock starts wall_off away from the chat's start; mono_start anchors chat_now.
    auto time = std::make_shared<ManualTime>(std::chrono::system_clock::time_point(milliseconds(kChatStart)) +
                                             c.wall_off);
    const auto mono_start = time->steady_now();
    IntakeChannel channel = make_intake_channel();
    // Each case gets its own SeenDeliveries on its own clock, so a skew learned in one case never
    // carries into the next; its own channel too.
    HandlerCtx hearing{app,   state, db, wx, lottery, voids, channel.queue->sender(), std::make_shared<SeenDeliveries>(time),
                       replies};
    auto stop = make_stop_signal();
    start_intake_workers(hearing, std::move(channel.receiver), handle, stage_hook_event, stop.second);
    for (const Step& step : c.steps) {
      time->advance(step.after);
      time->step_wall(step.wall_step);
      const std::int64_t chat_now =
          kChatStart + std::chrono::duration_cast<milliseconds>(time->steady_now() - mono_start).count();
      // seq runs across cases, so no id repeats and no bet is taken as a repeated delivery.
      const std::string id = "clock-" + std::to_string(++seq);
      push_event(hearing, chat_message_from_text(IncomingText{.conversation_id = kGroup,
                                                              .sender = step.sender,
                                                              .sender_name = step.sender,
                                                              .content = "单100",
                                                              .server_id = id,
                                                              .local_id = "",
                                                              .at_list = {},
                                                              .send_time = chat_now - step.sent_ago.count()}));
      // Each step makes exactly one log line, ok when the bet is taken and warn when it is dropped
      // as stale, so waiting for the count to grow and reading the last line ties each line to its
      // step.
      const std::size_t before = rec.logs().size();
      run([&]() -> awaitable<void> { co_await rec.until([&] { return rec.logs().size() > before; }); });
      const auto [level, line] = rec.logs().back();
      SCOPED_TRACE(id);
      if (step.heard) {
        EXPECT_EQ(level, "ok") << line;
        EXPECT_NE(line.find(std::string(step.sender) + " 单100"), std::string::npos) << line;
      } else {
        EXPECT_EQ(level, "warn") << line;
        EXPECT_TRUE(line.starts_with("丢弃过期消息")) << line;
      }
    }
    // The case's workers are stopped and io is drained before the next case builds a fresh intake.
    stop.first.fire();
    io.restart();
    io.poll();
  }
  // Checked once, over every bet the cases took.
  EXPECT_TRUE(testing::ledger_holds(*db));
}

TEST_F(IntakeBatchTest, AnEventLeftToTheHandlerEndsTheBatchInItsPlace) {
  std::vector<std::string> trace;
  // A stage that returns nullopt leaves the event to the handler; a throw is logged and the event
  // skipped. Otherwise it returns the finish that runs after the batch's commit, with its result.
  IntakeStage stage = [&](const HandlerCtx&, const ChatMessage& e) -> std::optional<IntakeFinish> {
    const std::string tag = e.raw_content;
    if (tag.starts_with("alone")) return std::nullopt;
    if (tag.starts_with("throw")) throw std::runtime_error("boom " + tag);
    trace.push_back("stage " + tag);
    // The finish records whether the commit failed; no " failed" below means every commit held.
    return IntakeFinish([&trace, tag](HandlerCtx, Result<void> commit) -> awaitable<void> {
      trace.push_back("finish " + tag + (commit ? "" : " failed"));
      co_return;
    });
  };
  auto [tx, rx] = make_channel<ChatMessage>();
  for (const char* tag : {"a", "throw1", "b", "alone", "c"}) ASSERT_TRUE(tx.send(event_of(kGroup, tag)));
  { IntakeSender closed = std::move(tx); }
  IntakeEventHandler handle = [&](HandlerCtx, ChatMessage e) -> awaitable<void> {
    trace.push_back("handle " + e.raw_content);
    co_return;
  };
  run([&]() -> awaitable<void> {
    auto working = intake_shard_worker_task(batch_ctx(), std::move(rx), handle, stage);
    co_await std::move(working);
  });
  // "alone" ends the batch of a and b: their commit and finishes run before the handler gets
  // "alone". c then opens a new batch, which the closed channel ends.
  EXPECT_EQ(trace, (std::vector<std::string>{"stage a", "stage b", "finish a", "finish b", "handle alone",
                                             "stage c", "finish c"}));
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"error", "处理消息异常：boom throw1"}}));
}

}  // namespace
}  // namespace zelk
