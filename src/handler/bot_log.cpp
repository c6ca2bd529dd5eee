/*
 * Helpers the message handler uses around its logs: forwarding run-log lines to the page, naming
 * rooms for log tags, turning a group chat message into a raw-log row and storing it, and reading
 * the webhook address from the settings. The functions stand alone, except that
 * store_group_message_log builds its row through group_message_log_row, stamped with the current
 * time.
 */
#include "handler/bot_log.h"

#include "db/database.h"
#include "db/raw_log.h"
#include "db/settings.h"
#include "handler/chat_message.h"
#include "platform/app.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

void emit_bot_log(const App& app, std::string_view level, std::string_view msg) { emit_log(app, level, msg); }

std::string log_room_name(std::string_view room_name, std::string_view room_wxid) {
  return shown_name(room_name, room_wxid);
}

RawMessageLog group_message_log_row(const ChatMessage& message, std::int64_t now) {
  // Ties this builder to the column list: a column added to kRawLogColumns stops the build here
  // until its field is filled below.
  static_assert(kRawLogColumns.size() == 12, "every stored column of the raw log is filled from the message here");
  return RawMessageLog{.event_type = kGroupMessageEventType,
                       .msg_type = message.msg_type,
                       .is_group = true,
                       .room_wxid = message.conversation_id,
                       .room_name = message.room_name,
                       .room_avatar = message.room_avatar,
                       .sender_wxid = message.sender,
                       .sender_name = message.sender_name,
                       .raw_content = message.raw_content,
                       .text_content = message.text,
                       .raw_json = message.raw_json,
                       .create_time = now};
}

bool store_group_message_log(Database& db, const ChatMessage& message) {
  const RawMessageLog row = group_message_log_row(message, now_ts());
  // Only whether the insert succeeded reaches the caller; the error itself is dropped.
  return static_cast<bool>(store::insert_raw_log(db, row));  // a failure is lost on purpose (see header)
}

std::optional<std::string> enabled_webhook_url(Database& db) {
  auto settings = store::load_settings(db);
  // Settings that cannot be read and a webhook turned off both give none, so the caller cannot
  // tell them apart.
  if (!settings || !settings->webhook_enabled) return std::nullopt;
  std::string url = trimmed(settings->webhook_url);
  // The check comes after trimming, so an address of only spaces counts as none.
  if (url.empty()) return std::nullopt;
  return url;
}

}  // namespace zelk
