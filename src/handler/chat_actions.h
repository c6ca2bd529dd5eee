#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>
#include <vector>

#include "handler/handler_ctx.h"
#include "handler/sends/send_moment.h"
#include "util/error.h"

namespace zelk {

// What a chat command decided to say, in the order it must happen. The
// commands work out their actions against the store alone, so their every
// text is tested without a chat client; perform_actions then carries them out
// through the send paths.
struct ChatAction {
  enum class Kind {
    kMentionReply,  // spawn_group_send(target, mention, text): background, not awaited
    kRoomText,      // send_room_text(target, text): the guarded send, in the background
    kDirectText,    // WxApiClient::send_text(target, text) when connected, in the background, outcome ignored
    kLog,           // emit_bot_log(level = `mention`, text)
    kDataChanged,   // the page event "data:changed" {}
  };

  Kind kind = Kind::kLog;
  std::string target;   // conversation id of the sends
  std::string mention;  // the mentioned user id; the level of a log line
  std::string text;
  SendTag tag{};  // of a mention reply: when its moment passes (spawn_group_send)

  static ChatAction mention_reply(std::string target, std::string mention_id, std::string text);
  static ChatAction room_text(std::string target, std::string text);
  static ChatAction direct_text(std::string target, std::string text);
  static ChatAction log(std::string level, std::string text);
  static ChatAction data_changed();

  friend bool operator==(const ChatAction&, const ChatAction&) = default;
};

using ChatActions = std::vector<ChatAction>;

// The actions of work stored inside a transaction that is not committed yet:
// what is said depends on whether it commits.
struct PendingActions {
  ChatActions committed;  // once the transaction has committed
  // Given the failure, the actions when it did not commit; none: `committed`
  // stands either way (nothing was stored).
  std::function<ChatActions(const Error&)> not_committed;

  ChatActions after(const Result<void>& commit) const;
};

// Marks the mention replies of `actions` as answers to a bet on `issue` of
// `room`, which go unsent once the room has left that issue.
void tag_bet_answers(ChatActions& actions, const std::string& room, std::int64_t issue);

// Carries out `actions` in order. No send is waited for: each is started in
// the background (spawn_group_send, spawn_background_reply), so a chat
// client that hangs holds up no message after these. Never fails: sends drop
// their failures (the send paths say how), a failed page event is ignored.
boost::asio::awaitable<void> perform_actions(HandlerCtx ctx, ChatActions actions);

}  // namespace zelk
