/*
 * Checks how the relay handles what it receives. incoming_text_from_message turns a message object
 * into an IncomingText or nothing, and chat_message_from_text writes its raw_json with the keys
 * sorted. handle_relay_event routes a raw block by its event name to one of four places: login
 * reports to the page, messages to the intake, echo records, or disconnect handling. The fixture
 * tests read the outcome from rec (page events and logs), state snapshots and queued().
 */
#include "listener/relay_events.h"

#include <gtest/gtest.h>

#include "listener/relay_fixture.h"
#include "wxapi/wx_api_client.h"

namespace zelk {
namespace {

using nlohmann::json;

class RelayEventsTest : public testing::RelayFixture {};

// The members of a text as its data object names them.
json members_of(const IncomingText& text) {
  // Keys these fields by the names raw_json uses, so a case can pick one field by key.
  return {{"conversation_id", text.conversation_id}, {"sender", text.sender},       {"sender_name", text.sender_name},
          {"content", text.content},                 {"at_list", text.at_list},     {"server_id", text.server_id},
          {"local_id", text.local_id},               {"send_time", text.send_time}};
}

// at_list keeps only strings, so "a" and "b" stay and 1 is dropped. The content keeps its
// surrounding spaces. msgId fills both ids.
TEST(IncomingText, AGroupTextMessageCarriesEveryFieldIntoTheRawLog) {
  const auto text = incoming_text_from_message(json::parse(R"({
      "outgoing": false, "scope": "group", "groupId": "g1", "sendUid": "u1", "sendNick": "Ann",
      "msgId": "m1", "sendTime": 1700000000000, "atUids": ["a", 1, "b"],
      "content": {"kind": "text", "text": " 单100 "}})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(chat_message_from_text(*text).raw_json,
            R"({"at_list":["a","b"],"content":" 单100 ","conversation_id":"R:g1","local_id":"m1",)"
            R"("send_time":1700000000000,"sender":"u1","sender_name":"Ann","server_id":"m1"})");
}

// A scope other than exactly "group" gives "S:" plus the sender, and a group without a groupId
// gives "R:". A non-string msgId gives empty ids. send_time keeps only integers inside its bounds:
// 1700000000 and 4102444799999 pass, while 99999999999, 946684799999, 4102444800000, an
// out-of-range integer, a float, a string and a negative value all become 0. An atUids that is not
// an array gives an empty list. A missing text gives "". outgoing as the string "true" does not
// count as outgoing.
TEST(IncomingText, FieldsFollowTheTypesTheyCameWith) {
  struct Case {
    std::string message;  // merged into a minimal text message
    std::string key;
    json expected;
  };
  const std::vector<Case> cases = {
      {R"({"scope":"Group","groupId":"g1","sendUid":"u1"})", "conversation_id", "S:u1"},
      {R"({"groupId":"g1","sendUid":"u1"})", "conversation_id", "S:u1"},
      {R"({"scope":"group","sendUid":"u1"})", "conversation_id", "R:"},
      {R"({"msgId":42})", "server_id", ""},
      {R"({"msgId":42})", "local_id", ""},
      {R"({"sendTime":1.7e12})", "send_time", 0},
      {R"({"sendTime":"1700000000000"})", "send_time", 0},
      {R"({"sendTime":-5})", "send_time", 0},
      {R"({"sendTime":1700000000})", "send_time", 1700000000},
      {R"({"sendTime":99999999999})", "send_time", 0},
      {R"({"sendTime":946684799999})", "send_time", 0},
      {R"({"sendTime":4102444799999})", "send_time", 4102444799999},
      {R"({"sendTime":4102444800000})", "send_time", 0},
      {R"({"sendTime":9223372036854775808})", "send_time", 0},
      {R"({"atUids":"a"})", "at_list", json::array()},
      {R"({"content":{"kind":"text"}})", "content", ""},
      {R"({"outgoing":"true"})", "content", "x"},
  };
  for (const auto& c : cases) {
    // Each case is merged into a text message whose text is "x", so only the listed field differs
    // from case to case.
    json message = json::parse(R"({"content":{"kind":"text","text":"x"}})");
    message.update(json::parse(c.message));
    const auto text = incoming_text_from_message(message);
    ASSERT_TRUE(text) << c.message;
    EXPECT_EQ(members_of(*text).at(c.key), c.expected) << c.message;
  }
}

TEST(IncomingText, OutgoingAndNonTextMessagesAreDropped) {
  // A message is dropped when outgoing is true, when the kind is not text, when content is not an
  // object or is missing, or when the message itself is not an object.
  for (const char* message : {
           R"({"outgoing":true,"content":{"kind":"text","text":"x"}})",
           R"({"content":{"kind":"image","text":"x"}})",
           R"({"content":"x"})",
           R"({"sendUid":"u1"})",
           R"([1])",
       }) {
    EXPECT_FALSE(incoming_text_from_message(json::parse(message))) << message;
  }
}

TEST_F(RelayEventsTest, ALoginReportRecordsTrimmedTextsAndTellsThePage) {
  // The user id is trimmed, and an empty nickname falls back to username. Exactly one bot:state
  // event goes out, carrying the snapshot's JSON.
  on_relay_logged_in(ctx(), json{{"user_id", " u1 "}, {"nickname", ""}, {"username", "bob"}});
  EXPECT_TRUE(wx->is_connected());
  const BotStatus s = state->snapshot();
  EXPECT_EQ(s.logged_in_wxid, "u1");
  EXPECT_EQ(s.nickname, "bob");
  EXPECT_EQ(s.state, BotPhase::kLoggedIn);
  ASSERT_EQ(rec.events("bot:state").size(), 1u);
  EXPECT_EQ(rec.events("bot:state")[0].text, s.to_json().dump());
}

// Only "login" blocks whose data parses reach the page. "Event:" and a block without a name are
// not messages, while "event:message" without a space is, so only "b" is pushed. ws-close clears
// the connection and drops the phase back to listening. client-error logs the same warning a
// second time.
TEST_F(RelayEventsTest, BlocksActByTheirEventName) {
  on_relay_logged_in(ctx(), json{{"user_id", "u1"}});
  handle_relay_event(ctx(), "event: login\ndata: {\"phase\":\"qr\",\"url\":\"x\"}");
  handle_relay_event(ctx(), "event: login\ndata: {broken");
  handle_relay_event(ctx(), "Event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"a\"}}");
  handle_relay_event(ctx(), "data: {\"content\":{\"kind\":\"text\",\"text\":\"a\"}}");
  handle_relay_event(ctx(), "event:message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"b\"}}");
  EXPECT_TRUE(wx->is_connected());
  handle_relay_event(ctx(), "event: ws-close\ndata: {}");

  const auto logins = rec.events("kesp:login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].payload, json::parse(R"({"phase":"qr","url":"x"})"));
  const auto pushed = queued();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].raw_content, "b");
  EXPECT_FALSE(wx->is_connected());
  EXPECT_FALSE(state->snapshot().connected);
  // A client that logged out is no longer shown logged in.
  EXPECT_EQ(state->snapshot().state, BotPhase::kListening);
  EXPECT_EQ(rec.events("bot:state").back().payload.value("state", ""), "listening");
  EXPECT_TRUE(rec.has_log("warn", "Marlo 已断开/退出登录，请重新扫码"));

