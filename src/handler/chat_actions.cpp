/*
 * Builds chat actions and carries them out. The factories fill one shared ChatAction shape, with
 * `mention` holding the level of a log line. PendingActions chooses a list by the outcome of a
 * transaction, and tag_bet_answers marks mention replies before perform_actions hands each action
 * to its send path. perform_actions starts the sends and returns without waiting for any of them.
 */
#include "handler/chat_actions.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "handler/bot_log.h"
#include "handler/intake/background_replies.h"
#include "handler/intake/page_change_batch.h"
#include "handler/sends/send_paths.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

namespace {

boost::asio::awaitable<void> send_direct_text(std::shared_ptr<WxApiClient> wx, std::string target, std::string text) {
  auto sent = co_await wx->send_text(std::move(target), std::move(text));
  (void)sent;  // the reply is a hint; when it does not arrive the admin asks again
}

}  // namespace

ChatAction ChatAction::mention_reply(std::string target, std::string mention_id, std::string text) {
  return ChatAction{Kind::kMentionReply, std::move(target), std::move(mention_id), std::move(text)};
}

ChatAction ChatAction::room_text(std::string target, std::string text) {
  return ChatAction{Kind::kRoomText, std::move(target), {}, std::move(text)};
}

ChatAction ChatAction::direct_text(std::string target, std::string text) {
  return ChatAction{Kind::kDirectText, std::move(target), {}, std::move(text)};
}

ChatAction ChatAction::log(std::string level, std::string text) {
  return ChatAction{Kind::kLog, {}, std::move(level), std::move(text)};
}

ChatAction ChatAction::data_changed() { return ChatAction{Kind::kDataChanged, {}, {}, {}}; }

ChatActions PendingActions::after(const Result<void>& commit) const {
  // A commit that succeeded, or no fallback set, gives `committed`; only a failed commit with a
  // fallback set calls that fallback with its error.
  if (commit || !not_committed) return committed;
  return not_committed(commit.error());
}

void tag_bet_answers(ChatActions& actions, const std::string& room, std::int64_t issue) {
  for (ChatAction& a : actions) {
    // Only mention replies are tagged: room texts, direct texts and log lines keep the tag they
    // had. A tag already set on a reply is replaced.
    if (a.kind == ChatAction::Kind::kMentionReply) a.tag = SendTag{SendKind::kBetAnswer, issue, room};
  }
}

boost::asio::awaitable<void> perform_actions(HandlerCtx ctx, ChatActions actions) {
  for (ChatAction& a : actions) {
    switch (a.kind) {
      case ChatAction::Kind::kMentionReply:
        spawn_group_send(ctx, a.target, a.mention, a.text, a.tag);
        break;
      case ChatAction::Kind::kRoomText:
        // A refused start is logged there; the line is lost as a send that
        // failed would be.
        (void)spawn_background_reply(ctx, "room_text", [ctx, target = std::move(a.target), text = std::move(a.text)]() {
          // The lambda owns the target and text moved out of the action, because the send runs
          // after this loop has ended and `actions` may be gone.
          return send_room_text(ctx, target, text);
        });
        break;
      case ChatAction::Kind::kDirectText:
        // While the client is not connected, the direct text is dropped without a log line.
        if (ctx.wx->is_connected()) {
          (void)spawn_background_reply(ctx, "direct_text",
                                       [ctx, target = std::move(a.target), text = std::move(a.text)]() {
                                         return send_direct_text(ctx.wx, target, text);
                                       });
        }
        break;
      case ChatAction::Kind::kLog:
        emit_bot_log(ctx.app, a.mention, a.text);
        break;
      case ChatAction::Kind::kDataChanged:
        // With a change collector in the context, the change is only noted there; without one, the
        // page event is emitted at once.
        if (ctx.changes) {
          ctx.changes->note();
        } else {
          ctx.app.emit("data:changed", nlohmann::json::object());
        }
        break;
    }
  }
  // Makes this function a coroutine even though it awaits nothing.
  co_return;
}

}  // namespace zelk
