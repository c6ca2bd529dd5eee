#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "handler/sends/send_moment.h"

namespace zelk {

// What the groups' sends tell the rest of the program, so that whoever tells
// what is left to tell can queue it: a lasting text was given up (it stays
// untold), and the chat client answers again after it left a send
// unanswered. The send retry feeds it; one instance, owned by the group send
// queue (GroupSendQueue::signals) for the life of the process. Since when
// sends go unanswered is not kept here: WxApiClient::send_health judges it
// from every send.
//
// Thread-safe: one mutex guards the outage flag and the listeners; a
// listener is called on the thread that noticed, with no lock held, and must
// return at once (queue a job, set a flag): it may run on any runtime
// thread, while the send that noticed waits for it.
class SendSignals {
 public:
  // A lasting text of `tag` to the group `target` was given up: the client
  // left it unanswered again after its one repeat, refused it every time, or
  // it cannot be sent. Whatever marks it as told was not written.
  using GivenUp = std::function<void(const std::string& target, const SendTag& tag)>;
  // The client answered a send or a request again after it had left a send
  // unanswered: once per outage, as it ends.
  using AnswersAgain = std::function<void()>;

  SendSignals() = default;
  SendSignals(const SendSignals&) = delete;
  SendSignals& operator=(const SendSignals&) = delete;

  // Listeners, each called for every signal from now on; added at start-up
  // and kept for the life of the instance.
  void on_given_up(GivenUp listener);
  void on_answers_again(AnswersAgain listener);

  // Told by the sends. A send no whole answer came for: an outage begins,
  // unless one is on.
  void send_unanswered();
  // The client answered: an outage on ends, and is told (AnswersAgain).
  void client_answered();
  // A lasting text was given up: told (GivenUp).
  void given_up(const std::string& target, const SendTag& tag);

 private:
  mutable std::mutex mu_;
  bool outage_ = false;                      // guarded by mu_
  std::vector<GivenUp> given_up_;            // guarded by mu_
  std::vector<AnswersAgain> answers_again_;  // guarded by mu_
};

}  // namespace zelk
