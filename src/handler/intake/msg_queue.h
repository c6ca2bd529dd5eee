#pragma once

#include <memory>

#include "handler/chat_message.h"
#include "runtime/channel.h"

namespace zelk {

// The intake channel carries the chat messages as their source made them;
// the intake sets when it took each in (ChatMessage::received_ms).
using IntakeSender = Sender<ChatMessage>;
using IntakeReceiver = Receiver<ChatMessage>;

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

// Queues `message` without waiting. Once the intake has gone (the channel is
// closed) the message is dropped without a report: nobody is left to handle it.
void push_event(const IntakeSender& queue, ChatMessage message);

}  // namespace zelk
