#include "handler/sends/send_signals.h"

#include <utility>

#include "runtime/sleeper.h"

namespace zelk {

SendSignals::SendSignals(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<RealTime>()) {}

SendSignals::~SendSignals() = default;

void SendSignals::on_given_up(GivenUp listener) {
  std::lock_guard hold(mu_);
  given_up_.push_back(std::move(listener));
}

void SendSignals::on_answers_again(AnswersAgain listener) {
  std::lock_guard hold(mu_);
  answers_again_.push_back(std::move(listener));
}

std::optional<std::chrono::system_clock::time_point> SendSignals::unanswered_since() const {
  std::lock_guard hold(mu_);
  return unanswered_since_;
}

void SendSignals::send_unanswered() {
  const auto now = clock_->now();
  std::lock_guard hold(mu_);
  if (!unanswered_since_) unanswered_since_ = now;
}

void SendSignals::client_answered() {
  std::vector<AnswersAgain> listeners;
  {
    std::lock_guard hold(mu_);
    if (!unanswered_since_) return;
    unanswered_since_.reset();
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
