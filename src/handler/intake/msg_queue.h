#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "runtime/channel.h"

namespace zelk {

// The intake channel carries intake events: {"type": 11041, "data": {...}};
// the intake adds when it took each in (kIntakeArrivalKey, intake.h).
using IntakeSender = Sender<nlohmann::json>;
using IntakeReceiver = Receiver<nlohmann::json>;

// The shared state that holds the sending end of the intake channel for the
// life of the process; everyone who pushes takes a copy of it.
class MsgQueue {
 public:
  explicit MsgQueue(IntakeSender sender) : sender_(std::move(sender)) {}

  const IntakeSender& sender() const { return sender_; }

 private:
  const IntakeSender sender_;
};

struct IntakeChannel {
  std::shared_ptr<MsgQueue> queue;
  IntakeReceiver receiver;  // handed to the intake workers, once
};

IntakeChannel make_intake_channel();

// Queues `event` without waiting. Once the intake has gone (the channel is
// closed) the event is dropped without a report: nobody is left to handle it.
void push_event(const IntakeSender& queue, nlohmann::json event);

}  // namespace zelk
