/*
 * Builds the chat actions that handlers return instead of acting at once, and carries them out
 * later in list order. A handler stages its actions, PendingActions::after picks the committed
 * list or the not-committed answer once the store transaction ends, tag_bet_answers marks the bet
 * replies, and perform_actions runs them.
 */
#include "handler/intake/chat_actions.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "handler/bot_log.h"
#include "handler/intake/page_change_batch.h"
#include "handler/sends/send_paths.h"
#include "wxapi/wx_api_client.h"

namespace zelk {

ChatAction ChatAction::mention_reply(std::string target, std::string mention_id, std::string text) {
  return ChatAction{Kind::kMentionReply, std::move(target), std::move(mention_id), std::move(text)};
}

ChatAction ChatAction::room_text(std::string target, std::string text) {
  return ChatAction{Kind::kRoomText, std::move(target), {}, std::move(text)};
}

ChatAction ChatAction::direct_text(std::string target, std::string text) {
  return ChatAction{Kind::kDirectText, std::move(target), {}, std::move(text)};
}

// The log level travels in the mention field, and perform_actions hands it to emit_bot_log as the
// level.
ChatAction ChatAction::log(std::string level, std::string text) {
  return ChatAction{Kind::kLog, {}, std::move(level), std::move(text)};
}

ChatAction ChatAction::data_changed() { return ChatAction{Kind::kDataChanged, {}, {}, {}}; }

// A successful commit, or no fallback set, yields the staged committed list; only a failed commit
// with a fallback calls it with the commit's error.
ChatActions PendingActions::after(const Result<void>& commit) const {
  if (commit || !not_committed) return committed;
  return not_committed(commit.error());
}

// Only mention replies get the tag; room texts, direct texts, logs and page events stay untagged.
void tag_bet_answers(ChatActions& actions, const std::string& room, std::int64_t issue) {
  for (ChatAction& a : actions) {
    if (a.kind == ChatAction::Kind::kMentionReply) a.tag = SendTag{SendKind::kBetAnswer, issue, room};
  }
}

boost::asio::awaitable<void> perform_actions(HandlerCtx ctx, ChatActions actions) {
  for (ChatAction& a : actions) {
    switch (a.kind) {
      case ChatAction::Kind::kMentionReply:
        // Spawned and not awaited, so the next action does not wait for this send, while room
        // texts below are awaited one by one.
        spawn_group_send(ctx, a.target, a.mention, a.text, a.tag);
        break;
      case ChatAction::Kind::kRoomText: {
        // Named first: GCC 12 may destroy a by-value context argument twice
        // when the call is written inside the co_await.
        auto sending = send_room_text(ctx, std::move(a.target), std::move(a.text));
        co_await std::move(sending);
        break;
      }
      case ChatAction::Kind::kDirectText:
        if (ctx.wx->is_connected()) {
          // The reply is a hint; when it does not arrive the admin asks again.
          auto sending = ctx.wx->send_text(std::move(a.target), std::move(a.text));
          auto sent = co_await std::move(sending);
          (void)sent;
        }
        break;
      case ChatAction::Kind::kLog:
        emit_bot_log(ctx.app, a.mention, a.text);
        break;
      case ChatAction::Kind::kDataChanged:
        // With a change batch, the batch is noted instead of emitting the page event directly.
        if (ctx.changes) {
          ctx.changes->note();
        } else {
          ctx.app.emit("data:changed", nlohmann::json::object());
        }
        break;
    }
  }
}

}  // namespace zelk
