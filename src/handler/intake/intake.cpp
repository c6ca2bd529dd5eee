#include "handler/intake/intake.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "db/database.h"
#include "handler/intake/group_message.h"
#include "handler/intake/seen_deliveries.h"
#include "handler/bot_log.h"
#include "handler/intake/page_change_batch.h"
#include "runtime/sleeper.h"
#include "util/siphash.h"
#include "util/text.h"

namespace zelk {
namespace {

static_assert((kIntakeShards & (kIntakeShards - 1)) == 0, "the shard is taken from the low bits of the hash");

// Runs one event to its end; nothing escapes. An event whose handling fails
// must not end the worker that holds the conversation.
// `handle` is the caller's, which awaits this to its end.
boost::asio::awaitable<void> handle_guarded(const IntakeEventHandler& handle, HandlerCtx ctx, ChatMessage message) {
  std::optional<std::string> failure;
  try {
    co_await handle(ctx, std::move(message));
  } catch (...) {
    failure = current_exception_text();
  }
  if (failure) emit_bot_log(ctx.app, "error", fmt::format("处理消息异常：{}", *failure));
}

// Runs one event's finish to its end; nothing escapes.
boost::asio::awaitable<void> finish_guarded(const IntakeFinish& finish, HandlerCtx ctx, Result<void> commit) {
  std::optional<std::string> failure;
  try {
    co_await finish(ctx, std::move(commit));
  } catch (...) {
    failure = current_exception_text();
  }
  if (failure) emit_bot_log(ctx.app, "error", fmt::format("处理消息异常：{}", *failure));
}

boost::asio::awaitable<void> report_stage_failure(HandlerCtx ctx, std::string what) {
  emit_bot_log(ctx.app, "error", fmt::format("处理消息异常：{}", what));
  co_return;
}

// A stage that threw: its line goes out with the batch's answers.
IntakeFinish stage_failure(std::string what) {
  return [what = std::move(what)](HandlerCtx ctx, Result<void>) { return report_stage_failure(std::move(ctx), what); };
}

// The stage of one event; what escapes it becomes a finish that reports it.
std::optional<IntakeFinish> stage_guarded(const IntakeStage& stage, const HandlerCtx& ctx,
                                          const ChatMessage& message) {
  try {
    return stage(ctx, message);
  } catch (...) {
    return stage_failure(current_exception_text());
  }
}

}  // namespace

std::uint64_t hash_routing_key(std::string_view key) {
  std::string bytes(key);
  bytes.push_back('\xff');
  return siphash(0, 0, bytes, 1, 3);
}

namespace {

// `text` trimmed, then without one leading "R:" or "S:" (case-sensitive);
// what follows is not trimmed again.
std::string strip_conversation_prefix(std::string_view text) {
  std::string_view t = trim(text);
  if (t.starts_with("R:") || t.starts_with("S:")) t.remove_prefix(2);
  return std::string(t);
}

// The intake's clock now, in milliseconds since the Unix epoch: the
// context's clock when it has one, else the system's.
std::int64_t intake_now_ms(const HandlerCtx& ctx) {
  const auto now = ctx.clock ? ctx.clock->now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// The same moment on the intake's monotonic clock (ChatMessage::received_at).
std::chrono::steady_clock::time_point intake_steady_now(const HandlerCtx& ctx) {
  return ctx.clock ? ctx.clock->steady_now() : std::chrono::steady_clock::now();
}

}  // namespace

std::string intake_routing_key(const ChatMessage& message) {
  return strip_conversation_prefix(message.conversation_id);
}

std::size_t intake_shard(const ChatMessage& message) {
  return static_cast<std::size_t>(hash_routing_key(intake_routing_key(message)) & (kIntakeShards - 1));
}

boost::asio::awaitable<void> intake_shard_worker_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                      IntakeEventHandler handle) {
  for (;;) {
    std::optional<ChatMessage> message = co_await receiver.recv();
    if (!message) co_return;
    co_await handle_guarded(handle, ctx, std::move(*message));
  }
}

boost::asio::awaitable<void> intake_shard_worker_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                      IntakeEventHandler handle, IntakeStage stage) {
  std::optional<ChatMessage> next;  // taken from the queue, not yet handled
  for (;;) {
    if (!next) next = co_await receiver.recv();
    if (!next) co_return;
    std::vector<IntakeFinish> finishes;
    std::optional<ChatMessage> unstaged;  // for `handle`, after the batch
    bool began = false;
    Result<void> commit = ctx.db->batch([&] {
      began = true;
      while (next) {
        std::optional<IntakeFinish> finish = stage_guarded(stage, ctx, *next);
        if (!finish) {
          unstaged = std::move(next);
          next.reset();
          return;
        }
        finishes.push_back(std::move(*finish));
        next.reset();
        if (finishes.size() == kIntakeBatchEvents) return;
        next = receiver.try_recv();
      }
    });
    if (!began) {
      // No transaction to share: the event is handled on its own.
      unstaged = std::move(next);
      next.reset();
    }
    if (!finishes.empty()) {
      HandlerCtx batch_ctx = ctx;
      batch_ctx.changes = std::make_shared<PageChangeBatch>();
      for (const IntakeFinish& finish : finishes) co_await finish_guarded(finish, batch_ctx, commit);
      batch_ctx.changes->send(ctx.app);
    }
    if (unstaged) co_await handle_guarded(handle, ctx, std::move(*unstaged));
  }
}

