#include "handler/intake/msg_queue.h"

namespace zelk {

IntakeChannel make_intake_channel() {
  auto [sender, receiver] = make_channel<ChatMessage>();
  return IntakeChannel{std::make_shared<MsgQueue>(std::move(sender)), std::move(receiver)};
}

void push_event(const IntakeSender& queue, ChatMessage message) {
  (void)queue.send(std::move(message));  // closed: the message is dropped on purpose (see header)
}

}  // namespace zelk