  handle_relay_event(ctx(), "event: client-error\ndata: {}");
  EXPECT_EQ(rec.count_log("warn", "Marlo 已断开/退出登录，请重新扫码"), 2u);
}

// Writing such data on to the page, or walking it, would take one stack
// frame per level.
TEST_F(RelayEventsTest, DataNestedTooDeepIsSkippedWithOneLogLine) {
  // 60000 levels of nesting, against a limit of 32. Both the login block and the message with the
  // deep atUids are skipped, each with one error log. The plain message after them still goes
  // through, and no other log appears.
  std::string deep;
  for (int i = 0; i < 60000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(60000, '}');
  handle_relay_event(ctx(), "event: login\ndata: " + deep);
  handle_relay_event(ctx(), R"(event: message
data: {"content":{"kind":"text","text":"a"},"atUids":)" + deep + "}");
  handle_relay_event(ctx(), "event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"b\"}}");

  EXPECT_TRUE(rec.events("kesp:login").empty());
  const auto pushed = queued();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].raw_content, "b");
  EXPECT_EQ(rec.logs().size(), 2u);
  EXPECT_EQ(rec.count_log("error", "Marlo 事件已跳过：JSON 嵌套超过 32 层"), 2u);
}

// A forged id would be stored as a player or a room and shown wherever the
// id goes: a message with one over the bound is skipped, said once, as is
// one that does not parse.
TEST_F(RelayEventsTest, AMessageWithAnIdOverTheBoundIsSkippedWithOneLogLine) {
  // An id exactly kMaxChatIdBytes long is accepted. One a million bytes long passes the bound.
  const std::string long_id(1'000'000, 'u');
  const std::string at_bound(kMaxChatIdBytes, 'u');
  const auto message = [](const json& fields) {
    json m = {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", "u1"}, {"msgId", "m"},
              {"content", {{"kind", "text"}, {"text", "单100"}}}};
    m.update(fields);
    return "event: message\ndata: " + m.dump();
  };
  // A number no double holds fails the parse of the whole message.
  const auto with_send_time = [&](std::string_view written) {
    // The "@" placeholder is swapped for the raw number text, because a json value cannot hold
    // 1e309.
    std::string block = message({{"sendTime", "@"}});
    block.replace(block.find(R"("@")"), 3, written);
    return block;
  };
  struct Case {
    std::string block;
    const char* refusal;
  };
  const Case cases[] = {
      {message({{"sendUid", long_id}}), "Marlo 事件已跳过：发送者 id 超过 128 字节"},
      {message({{"groupId", long_id}}), "Marlo 事件已跳过：会话 id 超过 128 字节"},
      {message({{"atUids", json::array({"u2", long_id})}}), "Marlo 事件已跳过：@成员 id 超过 128 字节"},
      {with_send_time("1e309"), "Marlo 事件已跳过：消息数据不是有效的 JSON"},
  };
  // Each refusal logs once and pushes nothing. The message whose ids sit exactly at the bound is
  // pushed without any log, which is why the log count equals the number of refusals.
  for (const Case& c : cases) handle_relay_event(ctx(), c.block);
  handle_relay_event(ctx(), message({{"sendUid", at_bound}, {"groupId", at_bound}, {"atUids", json::array({at_bound})}}));

  const auto pushed = queued();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].sender, at_bound);
  EXPECT_EQ(rec.logs().size(), std::size(cases));
  for (const Case& c : cases) EXPECT_EQ(rec.count_log("error", c.refusal), 1u) << c.refusal;
}

