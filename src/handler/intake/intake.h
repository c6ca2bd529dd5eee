#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "handler/chat_message.h"
#include "handler/handler_ctx.h"
#include "handler/intake/msg_queue.h"
#include "runtime/stop_signal.h"
#include "util/error.h"

namespace zelk {

// The intake: one dispatcher drains the intake channel and routes each message
// by its conversation to one of kIntakeShards shard workers, so the messages of
// one conversation are handled strictly one after another, in arrival order,
// while up to kIntakeShards conversations are handled at once. No queue is
// bounded: a backlog waits in memory.

inline constexpr std::size_t kIntakeShards = 8;

// Handles one message to its end (handle_hook_event in the running
// program; tests put their own in). Takes both by value: each call owns
// its copies.
using IntakeEventHandler = std::function<boost::asio::awaitable<void>(HandlerCtx ctx, ChatMessage message)>;

// Group commit: a shard worker stores the events waiting in its queue inside
// one transaction of the store (Database::batch), up to kIntakeBatchEvents
// at a time, and only then, in their order, carries out what each of them
// says, so an answer never tells of a write that was not committed. It never
// waits for more events to come: a batch is what is queued already, so an
// event arriving at an idle worker is stored and answered alone. The
// finishes of a batch run with HandlerCtx::changes set, and the page hears
// one "data:changed" for the whole batch, after its last finish. The batch
// holds the store's mutex on the worker's runtime thread from its first
// stage to its commit; other threads' store calls wait for it meanwhile.
inline constexpr std::size_t kIntakeBatchEvents = 32;

// What is left of an event once the transaction holding its writes has ended:
// `commit` is that transaction's outcome.
using IntakeFinish = std::function<boost::asio::awaitable<void>(HandlerCtx ctx, Result<void> commit)>;

// The store stage of an event, run inside the shard's transaction: it must
// not wait, and answers its finish. An event whose handling must wait or
// commit on its own gets nothing, untouched; the worker then commits what it
// has, finishes it, and gives the event to the IntakeEventHandler.
using IntakeStage = std::function<std::optional<IntakeFinish>(const HandlerCtx& ctx, const ChatMessage& message)>;

// Starts the kIntakeShards shard workers, then the dispatcher, on the
// application's runtime, and returns at once, with the receiving end of the
// intake channel, the handler of each event and, for a teardown, a stop
// signal: once it fires the dispatcher ends, and each worker after the events
// queued for it. Without one the tasks run for the life of the process,
// since every context holds a sending end of the intake channel. The running
// program starts it once, through start_chat_intake (hook_event.h).
void start_intake_workers(const HandlerCtx& ctx, IntakeReceiver receiver, IntakeEventHandler handle,
                          std::optional<StopToken> stop);
// The same with group commit: each worker offers its events to `stage` first.
void start_intake_workers(const HandlerCtx& ctx, IntakeReceiver receiver, IntakeEventHandler handle,
                          IntakeStage stage, std::optional<StopToken> stop);

// Routes every event of `receiver` into `shards` (one sending end per shard,
// indexed by shard number) until the intake channel ends. Each event is
// stamped first with the moment it reached the program, on the context's
// clock when it has one (ChatMessage::received_ms, and received_at on the
// monotonic clock), replacing whatever it held there: the handlers judge a
// message by when it reached the program, not by when its turn came. An event of a shard
// whose worker has gone is handled right here, to its end, before the next
// event is read. Anything escaping the handling of one event is logged at
// level "error" and the loop goes on. Ends early when `stop` fires.
boost::asio::awaitable<void> intake_dispatcher_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                    std::vector<IntakeSender> shards, IntakeEventHandler handle,
                                                    std::optional<StopToken> stop);

// Handles the events of one shard, one at a time, until its channel ends.
// Anything escaping the handling of one event is logged at level "error" and
// the worker goes on with the next.
boost::asio::awaitable<void> intake_shard_worker_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                      IntakeEventHandler handle);
// The same with group commit through `stage` (see IntakeStage). Anything
// escaping the stage of one event is logged at level "error" once the batch
// is committed; the batch goes on without that event.
boost::asio::awaitable<void> intake_shard_worker_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                      IntakeEventHandler handle, IntakeStage stage);

// The conversation of a message: its conversation_id, trimmed, without one
// leading "R:" or "S:" (case-sensitive; what follows is not trimmed again),
// so a group and a user with the same bare id share a key.
std::string intake_routing_key(const ChatMessage& message);

// SipHash-1-3 with both keys 0 over the key's bytes followed by one 0xFF
// byte: the same key gives the same shard on every run and machine.
std::uint64_t hash_routing_key(std::string_view key);

// The shard of a message: the low three bits of its key's hash.
std::size_t intake_shard(const ChatMessage& message);

}  // namespace zelk
