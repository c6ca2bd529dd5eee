#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "state/bot_status.h"

namespace zelk {

// The connection status: one BotStatus behind one mutex, a shared state for
// the life of the process. Every operation holds the mutex only to change or
// copy the record, never across a request or a wait, and returns the copy
// taken under the same hold, so the copy is exactly the state it left. The
// caller sends "bot:state" with that copy after the lock is gone.
//
// The record never contradicts itself: `connected` is true exactly when the
// phase is "logged_in", after every operation.
class AppState {
 public:
  AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  BotStatus snapshot() const;

  // The client program confirmed the bot account (texts already trimmed):
  // connected, "logged_in"; each non-empty argument replaces its field
  // (user id, nickname, avatar), an empty one keeps what was stored.
  BotStatus set_logged_in(std::string_view user_id, std::string_view nickname, std::string_view avatar);
  // As set_logged_in, leaving the avatar alone.
  BotStatus set_logged_in_account(std::string_view user_id, std::string_view nickname);

  // The connect command has started a listener: "listening", not connected,
  // the port and process id zeroed; the account fields stay.
  BotStatus set_listening();
  // The link was lost (the stream ended, the client logged out or was
  // killed): not connected, and a phase that said "logged_in" goes back to
  // "listening", since the listener is still there and tries again; the
  // account fields stay, so the page still names the account it waits for.
  // Another phase is left as it is.
  BotStatus set_disconnected();

  // Back to a new record (stopped by the operator).
  BotStatus reset();

  // What the bot's sends show of the chat client (SendHealth): the copy
  // when `since` changed the record, for "bot:state"; none when it did not.
  std::optional<BotStatus> set_sends_unanswered_since(std::int64_t since);

 private:
  mutable std::mutex mu_;
  BotStatus status_;  // guarded by mu_
};

}  // namespace zelk
