// The chat-message handler: drops, blocked senders and the admins' private commands.
#include <gtest/gtest.h>

#include "db/roles.h"
#include "handler/chat_message.h"
#include "handler/handler_fixture.h"
#include "handler/intake/hook_event.h"
#include "handler/intake/message_handler.h"
#include "db/monitor_rooms.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

class MessageHandlerTest : public testing::HandlerTest {
 protected:
  // Converts the raw JSON into a ChatMessage and awaits handle_chat_message inside the fixture's
  // run loop, so each step's direct effects are visible when it returns, though replies sent in
  // the background may still be pending.
  void handle(json data) {
    run([&]() -> awaitable<void> {
      auto handling = handle_chat_message(ctx(), chat_message_from_data(data));
      co_await std::move(handling);
    });
  }
  // The conversation id is the sender with an "S:" prefix, so private_text("u1", "报表") yields
  // conversation "S:u1", the id the report log names.
  static json private_text(const std::string& sender, const std::string& text) {
    return {{"conversation_id", "S:" + sender}, {"sender", sender}, {"content", text}};
  }
  // The tests below rely on admin status in one room, here R:g9, being enough for a private
  // command to be answered.
  void make_admin(const std::string& id) { ASSERT_TRUE(store::set_player_admin(*db, "R:g9", id, true)); }
  // A room list that fails to load counts as touched, so this holds only when nothing was sent, no
  // event was recorded and the store really has no rooms.
  bool untouched() {
    auto rooms = store::list_rooms(*db);
    return chat.requests().empty() && rec.events().empty() && rooms && rooms->empty();
  }
};

TEST_F(MessageHandlerTest, DroppedMessagesLeaveNoTrace) {
  log_in_bot("bot1");
  // Separators mixed on purpose: full-width comma and semicolon, ASCII ones, a tab and ideographic
  // spaces (U+3000) around x7; the sender " x7 " below shows senders are trimmed before matching.
  set_setting("blocked_senders", "x1，x2；x3 x4,x5;x6\t \u3000x7\u3000");
  connect();
  const std::vector<json> dropped = {
      json::object(),
      {{"conversation_id", " \u3000"}, {"sender", "u1"}, {"content", "1"}},
      {{"conversation_id", "R:g1"}, {"sender", "bot1"}, {"content", "1"}},
      {{"conversation_id", "R:g1"}, {"sender", " x7 "}, {"content", "1"}},
      private_text("u1", "你好"),
  };
  for (const json& data : dropped) handle(data);
  // Blocked senders are dropped before command handling, so even the report command gets no reply.
  for (const char* id : {"x1", "x2", "x3", "x4", "x5", "x6"}) handle(private_text(id, "报表"));
  EXPECT_TRUE(untouched());
}

TEST_F(MessageHandlerTest, TheIntakesHandlerHandsEachMessageOn) {
  // A default ChatMessage has no conversation and is dropped; one carrying only a conversation id
  // is still handled and registers R:g1.
  const std::vector<ChatMessage> messages = {ChatMessage{}, chat_message_from_data(json{{"conversation_id", "R:g1"}})};
  for (const ChatMessage& message : messages) {
    run([&]() -> awaitable<void> {
      auto handling = handle_hook_event(ctx(), message);
      co_await std::move(handling);
    });
  }
  const auto rooms = store::list_rooms(*db).value();
  ASSERT_EQ(rooms.size(), 1u) << "the message without a conversation was dropped, the other one handled";
  EXPECT_EQ(rooms[0].room_wxid, "R:g1");
}

TEST_F(MessageHandlerTest, BlockedListAndOwnIdRules) {
  // Empty pieces from ",," and trailing spaces are discarded, and CR/LF also split.
  EXPECT_EQ(blocked_sender_ids("a，b；c d,e;f\r\n g ,, "),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_TRUE(blocked_sender_ids("").empty());
  EXPECT_TRUE(is_blocked_sender(ctx(), "x") == false) << "an empty setting blocks nobody";
  set_setting("blocked_senders", "x");
  EXPECT_TRUE(is_blocked_sender(ctx(), " x "));
  // A sender that trims to nothing never matches.
  EXPECT_FALSE(is_blocked_sender(ctx(), " "));
  // Not logged in yet: nobody's message is the bot's own.
  handle({{"conversation_id", "R:g1"}, {"sender", ""}, {"content", "1"}});
  // With no bot id yet, an empty sender is not taken as the bot's own, so the message creates a
  // room.
  EXPECT_FALSE(untouched());
}

TEST_F(MessageHandlerTest, PrivateReportGoesToAnAdminOnly) {
  make_admin("u1");
  connect();
  // Spaces around the command are trimmed; "报表？" and "报表 今天" are not the command and leave no log,
  // which is why exactly two logs are awaited.
  handle(private_text("u1", " 报表 "));
  handle(private_text("u2", "报表"));
  handle(private_text("u1", "报表？"));
  handle(private_text("u1", "报表 今天"));
  // The answer goes out in the background.
  run([&]() -> awaitable<void> { co_await rec.until([&] { return rec.logs().size() == 2; }); });
  ASSERT_EQ(sends().size(), 1u);
  // The friend target is the sender without the "S:" prefix; "0群" because no group game is
  // running.
  EXPECT_EQ(sends()[0], (json{{"scope", "friend"}, {"target", "u1"}, {"text", "📊 报表\n\n暂无进行中的游戏群"}}));
  EXPECT_EQ(rec.logs(), (std::vector<std::pair<std::string, std::string>>{{"warn", "非管理私聊指令，已忽略：u2 报表"},
                                                                          {"ok", "私聊报表已回复：S:u1（0群）"}}));
}

TEST_F(MessageHandlerTest, PrivateReportIsLoggedAlsoWhenNotSent) {
  make_admin("u1");
  // Every chat-client request gets HTTP 500.
  answer = [](const testing::FakeRequest&) { return testing::FakeReply{500, "{}"}; };
  handle(private_text("u1", "报表"));  // not connected
  connect();
  handle(private_text("u1", "报表"));  // connected, the send fails
  run([&]() -> awaitable<void> {
    // The ok log is written on both attempts, although only the connected one made a request.
    co_await rec.until([&] { return rec.count_log("ok", "私聊报表已回复：S:u1（0群）") == 2; });
  });
  EXPECT_EQ(chat.requests().size(), 1u);
  EXPECT_EQ(rec.count_log("ok", "私聊报表已回复：S:u1（0群）"), 2u);
}

TEST_F(MessageHandlerTest, PrivateBillsGoThroughTheRegisteredHook) {
  make_admin("u1");
  handle(private_text("u1", "账单"));  // no hook yet: no answer, no error
  EXPECT_TRUE(rec.logs().empty());

  std::vector<std::string> asked;
  auto hook = std::make_shared<PrivateBillsHook>();
  hook->reply_bills_privately = [&asked](HandlerCtx, std::string conversation) -> awaitable<void> {
    asked.push_back(conversation);
    co_return;
  };
  // Registered through app.manage, the hook is found for later messages.
  app.manage(hook);
  handle(private_text("u1", "账单"));
  handle(private_text("u2", "账单"));
  // Polling runs the background reply; the non-admin u2 never reaches the hook.
  io.poll();  // the reply runs in the background
  EXPECT_EQ(asked, (std::vector<std::string>{"S:u1"}));
  EXPECT_TRUE(rec.has_log("warn", "非管理私聊指令，已忽略：u2 账单"));
}

}  // namespace
}  // namespace zelk
