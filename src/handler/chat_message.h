#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelk {

// Mentioned members: user id -> display name (may be empty).
using MentionedMembers = std::unordered_map<std::string, std::string>;

// One chat message as the handlers see it, normalised once from what its
// source gave (chat_message_from_text) and handed to the intake as it is.
// Owned copies throughout; it lives for the handling of its one message and
// is passed by reference to the handlers that read it.
struct ChatMessage {
  std::string conversation_id;       // "R:" + group id, or "S:" + user id
  std::string room_name;             // empty for messages of the event stream
  std::string room_avatar;           // empty for messages of the event stream
  std::string sender;                // user id of the member who sent it
  std::string sender_name;           // shown_name, falling back to `sender`
  std::string server_id;             // the service's id of the message
  std::string local_id;              // the client's id of the message
  std::string raw_content;           // the text as received
  std::string text;                  // the text used for commands, trimmed
  std::string emoji_md5;             // always empty: only texts arrive
  std::vector<std::string> at_list;  // user ids mentioned, in message order
  std::int64_t msg_type = 1;         // 1 = text, the only kind that arrives
  std::int64_t send_time_ms = 0;     // ms since the Unix epoch; 0 = unknown
  // When the intake took it in, on the intake's clock; 0 = unknown. Not
  // part of the data object: the intake's dispatcher sets it.
  std::int64_t received_ms = 0;
  // The same moment on the intake's monotonic clock, which orders it against
  // the lock and the draw whatever the wall clock does; none = unknown.
  std::optional<std::chrono::steady_clock::time_point> received_at{};
  // How long it had been on the way from its sender then, as the chat
  // clock's skew showed it (SeenDeliveries::on_the_way); none = not told.
  std::optional<std::chrono::milliseconds> on_the_way{};
  MentionedMembers mentioned;        // mentioned_members of the data object
  // The data object as the raw log stores it (compact, keys in byte order,
  // invalid UTF-8 replaced); empty for a private conversation, which is not
  // logged.
  std::string raw_json;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// A text message as its source gave it, before the handlers read it: the
// members of its data object, untrimmed. The event-stream listener fills it
// in; its at-list holds bare ids, so it names no mentioned members.
struct IncomingText {
  std::string conversation_id;       // "R:" + group id, or "S:" + user id
  std::string sender;                // user id
  std::string sender_name;           // as one_line_name shows the sender's nickname
  std::string content;               // the text
  std::string server_id;             // the service's id of the message
  std::string local_id;              // the client's id of the message
  std::vector<std::string> at_list;  // user ids mentioned, in message order
  std::int64_t send_time = 0;        // seconds below 1e11, else milliseconds; as given
};

// The message chat_message_from_data makes of the data object with `text`'s
// members. That object is built only for a group message, as its raw_json.
ChatMessage chat_message_from_text(const IncomingText& text);

// How every member is shown in replies and log lines: `name` as one_line_name
// shows it when that is not blank, otherwise `fallback` so shown (not trimmed).
std::string display_name(std::string_view name, std::string_view fallback);

// Whether a conversation id names a group: it starts with "R:" or ends with
// "@chatroom" (case-sensitive, on the whole id). Everything else is private.
bool is_group_conversation(std::string_view conversation_id);

// The message built from a data object with the members of IncomingText,
// read leniently (json_str; see the field notes above; "send_time" in
// seconds below 1e11, else milliseconds; not a positive integer gives 0;
// "at_list" elements may also be objects naming members).
ChatMessage chat_message_from_data(const nlohmann::json& data);

// The ids of every element of `elements` that gives one, in order, duplicates
// kept. Not an array gives the empty list.
std::vector<std::string> collect_at_list(const nlohmann::json& elements);

// The object elements of data."at_list": "user_id" (text form, trimmed) ->
// "nickname" (as one_line_name shows it, trimmed; empty when absent). Empty
// ids are skipped; a later element with the same id wins. Plain string
// elements give nothing, so for the event stream, whose at-list holds bare
// ids, the map is empty.
MentionedMembers mentioned_members(const nlohmann::json& data);

// The member a command names: the first mentioned member who is neither the
// sender nor the bot (`bot` empty: nobody is the bot).
std::optional<std::string> mention_target(const ChatMessage& message, std::string_view bot);

// How many mentioned members one message acts on (the players it refreshes,
// the names a score command reads): a text may mention thousands.
inline constexpr std::size_t kMentionsActedOn = 20;

// The members `message` mentions besides its sender and the bot (`bot` empty:
// nobody is the bot): the distinct ids of its at-list in order, the first
// kMentionsActedOn of them. The first is mention_target's.
std::vector<std::string> mentions_acted_on(const ChatMessage& message, std::string_view bot);

// How a mentioned member is named in replies: as mentioned, else as stored
// (`stored_name`, empty without a row), else by his id; each as one_line_name
// shows it, blank ones skipped.
std::string mentioned_name(const MentionedMembers& members, std::string_view stored_name, const std::string& target);

}  // namespace zelk
