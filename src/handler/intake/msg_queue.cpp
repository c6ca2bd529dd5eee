#include "handler/intake/msg_queue.h"

namespace zelk {

IntakeChannel make_intake_channel() {
  auto [sender, receiver] = make_channel<nlohmann::json>();
  return IntakeChannel{std::make_shared<MsgQueue>(std::move(sender)), std::move(receiver)};
}

void push_event(const IntakeSender& queue, nlohmann::json event) {
  (void)queue.send(std::move(event));  // closed: the event is dropped on purpose (see header)
}

}  // namespace zelk
