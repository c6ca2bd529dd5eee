#include "handler/hook_event.h"

#include "handler/message_handler.h"

namespace zelk {

boost::asio::awaitable<void> handle_hook_event(HandlerCtx ctx, nlohmann::json event) {
  nlohmann::json data = nlohmann::json::object();
  if (event.is_object()) {
    if (auto it = event.find("data"); it != event.end()) data = std::move(*it);
  }
  event = nullptr;  // the data is all that is needed from here on
  co_await handle_chat_message(std::move(ctx), std::move(data));
}

}  // namespace zelk