boost::asio::awaitable<void> intake_dispatcher_task(HandlerCtx ctx, IntakeReceiver receiver,
                                                    std::vector<IntakeSender> shards, IntakeEventHandler handle,
                                                    std::optional<StopToken> stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    std::optional<ChatMessage> message;
    if (stop) {
      auto next = co_await (receiver.recv() || stop->wait());
      if (next.index() == 1) co_return;
      message = std::move(std::get<0>(next));
    } else {
      message = co_await receiver.recv();
    }
    if (!message) co_return;
    // Stamped before anything can hold it up, a shard served here included.
    message->received_ms = intake_now_ms(ctx);
    message->received_at = intake_steady_now(ctx);
    // The chat's clock runs on real time, so its skew is measured on the
    // clocks of the deliveries (the real ones in the program) whatever
    // clock the intake judges rounds by; in arrival order, by the one
    // dispatcher.
    if (ctx.seen) {
      message->on_the_way = ctx.seen->on_the_way_now(message->send_time_ms, message->sender, message->server_id,
                                                     message->local_id, kStaleMessageAge);
    }
    const IntakeSender& shard = shards.at(intake_shard(*message));
    // Asked first because a refused send drops the message: a shard whose
    // worker has gone is served here, in order, holding up the intake.
    if (shard.is_closed()) {
      co_await handle_guarded(handle, ctx, std::move(*message));
      continue;
    }
    (void)shard.send(std::move(*message));  // a worker gone just now loses it with its queue
  }
}

void start_intake_workers(const HandlerCtx& ctx, IntakeReceiver receiver, IntakeEventHandler handle,
                          std::optional<StopToken> stop) {
  start_intake_workers(ctx, std::move(receiver), std::move(handle), IntakeStage(), std::move(stop));
}

void start_intake_workers(const HandlerCtx& ctx, IntakeReceiver receiver, IntakeEventHandler handle,
                          IntakeStage stage, std::optional<StopToken> stop) {
  std::vector<IntakeSender> shards;
  shards.reserve(kIntakeShards);
  for (std::size_t n = 0; n < kIntakeShards; ++n) {
    auto [sender, shard_receiver] = make_channel<ChatMessage>();
    // std::function wants a copyable body; the receiver is handed over once.
    auto rx = std::make_shared<IntakeReceiver>(std::move(shard_receiver));
    ctx.app.spawn(fmt::format("intake_shard_{}", n), [ctx, rx, handle, stage]() {
      if (!stage) return intake_shard_worker_task(ctx, std::move(*rx), handle);
      return intake_shard_worker_task(ctx, std::move(*rx), handle, stage);
    });
    shards.push_back(std::move(sender));
  }
  auto rx = std::make_shared<IntakeReceiver>(std::move(receiver));
  auto senders = std::make_shared<std::vector<IntakeSender>>(std::move(shards));
  ctx.app.spawn("intake_dispatcher", [ctx, rx, senders, handle, stop]() {
    return intake_dispatcher_task(ctx, std::move(*rx), std::move(*senders), handle, stop);
  });
}

}  // namespace zelk
