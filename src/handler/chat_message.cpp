/*
 * Turns a chat message from either of two sources, a JSON data object or an IncomingText already
 * split into members, into one ChatMessage. Both paths go through the shared message_of step, so
 * they trim and name the same way. The data path reads its fields leniently and also gathers the
 * mention ids and the id-to-nickname map. The text path rebuilds a data object only for group
 * conversations, so raw_json is filled for groups alone, and both paths share one send-time rule.
 * The later functions read a finished message: they pick the mentioned ids a command acts on,
 * skipping sender and bot, and choose how one is named.
 */
#include "handler/chat_message.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "handler/json_get.h"
#include "util/text.h"

namespace zelk {
namespace {

// Below this a send time is read as seconds, from it on as milliseconds.
constexpr std::int64_t kMillisecondsFrom = 100'000'000'000;

// A time of 0 or less gives 0, meaning unknown. For example, 1700000000 is below the threshold, so
// it is read as seconds and becomes 1700000000000, while 1700000000000 is kept as it is. Values
// below the threshold, multiplied by 1000, stay far inside the int64 range.
std::int64_t send_time_ms_of(std::int64_t send_time) {
  if (send_time <= 0) return 0;
  return send_time < kMillisecondsFrom ? send_time * 1000 : send_time;
}

std::int64_t send_time_ms_from(const nlohmann::json& data) {
  if (!data.is_object()) return 0;
  auto it = data.find("send_time");
  if (it == data.end()) return 0;
  // nlohmann stores positive parsed integers as unsigned, so they are checked first.
  // is_number_integer then catches the negative ones, which send_time_ms_of turns into 0. Floats,
  // strings and a missing key all give 0.
  if (it->is_number_unsigned()) {
    // Above the signed range the value counts as negative: ignored.
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return send_time_ms_of(static_cast<std::int64_t>(u));
  }
  if (it->is_number_integer()) return send_time_ms_of(it->get<std::int64_t>());
  return 0;
}

// The members every source gives, read from their texts as given.
ChatMessage message_of(std::string_view conversation_id, std::string_view sender, std::string_view sender_name,
                       std::string_view server_id, std::string_view local_id, std::string_view content) {
  ChatMessage m;
  m.conversation_id = trimmed(conversation_id);
  m.sender = trimmed(sender);
  m.sender_name = shown_name(sender_name, m.sender);
  m.server_id = trimmed(server_id);
  m.local_id = trimmed(local_id);
  m.raw_content = trimmed(content);
  m.text = trimmed(m.raw_content);
  m.msg_type = 1;
  return m;
}

// nlohmann::json keeps object keys in byte order, so dump() is the compact,
// ordered form the page expects. Invalid UTF-8 is replaced rather than
// thrown: the row must not be lost over a stray byte.
std::string raw_log_form(const nlohmann::json& data) {
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string display_name(std::string_view name, std::string_view fallback) {
  std::string shown = one_line_name(name);
  // Both texts pass through one_line_name. A name that collapses to white space therefore still
  // falls back.
  return is_blank(shown) ? one_line_name(fallback) : shown;
}

bool is_group_conversation(std::string_view conversation_id) {
  return conversation_id.starts_with("R:") || conversation_id.ends_with("@chatroom");
}

namespace {

// One element of an "at_list" array: a string trimmed, or an object's
// "user_id" (text form, trimmed); nothing for anything else or empty text.
std::optional<std::string> at_list_entry_id(const nlohmann::json& element) {
  std::optional<std::string> id;
  if (element.is_string()) {
    id = trimmed(element.get_ref<const std::string&>());
  } else if (element.is_object()) {
    if (auto it = element.find("user_id"); it != element.end()) {
      if (auto text = json_as_string(*it)) id = trimmed(*text);
    }
  }
  // A string or user_id that trims to nothing is dropped rather than kept, so at_list never holds
  // an empty id.
  if (id && id->empty()) return std::nullopt;
  return id;
}

}  // namespace

std::vector<std::string> collect_at_list(const nlohmann::json& elements) {
  std::vector<std::string> out;
  if (!elements.is_array()) return out;
  for (const auto& element : elements) {
    if (auto id = at_list_entry_id(element)) out.push_back(std::move(*id));
  }
  return out;
}

MentionedMembers mentioned_members(const nlohmann::json& data) {
  MentionedMembers out;
  if (!data.is_object()) return out;
  auto list = data.find("at_list");
  if (list == data.end() || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!element.is_object()) continue;
    std::string id = json_str(element, "user_id");
    if (id.empty()) continue;
    out[std::move(id)] = trimmed(one_line_name(json_str(element, "nickname")));
  }
  return out;
}

ChatMessage chat_message_from_data(const nlohmann::json& data) {
  ChatMessage m = message_of(json_str(data, "conversation_id"), json_str(data, "sender"), json_str(data, "sender_name"),
                             json_str(data, "server_id"), json_str(data, "local_id"), json_str(data, "content"));
  if (data.is_object()) {
    if (auto it = data.find("at_list"); it != data.end()) m.at_list = collect_at_list(*it);
  }
  m.send_time_ms = send_time_ms_from(data);
  m.mentioned = mentioned_members(data);
  // The group test runs on the trimmed conversation id, and raw_json stays empty for private
  // conversations.
  if (is_group_conversation(m.conversation_id)) m.raw_json = raw_log_form(data);
  return m;
}

ChatMessage chat_message_from_text(const IncomingText& text) {
  ChatMessage m =
      message_of(text.conversation_id, text.sender, text.sender_name, text.server_id, text.local_id, text.content);
  m.at_list.reserve(text.at_list.size());
  // Trimming each id and dropping empty ones matches what at_list_entry_id does for string
  // elements of a data object.
  for (const std::string& id : text.at_list) {
    if (std::string trimmed_id = trimmed(id); !trimmed_id.empty()) m.at_list.push_back(std::move(trimmed_id));
  }
  m.send_time_ms = send_time_ms_of(text.send_time);
  if (is_group_conversation(m.conversation_id)) {
    // Built for the raw log alone, which stores the data object these
    // members make.
    const nlohmann::json data = {
        {"conversation_id", text.conversation_id},
        {"sender", text.sender},
        {"sender_name", text.sender_name},
        {"content", text.content},
        {"at_list", text.at_list},
        {"server_id", text.server_id},
        {"local_id", text.local_id},
        {"send_time", text.send_time},
    };
    // The members go in untrimmed and send_time unconverted, so the log holds the values as the
    // source gave them.
    m.raw_json = raw_log_form(data);
  }
  return m;
}

std::optional<std::string> mention_target(const ChatMessage& message, std::string_view bot) {
  for (const std::string& id : message.at_list) {
    if (id == message.sender) continue;
    if (!bot.empty() && id == bot) continue;
    return id;
  }
  return std::nullopt;
}

std::vector<std::string> mentions_acted_on(const ChatMessage& message, std::string_view bot) {
  std::vector<std::string> ids;
  for (const std::string& id : message.at_list) {
    // The limit is checked before each element, so 25 distinct ids give only the first 20.
    // Duplicates are found by a linear search, which is cheap at this size.
    if (ids.size() == kMentionsActedOn) break;
    if (id == message.sender || (!bot.empty() && id == bot)) continue;
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::string mentioned_name(const MentionedMembers& members, std::string_view stored_name, const std::string& target) {
  // The order is nickname from the message, then stored name, then the id. An empty nickname,
  // stored when the element had none, falls through to the next choice.
  if (auto it = members.find(target); it != members.end()) {
    if (std::string shown = one_line_name(it->second); !is_blank(shown)) return shown;
  }
  if (std::string shown = one_line_name(stored_name); !is_blank(shown)) return shown;
  return one_line_name(target);
}

}  // namespace zelk
