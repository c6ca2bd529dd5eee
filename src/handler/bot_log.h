#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk {

class App;
struct ChatMessage;
class Database;
struct RawMessageLog;

// The raw-log kind of a chat message that passed the monitor gate.
inline constexpr std::int64_t kGroupMessageEventType = 2000;

// One line of the operator's run log: the page event "bot:log" with
// {"level", "msg"}, both unchanged. Levels in use: "ok", "warn", "error".
// A failure to send the event is ignored.
void emit_bot_log(const App& app, std::string_view level, std::string_view msg);

// The room a line of the run log is about, as its "[{}]" tag names it: the
// room's name (shown_name: one line, no invisible characters), or its id
// while no name is known, so that a line never reads "[]".
std::string log_room_name(std::string_view room_name, std::string_view room_wxid);

// The raw-log row of a group message (its raw_json is the event's data
// object), stamped `now` (unix seconds).
RawMessageLog group_message_log_row(const ChatMessage& message, std::int64_t now);

// Stores the row of a group message; whether it was stored. A failure to
// store is lost on purpose: the raw log is for the operator's eyes only and
// must never hold up the message. The caller tells the page. Writes on the
// calling thread, under the store's mutex.
bool store_group_message_log(Database& db, const ChatMessage& message);

// The webhook address the operator diverted group texts to: `webhook_url`
// trimmed, when `webhook_enabled` is on and the address is not blank.
// Nothing otherwise, and nothing when the settings cannot be read.
std::optional<std::string> enabled_webhook_url(Database& db);

}  // namespace zelk
