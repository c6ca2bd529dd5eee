#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handler/sends/send_moment.h"

namespace zelk {

class Clock;

// What the groups' sends tell the rest of the program about the chat
// client's answers, kept in this one place: since when its sends go
// unanswered, that a lasting text was given up (it stays untold: whoever
// tells what is left to tell queues it again), and that the client answers
// again after an outage. The send retry feeds it; one instance, owned by the
// group send queue (GroupSendQueue::signals) for the life of the process.
//
// Thread-safe: one mutex guards the outage and the listeners; a listener is
// called on the thread that noticed, with no lock held, and must return at
// once (queue a job, set a flag): it may run on any runtime thread, and
// while a send waits for it.
class SendSignals {
 public:
  // A lasting text of `tag` to the group `target` was given up: the client
  // left it unanswered again after its one repeat, refused it every time, or
  // it cannot be sent. Whatever marks it as told was not written.
  using GivenUp = std::function<void(const std::string& target, const SendTag& tag)>;
  // The client answered a send or a request again after it had left a send
  // unanswered: once per outage, as it ends.
  using AnswersAgain = std::function<void()>;

  // `clock` names the moment an outage began (null: real time).
  explicit SendSignals(std::shared_ptr<Clock> clock = nullptr);
  ~SendSignals();
  SendSignals(const SendSignals&) = delete;
  SendSignals& operator=(const SendSignals&) = delete;

  // Listeners, each called for every signal from now on; added at start-up
  // and kept for the life of the instance.
  void on_given_up(GivenUp listener);
  void on_answers_again(AnswersAgain listener);

  // The wall time of the first send left unanswered since the client last
  // answered; none while it answers.
  std::optional<std::chrono::system_clock::time_point> unanswered_since() const;

  // Told by the sends. A send no whole answer came for: an outage begins,
  // unless one is on.
  void send_unanswered();
  // The client answered: an outage on ends, and is told (AnswersAgain).
  void client_answered();
  // A lasting text was given up: told (GivenUp).
  void given_up(const std::string& target, const SendTag& tag);

 private:
  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  std::optional<std::chrono::system_clock::time_point> unanswered_since_;  // guarded by mu_
  std::vector<GivenUp> given_up_;                                          // guarded by mu_
  std::vector<AnswersAgain> answers_again_;                                // guarded by mu_
};

}  // namespace zelk