// The client echoes the bot's own messages: a group message that is
// outgoing or comes from the logged-in account is remembered as the echo of
// a send (a text by its text, an image by its file name) and never reaches
// the intake as a player's message any more than before.
TEST_F(RelayEventsTest, TheBotsOwnGroupMessagesAreRememberedAsEchoesOfItsSends) {
  state->set_logged_in("bot1", "Bot", "");
  const auto message = [](const json& fields) {
    json m = {{"scope", "group"}, {"groupId", "g1"}, {"sendUid", "bot1"}, {"msgId", "m"}, {"outgoing", true},
              {"content", {{"kind", "text"}, {"text", "第5期"}}}};
    m.update(fields);
    return "event: message\ndata: " + m.dump();
  };
  struct Case {
    const char* name;
    json fields;
    std::string group;
    std::uint64_t key;
    bool echo;
  };
  // Each case marks the echoes before the block is handled, then asks whether that group and key
  // were seen since the mark. Sender bot1 matches the logged-in id set just above.
  const std::uint64_t text = SentEchoes::text_key("第5期");
  const Case cases[] = {
      {"outgoing text", json::object(), "R:g1", text, true},
      {"from the logged-in account, not marked outgoing", {{"outgoing", false}}, "R:g1", text, true},
      {"outgoing image by its file name", {{"content", {{"kind", "image"}, {"fileName", "roundbill_1.png"}}}},
       "R:g1", SentEchoes::image_key("roundbill_1.png"), true},
      {"a player's message of the same text", {{"outgoing", false}, {"sendUid", "u1"}}, "R:g1", text, false},
      {"a private message", {{"scope", "friend"}}, "R:g1", text, false},
      {"an image without a file name", {{"content", {{"kind", "image"}}}}, "R:g1", SentEchoes::image_key(""), false},
  };
  // An outgoing text, or a text from the logged-in id, is recorded under its text key, and an
  // image under its file-name key. A player's identical text, a private message, and an image
  // without a file name record no echo.
  for (const Case& c : cases) {
    const std::uint64_t before = wx->echoes().mark();
    handle_relay_event(ctx(), message(c.fields));
    EXPECT_EQ(wx->echoes().seen_since(c.group, c.key, before), c.echo) << c.name;
  }
  const auto pushed = queued();
  // Messages marked outgoing are never pushed, including the private one and both images. Only the
  // not-outgoing message from bot1 and the player's message remain.
  ASSERT_EQ(pushed.size(), 2u) << "what is not marked outgoing goes on, to be dropped at the intake's gate";
  EXPECT_EQ(pushed[0].sender, "bot1");
  EXPECT_EQ(pushed[1].sender, "u1");
}

TEST_F(RelayEventsTest, PushingAfterTheIntakeHasGoneIsSilent) {
  { auto gone = std::move(intake.receiver); }
  handle_relay_event(ctx(), "event: message\ndata: {\"content\":{\"kind\":\"text\",\"text\":\"a\"}}");
  EXPECT_TRUE(rec.events().empty());
}

}  // namespace
}  // namespace zelk
