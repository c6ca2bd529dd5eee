#include "handler/intake/hook_event.h"

#include <memory>

#include "handler/chat_actions.h"
#include "handler/intake/message_handler.h"

namespace zelk {

boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, nlohmann::json event) {
  nlohmann::json data = nlohmann::json::object();
  const std::int64_t arrived_ms = intake_arrival_ms(event);
  if (event.is_object()) {
    if (auto it = event.find("data"); it != event.end()) data = std::move(*it);
  }
  event = nullptr;  // the data and the arrival are all that is needed from here on
  co_await handle_chat_message(std::move(ctx), std::move(data), arrived_ms);
}

namespace {

boost::asio::awaitable<void> finish_pending(HandlerCtx ctx, std::shared_ptr<const PendingActions> pending,
                                            Result<void> commit) {
  auto performing = perform_actions(std::move(ctx), pending->after(commit));
  co_await std::move(performing);
}

}  // namespace

std::optional<IntakeFinish> stage_hook_event(const HandlerCtx& ctx, const nlohmann::json& event) {
  static const nlohmann::json kNoData = nlohmann::json::object();
  const nlohmann::json* data = &kNoData;
  if (event.is_object()) {
    if (auto it = event.find("data"); it != event.end()) data = &*it;
  }
  std::optional<PendingActions> pending = stage_chat_message(ctx, *data, intake_arrival_ms(event));
  if (!pending) return std::nullopt;
  auto shared = std::make_shared<const PendingActions>(std::move(*pending));
  return IntakeFinish([shared](HandlerCtx c, Result<void> commit) {
    return finish_pending(std::move(c), shared, std::move(commit));
  });
}

void start_chat_intake(const HandlerCtx& ctx, IntakeReceiver receiver) {
  start_intake_workers(
      ctx, std::move(receiver),
      [](HandlerCtx c, nlohmann::json event) { return handle_hook_event(std::move(c), std::move(event)); },
      [](const HandlerCtx& c, const nlohmann::json& event) { return stage_hook_event(c, event); }, std::nullopt);
}

}  // namespace zelk
