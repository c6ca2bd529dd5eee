/*
 * Implements the status record's transitions. Each one locks the mutex, changes status_, and
 * returns a copy made under that same hold, so the copy matches what the call left.
 */
#include "state/app_state.h"

#include <string>

namespace zelk {

namespace {

// An empty value keeps the stored text: a later login that gives no nickname keeps the earlier
// one.
void replace_unless_empty(std::string& field, std::string_view value) {
  if (!value.empty()) field.assign(value);
}

}  // namespace

BotStatus AppState::snapshot() const {
  std::lock_guard hold(mu_);
  return status_;
}

BotStatus AppState::set_logged_in(std::string_view user_id, std::string_view nickname, std::string_view avatar) {
  std::lock_guard hold(mu_);
  status_.connected = true;
  status_.state = BotPhase::kLoggedIn;
  replace_unless_empty(status_.logged_in_wxid, user_id);
  replace_unless_empty(status_.nickname, nickname);
  replace_unless_empty(status_.head_url, avatar);
  return status_;
}

BotStatus AppState::set_logged_in_account(std::string_view user_id, std::string_view nickname) {
  std::lock_guard hold(mu_);
  status_.connected = true;
  status_.state = BotPhase::kLoggedIn;
  replace_unless_empty(status_.logged_in_wxid, user_id);
  replace_unless_empty(status_.nickname, nickname);
  return status_;
}

BotStatus AppState::set_listening() {
  std::lock_guard hold(mu_);
  status_.api_port = 0;
  status_.injected_pid = 0;
  status_.connected = false;
  status_.state = BotPhase::kListening;
  return status_;
}

BotStatus AppState::set_disconnected() {
  std::lock_guard hold(mu_);
  status_.connected = false;
  // Only logged_in steps back to listening; an idle or injected phase stays as it is, with
  // connected now false.
  if (status_.state == BotPhase::kLoggedIn) status_.state = BotPhase::kListening;
  return status_;
}

BotStatus AppState::reset() {
  std::lock_guard hold(mu_);
  // Everything goes back to its default, including the account fields and sends_unanswered_since.
  status_ = BotStatus{};
  return status_;
}

std::optional<BotStatus> AppState::set_sends_unanswered_since(std::int64_t since) {
  std::lock_guard hold(mu_);
  // An unchanged value returns nullopt, so the caller sends "bot:state" only on a change: 0
  // followed by 0 returns nothing the second time.
  if (status_.sends_unanswered_since == since) return std::nullopt;
  status_.sends_unanswered_since = since;
  return status_;
}

}  // namespace zelk
