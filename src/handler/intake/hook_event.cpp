/*
 * Ties the chat intake to the chat message handler. start_chat_intake starts the shard workers
 * with handle_hook_event for whole handling and stage_hook_event for staging inside a shared
 * transaction. The finish that staging returns, once given the transaction's result, carries out
 * the answers that were staged.
 */
#include "handler/intake/hook_event.h"

#include <memory>

#include "handler/chat_actions.h"
#include "handler/intake/message_handler.h"

namespace zelk {

boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, ChatMessage message) {
  co_await handle_chat_message(std::move(ctx), std::move(message));
}

namespace {

boost::asio::awaitable<void> finish_pending(HandlerCtx ctx, std::shared_ptr<const PendingActions> pending,
                                            Result<void> commit) {
  // after(commit) picks the answers for the transaction's outcome, so a message whose transaction
  // did not commit gets its failure answer.
  auto performing = perform_actions(std::move(ctx), pending->after(commit));
  co_await std::move(performing);
}

}  // namespace

std::optional<IntakeFinish> stage_hook_event(const HandlerCtx& ctx, const ChatMessage& message) {
  std::optional<PendingActions> pending = stage_chat_message(ctx, message);
  // No stage: the shard worker leaves this message out of the batch and handles it afterwards with
  // handle_hook_event.
  if (!pending) return std::nullopt;
  // Shared so the finish closure copies a pointer rather than the pending actions themselves.
  auto shared = std::make_shared<const PendingActions>(std::move(*pending));
  return IntakeFinish([shared](HandlerCtx c, Result<void> commit) {
    return finish_pending(std::move(c), shared, std::move(commit));
  });
}

void start_chat_intake(const HandlerCtx& ctx, IntakeReceiver receiver) {
  start_intake_workers(
      ctx, std::move(receiver),
      [](HandlerCtx c, ChatMessage message) { return handle_hook_event(std::move(c), std::move(message)); },
      [](const HandlerCtx& c, const ChatMessage& message) { return stage_hook_event(c, message); }, std::nullopt);
}

}  // namespace zelk
