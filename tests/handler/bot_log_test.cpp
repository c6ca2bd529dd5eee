/*
 * Tests the bot's log helpers on the HandlerTest fixture. They cover a log line sent as a bot:log
 * event, a group name made fit for one log line, the webhook address read from settings, and the
 * raw row stored for a group message. Events are read back through the fixture's recorder and rows
 * through store::list_raw_logs.
 */
#include <gtest/gtest.h>

#include "db/raw_log.h"
#include "handler/bot_log.h"
#include "handler/chat_message.h"
#include "handler/handler_fixture.h"

namespace zelk {
namespace {

using nlohmann::json;

using BotLogTest = testing::HandlerTest;

TEST_F(BotLogTest, LogLinesPassLevelAndTextUnchanged) {
  emit_bot_log(app, "whatever", "");
  const auto events = rec.events("bot:log");
  ASSERT_EQ(events.size(), 1u);
  // Level and message go into the JSON exactly as given, even when empty.
  EXPECT_EQ(events[0].text, R"({"level":"whatever","msg":""})");
}

// A group's name forges no line of the run log, nor hides in it.
TEST(LogRoomName, IsTheNameOnOneLineElseTheId) {
  // Newlines become spaces, invisible and direction-control characters are dropped, and the ends
  // are trimmed; a name left blank falls back to the trimmed id.
  const std::pair<std::string, std::string> cases[] = {
      {"龙虎群", "龙虎群"},
      {" 假\n[ok] 第1期 开奖\u202E群\u200B ", "假 [ok] 第1期 开奖群"},
      {"\u200B\u2060 ", "R:g1"},
      {"", "R:g1"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(log_room_name(name, " R:g1 "), shown) << name;
}

TEST_F(BotLogTest, WebhookAddressOnlyWhenEnabledAndNotBlank) {
  struct Case {
    const char* enabled;
    const char* url;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"1", "  http://hook/x \u3000", "http://hook/x"},
      {"1", " \u3000 ", std::nullopt},
      {"0", "http://hook/x", std::nullopt},
  };
  EXPECT_EQ(enabled_webhook_url(*ctx().db), std::nullopt) << "nothing configured";
  for (const Case& c : cases) {
    set_setting("webhook_enabled", c.enabled);
    set_setting("webhook_url", c.url);
    EXPECT_EQ(enabled_webhook_url(*ctx().db), c.expected) << c.url;
  }
}

TEST_F(BotLogTest, TheRawRowOfAGroupMessage) {
  const json data = {{"conversation_id", "R:g1"}, {"sender", "u1"}, {"content", " hi "}, {"b", 1}, {"a", "\u00e9"}};
  const ChatMessage message = chat_message_from_data(data);
  EXPECT_TRUE(store_group_message_log(*ctx().db, message));
  auto rows = store::list_raw_logs(*db, std::nullopt, true, 10).value();
  ASSERT_EQ(rows.size(), 1u);
  RawMessageLog expected = group_message_log_row(message, rows[0].create_time);
  expected.id = rows[0].id;
  EXPECT_EQ(rows[0], expected);
  // raw_json sorts keys and keeps é as UTF-8, while text_content is the trimmed content.
  EXPECT_EQ(expected.raw_json, R"({"a":"é","b":1,"content":" hi ","conversation_id":"R:g1","sender":"u1"})");
  EXPECT_EQ(expected.event_type, 2000);
  EXPECT_EQ(expected.text_content, "hi");
}

TEST_F(BotLogTest, ALostRowSendsNoPageEvent) {
  const json data = {{"conversation_id", "R:g1"}};
  ASSERT_TRUE(db->with_lock([](Locked& l) -> Result<void> {
    // Without its table the insert fails, so storing reports false and no event is emitted.
    l.exec("DROP TABLE raw_message_logs");
    return {};
  }));
  EXPECT_FALSE(store_group_message_log(*ctx().db, chat_message_from_data(data)));
  EXPECT_TRUE(rec.events().empty());
}

}  // namespace
}  // namespace zelk
