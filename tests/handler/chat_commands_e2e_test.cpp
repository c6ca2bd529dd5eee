// The chat commands of players and admins through the whole message path:
// the chat client stand-in, the listener, the intake and a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/roles.h"
#include "handler/intake_fixture.h"
#include "db/bets.h"
#include "db/game_config.h"
#include "db/players.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

class ChatCommandsE2e : public testing::IntakeFixture {
 protected:
  static constexpr const char* kRoom = "R:g1";

  void SetUp() override { open_room_with_ann(); }

  // A group text with a message id of its own in the whole process: the
  // duplicate check remembers ids across tests, and the fixture's ids start
  // again with every test.
  json text_from(const std::string& sender, const std::string& nick, const std::string& text,
                 const std::vector<std::string>& at = {}) {
    static int seq = 0;
    json m = group_text("g1", sender, nick, text, at);
    m["msgId"] = "chat-commands-" + std::to_string(++seq);
    return m;
  }

  // (mentioned id, text) of every send, in no particular order: background
  // replies may overtake each other.
  static std::vector<std::pair<std::string, std::string>> texts(const json& sent) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json& s : sent) out.emplace_back(s.value("atUid", ""), s.value("text", ""));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ChatCommandsE2e, APlayersBetStatementAndRefusal) {
  json sent;
  run([&]() -> awaitable<void> {
    co_await start();
    const json bet = text_from("u1", "Ann", "单100");
    const json odd = text_from("u1", "Ann", "单120");
    const json statement = text_from("u1", "Ann", " 1 ");
    co_await deliver(bet);
    co_await deliver(odd);
    co_await deliver(statement);
    co_await until_handled(3);
    sent = co_await until_sent(2);
  });
  // The placed bet is not answered in the chat.
  EXPECT_EQ(texts(sent), (std::vector<std::pair<std::string, std::string>>{
                             {"u1", "@Ann \n总上：1000   总下：0\n\n输赢：0   余额：900"},
                             {"u1", "@Ann 下注金额必须是50的倍数。下注格式:单100/双100。"},
                         }));
  for (const json& s : sent) EXPECT_EQ(s.value("target", ""), "g1");
  EXPECT_EQ(rec.count_log("ok", "第5001期下注：Ann 单100"), 1u);
  const auto bets = store::round_bets(*db, kRoom, 5001).value();
  ASSERT_EQ(bets.size(), 1u);
  EXPECT_EQ(bets[0].player_wxid, "u1");
  EXPECT_EQ(bets[0].direction, "单");
  EXPECT_EQ(bets[0].amount, 100);
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 900);
}

// Amounts past the largest stake and digits of another script are answered
// with why they were not taken, and nothing is stored for them.
TEST_F(ChatCommandsE2e, BetsThatCannotBeTakenAreAnsweredNotStored) {
  const std::string googol_like = "单1" + std::string(307, '0');  // a multiple of 50
  json sent;
  run([&]() -> awaitable<void> {
    co_await start();
    for (const std::string& text :
         {std::string("单99999999999999999999"), googol_like, std::string("单５０"), std::string("单五十"),
          std::string("單100")}) {
      co_await deliver(text_from("u1", "Ann", text));
    }
    co_await until_handled(5);
    sent = co_await until_sent(5);
  });
  const std::string bad_format = "@Ann 下注格式不对，请按示例发送。下注格式:单100/双100。";
  EXPECT_EQ(texts(sent), (std::vector<std::pair<std::string, std::string>>{
                             {"u1", bad_format},
                             {"u1", bad_format},
                             {"u1", bad_format},
                             {"u1", "@Ann 投注 1" + std::string(kMaxQuotedChars - 2, '0') + "… 超过最大限额 1000000000000000"},
                             {"u1", "@Ann 投注 99999999999999999999 超过最大限额 1000000000000000"},
                         }));
  EXPECT_TRUE(store::round_bets(*db, kRoom, 5001).value().empty());
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 1000);
}

TEST_F(ChatCommandsE2e, AnAdminBindsAPlayerThenPaysHim) {
  ASSERT_TRUE(store::set_player_admin(*db, kRoom, "u1", true));
  ASSERT_TRUE(store::ensure_player(*db, kRoom, "u2", "Bob"));
  ASSERT_TRUE(store::set_player_super_admin(*db, kRoom, "u3", true));
  json sent;
  run([&]() -> awaitable<void> {
    co_await start();
    const json early = text_from("u1", "Ann", "@Bob 上100", {"u2"});  // not bound yet
    const json bind = text_from("u1", "Ann", "@Bob 绑定", {"u2"});
    const json pay = text_from("u1", "Ann", "@Bob 上100", {"u2"});
    const json upward = text_from("u1", "Ann", "@Cid 上100", {"u3"});
    co_await deliver(early);
    co_await deliver(bind);
    co_await deliver(pay);
    co_await deliver(upward);
    co_await until_handled(4);
    sent = co_await until_sent(4);
  });
  EXPECT_EQ(texts(sent), (std::vector<std::pair<std::string, std::string>>{
                             {"u1", "@Ann 管理不能给上级的超管上下分"},
                             {"u1", "@Ann 该玩家还没有归属，请先在后台把他绑定到你名下"},
                             {"u2", "@Bob 已上100分，Bob余额100，管理:Ann余额1000-100=900"},
                             {"u2", "@Bob 已绑定"},
                         }));
  EXPECT_TRUE(rec.has_log("ok", "管理 Ann 给 Bob 上100 分"));
  EXPECT_TRUE(rec.has_log("warn", "管理上下分失败: 管理不能给上级的超管上下分"));
  EXPECT_EQ(store::player_score(*db, kRoom, "u2").value(), 100);
  EXPECT_EQ(store::player_score(*db, kRoom, "u1").value(), 900);
  EXPECT_EQ(store::get_player(*db, kRoom, "u2").value()->agent_id, "u1");
}

}  // namespace
}  // namespace zelk
