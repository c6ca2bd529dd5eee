/*
 * Holds an outage flag and two listener lists under one mutex; each signal copies its listeners
 * under the lock and calls them only after the lock is released.
 */
#include "handler/sends/send_signals.h"

#include <utility>

namespace zelk {

void SendSignals::on_given_up(GivenUp listener) {
  std::lock_guard hold(mu_);
  given_up_.push_back(std::move(listener));
}

void SendSignals::on_answers_again(AnswersAgain listener) {
  std::lock_guard hold(mu_);
  answers_again_.push_back(std::move(listener));
}

void SendSignals::send_unanswered() {
  std::lock_guard hold(mu_);
  outage_ = true;
}

void SendSignals::client_answered() {
  std::vector<AnswersAgain> listeners;
  {
    std::lock_guard hold(mu_);
    // Only the first answer after an unanswered send finds the flag set, so listeners hear one
    // call per outage; later answers return here.
    if (!std::exchange(outage_, false)) return;
    listeners = answers_again_;
  }
  for (const AnswersAgain& listener : listeners) listener();
}

void SendSignals::given_up(const std::string& target, const SendTag& tag) {
  std::vector<GivenUp> listeners;
  {
    std::lock_guard hold(mu_);
    listeners = given_up_;
  }
  for (const GivenUp& listener : listeners) listener(target, tag);
}

}  // namespace zelk
