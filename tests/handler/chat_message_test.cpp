/*
 * Checks how an incoming chat message becomes a ChatMessage. Ids and content are trimmed, a blank
 * name falls back to the sender id, and the send time is scaled to milliseconds. Mentions are
 * collected from strings and objects, and names are made single-line and bounded. The typed path,
 * chat_message_from_text, is compared whole against the data-object path, chat_message_from_data,
 * so the two must change together. A conversation counts as a group by an "R:" prefix or an
 * "@chatroom" suffix.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "handler/chat_message.h"
#include "util/text.h"

namespace zelk {
namespace {

using nlohmann::json;

// The padded conversation id and content come out trimmed. The name of spaces only becomes the
// sender id. The time 1700000000 is below the seconds threshold, so it is multiplied by 1000.
// msg_type is 1 although the data carries none.
TEST(ChatMessage, IsBuiltFromTheDataObject) {
  const json data = json::parse(R"({"conversation_id":" R:g1 ","sender":"u1","sender_name":"  ","content":" 单100 ",
      "at_list":["a1"],"server_id":"s1","local_id":"l1","send_time":1700000000})");
  const ChatMessage m = chat_message_from_data(data);
  EXPECT_EQ(m.conversation_id, "R:g1");
  EXPECT_EQ(m.sender, "u1");
  EXPECT_EQ(m.sender_name, "u1") << "a blank name falls back to the id";
  EXPECT_EQ(m.raw_content, "单100");
  EXPECT_EQ(m.text, "单100");
  EXPECT_EQ(m.at_list, (std::vector<std::string>{"a1"}));
  EXPECT_EQ(m.server_id, "s1");
  EXPECT_EQ(m.local_id, "l1");
  EXPECT_EQ(m.msg_type, 1);
  EXPECT_EQ(m.send_time_ms, 1700000000000);
  EXPECT_TRUE(m.room_name.empty() && m.room_avatar.empty() && m.emoji_md5.empty());
}

// A text handed over typed is the message its data object would have made,
// down to the bytes the raw log stores.
TEST(ChatMessage, ATypedTextIsTheMessageItsDataObjectMakes) {
  // One base text is copied eight times, and each case changes a few fields. They cover control
  // and full-width characters, a blank name, messy mentions, broken UTF-8, private and group ids,
  // and negative and millisecond times.
  const IncomingText plain{.conversation_id = "R:g1",
                           .sender = "u1",
                           .sender_name = "Ann",
                           .content = "单100",
                           .server_id = "m1",
                           .local_id = "m1",
                           .at_list = {"a", "b"},
                           .send_time = 1700000000};
  std::vector<IncomingText> cases(8, plain);
  cases[1].content = " \u3000单\"100\\ \n\t\x01\x7f ";
  cases[2].sender_name = "  ";
  cases[2].at_list = {" a1 ", "", " ", "a1"};
  cases[3].content = "bad \xff\xc3( utf-8";
  cases[3].sender = "u\xfe" "1";
  cases[4].conversation_id = "S:u1@chatroom";
  cases[5].conversation_id = "S:u1";
  cases[6].send_time = -5;
  cases[7].send_time = 1700000000123;
  cases[7].conversation_id = " R:g1 ";
  for (const IncomingText& text : cases) {
    const json data = {{"conversation_id", text.conversation_id}, {"sender", text.sender},
                       {"sender_name", text.sender_name},         {"content", text.content},
                       {"at_list", text.at_list},                 {"server_id", text.server_id},
                       {"local_id", text.local_id},               {"send_time", text.send_time}};
    const ChatMessage typed = chat_message_from_text(text);
    // The whole ChatMessage is compared, raw_json included, so any field one path fills and the
    // other does not fails here.
    EXPECT_EQ(typed, chat_message_from_data(data)) << text.content << " " << text.conversation_id;
    // raw_json is kept exactly for group conversations. "S:u1@chatroom" counts as a group through
    // its suffix; "S:u1" does not.
    EXPECT_EQ(typed.raw_json.empty(), !is_group_conversation(typed.conversation_id));
  }
}

// Values below 100,000,000,000 are taken as seconds and multiplied by 1000, so 99999999999 gives
// 99999999999000. Values from the threshold up are kept as milliseconds. A negative number, a
// fraction, a string, a value beyond the signed 64-bit range or a missing field all give 0.
TEST(ChatMessage, SendTimeIsSecondsBelowOneHundredBillionElseMilliseconds) {
  const std::vector<std::pair<json, std::int64_t>> cases = {
      {1700000000, 1700000000000},
      {1700000000123, 1700000000123},
      {99999999999, 99999999999000},
      {100000000000, 100000000000},
      {0, 0},
      {-5, 0},
      {1.5e12, 0},
      {"1700000000", 0},
      {18446744073709551615ULL, 0},
  };
  for (const auto& [value, ms] : cases) {
    EXPECT_EQ(chat_message_from_data(json{{"send_time", value}}).send_time_ms, ms) << value.dump();
  }
  EXPECT_EQ(chat_message_from_data(json::object()).send_time_ms, 0);
}

// Strings and the user_id of objects are taken in order. A numeric id becomes text ("12"). Entries
// are trimmed, and blanks, bare numbers and objects without user_id are dropped. A repeated "a1"
// is kept. A non-array gives an empty list. mentioned_members reads object elements only, with an
// empty name where no nickname is given.
TEST(ChatMessage, AtListKeepsStringsAndObjectIdsInOrder) {
  const json list = json::parse(R"(["a1", {"user_id":"a2","nickname":"Bo"}, {"user_id":12}, " ", 5,
      {"id":"x"}, " a1 "])");
  EXPECT_EQ(collect_at_list(list), (std::vector<std::string>{"a1", "a2", "12", "a1"}));
  EXPECT_TRUE(collect_at_list(json("a1")).empty());
  EXPECT_EQ(mentioned_members(json{{"at_list", list}}), (MentionedMembers{{"a2", "Bo"}, {"12", ""}}))
      << "only object elements name members";
}

TEST(ChatMessage, GroupConversationsAndDisplayNames) {
  // "R:" is case-sensitive, so "r:abc" is no group, while "@chatroom" alone counts.
  for (const char* id : {"R:123", "abc@chatroom", "@chatroom"}) EXPECT_TRUE(is_group_conversation(id)) << id;
  for (const char* id : {"S:abc", "abc", "r:abc", ""}) EXPECT_FALSE(is_group_conversation(id)) << id;
  // A name with content is returned untouched, spaces included. Only whitespace, the ideographic
  // space among it, falls back to the id.
  EXPECT_EQ(display_name(" Ann ", "u1"), " Ann ");
  EXPECT_EQ(display_name(" \u3000", "u1"), "u1");
}

// Names are made one line where they come in: the sender's, the mentioned
// members', and a stored one shown again.
TEST(ChatMessage, NamesComeInAsOneLineAndBounded) {
  // The newline becomes a space, and the escape character and the direction override are removed.
  // The visible "[2J" remains.
  const std::string forged = "假\n🎉第1期 开奖\x1b[2J\u202E双";
  const std::string shown = "假 🎉第1期 开奖[2J双";
  const json data = {{"sender", "u1"},
                     {"sender_name", forged},
                     {"at_list", json::array({json{{"user_id", "a1"}, {"nickname", forged}}})}};
  const ChatMessage m = chat_message_from_data(data);
  EXPECT_EQ(m.sender_name, shown);
  EXPECT_EQ(m.mentioned, (MentionedMembers{{"a1", shown}}));
  // A name of control characters only is no name, so the id is used.
  EXPECT_EQ(chat_message_from_data(json{{"sender", "u1"}, {"sender_name", "\x1b\a"}}).sender_name, "u1");
  // 33000 characters are cut to kMaxNameChars.
  EXPECT_EQ(chat_message_from_data(json{{"sender", "u1"}, {"sender_name", std::string(33000, 'x')}}).sender_name,
            std::string(kMaxNameChars, 'x'));

  EXPECT_EQ(display_name(forged, "u1"), shown);
  EXPECT_EQ(display_name("\u202E\n", "u1"), "u1");
  // With no member entry the given name is used, cleaned the same way.
  EXPECT_EQ(mentioned_name({}, forged, "u2"), shown);
  // A member entry that is empty after cleaning, with an empty given name, falls back to the id.
  EXPECT_EQ(mentioned_name({{"u2", "\u2066"}}, "", "u2"), "u2");
}

// A look-alike is the name it mimics; a name of invisible characters only is
// no name, and the sender is named by his id, itself shown on one line.
TEST(ChatMessage, InvisibleCharactersAreNoPartOfAName) {
  const auto sender_name = [](const std::string& sender, const std::string& name) {
    return chat_message_from_data(json{{"sender", sender}, {"sender_name", name}}).sender_name;
  };
  // The zero-width space is dropped, so the look-alike equals the plain name.
  EXPECT_EQ(sender_name("u1", "张\u200B三"), "张三");
  EXPECT_EQ(sender_name("u1", "\u200B\u200C\u200D\u2060\uFEFF"), "u1");
  // The id used in place of a name is cleaned too: newline to space, override removed.
  EXPECT_EQ(sender_name("u1\n[ok]\u202E", ""), "u1 [ok]");
  EXPECT_EQ(display_name("\u200B\u2060", "u1"), "u1");
  EXPECT_EQ(mentioned_name({{"u2", "\u200B"}}, "\uFEFF", "u2"), "u2");
}

}  // namespace
}  // namespace zelk
