/*
 * Checks the admin command that moves points to a mentioned player. parse_score_command reads the
 * grammar, and score_reply_text with role_word builds the reply. score_command_actions is run
 * against a real store, where the operator's own balance pays what he gives and takes back what he
 * removes. It returns nullopt when the message is no score command for it, so later commands may
 * try. Otherwise the actions are a log line, a mention reply and data_changed on success, or a
 * warning and a reply to the operator on refusal.
 */
#include "handler/commands/score_commands.h"

#include <gtest/gtest.h>

#include "db/roles.h"
#include "handler/chat_fixture.h"
#include "db/players.h"
#include "db/score_records.h"

namespace zelk {
namespace {

using testing::log_line;
using testing::mention;

// A mention comes first, then 上 (positive) or 下 (negative), with optional 分 before or after the
// amount and optional spaces. The amount is a positive whole number in ASCII digits, with nothing
// after it.
TEST(ScoreGrammar, Table) {
  struct Case {
    std::string text;
    std::optional<ScoreAmount> amount;
  };
  // A refused oversized amount is shown as amount 0 with the too-large flag set.
  const ScoreAmount too_large{0, true};
  const Case cases[] = {
      {"@B 上100", ScoreAmount{100}},
      {"@B上100", ScoreAmount{100}},
      {"@B 上 100", ScoreAmount{100}},
      {"@B 上100分", ScoreAmount{100}},
      {"@B 上分100", ScoreAmount{100}},
      {"@B 上 100 分", ScoreAmount{100}},
      {"@B 上 分 100 分 \u3000", ScoreAmount{100}},
      {"@B 下分 50", ScoreAmount{-50}},
      {"上100 @B", std::nullopt},  // text after the amount
      {"@B 上100块", std::nullopt},
      {"@B 上0", std::nullopt},
      {"@B 上000", std::nullopt},
      {"@B 上１００", std::nullopt},  // full-width digits
      {"@B 上10.5", std::nullopt},
      {"@B 上+100", std::nullopt},
      {"@B 上-100", std::nullopt},
      {"@B8上100", std::nullopt},  // the digit belongs to the name
      {"@B 左100", std::nullopt},
      {"B 上100", std::nullopt},  // no mention
      {"@B 100", std::nullopt},
      {"100", std::nullopt},
      {"@上", std::nullopt},
      {"@B 上分分100", std::nullopt},
      {"@B 上1e3", std::nullopt},
      // Whole amounts up to the largest, never rounded; past it, too large.
      {"@B 上1000000000000000", ScoreAmount{1'000'000'000'000'000}},
      {"@B 下999999999999999", ScoreAmount{-999'999'999'999'999}},
      {"@B 上1000000000000001", too_large},
      {"@B 下99999999999999999999", too_large},
      {"@B 上1" + std::string(307, '0'), too_large},
  };
  for (const Case& c : cases) {
    // Only 40 bytes are traced, so the 308-digit case stays readable.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(parse_score_command(c.text), c.amount);
  }
}

TEST(ScoreTexts, ReplyAndRoleWords) {
  // The operator's balance before is derived from the one after: 900+100=1000 for 上, and
  // 950-50=900 for 下.
  EXPECT_EQ(score_reply_text("B", 100, 300, "管理", "A", 900), "@B 已上100分，B余额300，管理:A余额1000-100=900");
  EXPECT_EQ(score_reply_text("B", -50, 150, "总管", "A", 950), "@B 已下50分，B余额150，总管:A余额900+50=950");
  // Fractions are cut, not rounded.
  EXPECT_EQ(score_reply_text("B", 100, 99.9, "超管", "A", -0.5), "@B 已上100分，B余额99，超管:A余额100-100=0");
  EXPECT_EQ(role_word(0), "玩家");
  EXPECT_EQ(role_word(1), "管理");
  EXPECT_EQ(role_word(2), "超管");
  EXPECT_EQ(role_word(3), "总管");
  // Any role number outside 1 to 3 reads as 玩家.
  EXPECT_EQ(role_word(7), "玩家");
}

class ScoreCommand : public testing::ChatDbTest {
 protected:
  // admin holds 1000, is an admin, and owns pB, who holds 200.
  void SetUp() override {
    ChatDbTest::SetUp();
    grant(kRoom, "admin", "A", 1000);
    ASSERT_TRUE(store::set_player_admin(db(), kRoom, "admin", true));
    grant(kRoom, "pB", "B", 200);
    ASSERT_TRUE(store::link_player_agent(db(), kRoom, "pB", "admin", "A"));
  }

  // "bot" stands as the bot's own id, which is never taken as the target.
  std::optional<ChatActions> run(const std::string& sender, const std::string& name, const std::string& text,
                                 std::vector<std::string> at_list, const MentionedMembers& members = {}) {
    ChatMessage m = message(sender, name, text);
    m.at_list = std::move(at_list);
    return score_command_actions(db(), m, "bot", members, kRoom);
  }
};

// Giving 100 moves it from admin to pB (900, 300). Taking 50 back returns it to admin (950).
TEST_F(ScoreCommand, AnAdminPaysHisPlayer) {
  EXPECT_EQ(run("admin", "A", "@B 上100", {"pB"}),
            (ChatActions{log_line("ok", "管理 A 给 B 上100 分"),
                         mention(kRoom, "pB", "@B 已上100分，B余额300，管理:A余额1000-100=900"),
                         ChatAction::data_changed()}));
  EXPECT_EQ(score(kRoom, "pB"), 300);
  EXPECT_EQ(score(kRoom, "admin"), 900);

  EXPECT_EQ(
      run("admin", "A", "@B 下分 50", {"pB"}),
      (ChatActions{log_line("ok", "管理 A 给 B 下50 分"),
                   mention(kRoom, "pB", "@B 已下50分，B余额250，管理:A余额900+50=950"), ChatAction::data_changed()}));
  EXPECT_EQ(score(kRoom, "admin"), 950);
}

// The sender and bot mentions are skipped, and the first other id, pC, is the target. pB is not
// touched.
TEST_F(ScoreCommand, TheTargetIsTheFirstMentionOfSomeoneElse) {
  grant(kRoom, "pC", "C", 0);
  ASSERT_TRUE(store::link_player_agent(db(), kRoom, "pC", "admin", "A"));
  // The mentioned name wins over the stored one.
  auto done = run("admin", "A", "@A @bot @老三 上100", {"admin", "bot", "pC", "pC"}, {{"pC", "老三"}});
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)[1], mention(kRoom, "pC", "@老三 已上100分，老三余额100，管理:A余额1000-100=900"));
  EXPECT_EQ(score(kRoom, "pB"), 200);

  const ChatActions hint{ChatAction::direct_text(kRoom, std::string(kScoreNeedsMention))};
  // Without at_list entries the mention was typed, so kScoreNeedsMention is replied and nothing
  // moves.
  EXPECT_EQ(run("admin", "A", "@B 上100", {}), hint);  // typed by hand
  EXPECT_EQ(run("admin", "A", "@A 上100", {"admin", "bot"}), hint);
  EXPECT_EQ(score(kRoom, "admin"), 900);
}

// Two targets, two amounts or repeated lines get kScoreOneAtATime, and no balance changes. In
// "@下1号" the name reads as an amount because pNew is unknown.
TEST_F(ScoreCommand, OneCommandMovesOneAmountForOnePlayer) {
  grant(kRoom, "pC", "C", 0);
  ASSERT_TRUE(store::link_player_agent(db(), kRoom, "pC", "admin", "A"));
  const ChatActions hint{ChatAction::direct_text(kRoom, std::string(kScoreOneAtATime))};
  struct Case {
    std::string text;
    std::vector<std::string> at_list;
  };
  for (const Case& c : std::vector<Case>{
           {"@B 上100 @C 上200", {"pB", "pC"}},
           {"@B @C 上100", {"pB", "pC"}},
           {"@B 上100 上200", {"pB"}},
           {"@B 上100 下分 50", {"pB"}},
           {"@B 上100\n@B 上100", {"pB", "pB"}},
           {"@下1号 上100", {"pNew"}},  // a name read as an amount, of nobody known
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(run("admin", "A", c.text, c.at_list), hint);
  }
  EXPECT_EQ(score(kRoom, "pB"), 200);
  EXPECT_EQ(score(kRoom, "pC"), 0);
  EXPECT_EQ(score(kRoom, "admin"), 1000);

  // A name that reads like an amount is no second amount once it is known
  // as a mention.
  grant(kRoom, "pU", "上1哥", 0);
  ASSERT_TRUE(store::link_player_agent(db(), kRoom, "pU", "admin", "A"));
  auto done = run("admin", "A", "@上1哥 上100", {"pU"}, {{"pU", "上1哥"}});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 3u);
  EXPECT_EQ(score(kRoom, "pU"), 100);
  // Known by his stored name, as when the mention carries no name.
  done = run("admin", "A", "@上1哥 上100", {"pU"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->size(), 3u);
  EXPECT_EQ(score(kRoom, "pU"), 200);
}

// Amounts above 1,000,000,000,000,000 are refused before the store is touched. The target is not
// registered and no score record is written.
TEST_F(ScoreCommand, AnAmountPastTheLargestMovesNothing) {
  const ChatActions refused{log_line("warn", "管理上下分失败: 上下分金额不能超过 1000000000000000"),
                            mention(kRoom, "admin", "@A 上下分金额不能超过 1000000000000000")};
  for (const std::string& text : {std::string("@新人 上99999999999999999999"), "@新人 下1" + std::string(307, '0'),
                                  std::string("@新人 上1000000000000050")}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(run("admin", "A", text, {"pNew"}), refused);
  }
  EXPECT_EQ(score(kRoom, "admin"), 1000);
  auto player = store::get_player(db(), kRoom, "pNew");
  ASSERT_TRUE(player);
  EXPECT_FALSE(*player);  // not even registered
  auto records =
      store::list_score_records(db(), kRoom, std::nullopt, std::string_view("admin"), std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

TEST_F(ScoreCommand, APlayersLookAlikeIsLeftToTheNextCommands) {
  // A non-admin sender, or text outside the grammar, gets nullopt so other commands may handle it.
  EXPECT_EQ(run("pB", "B", "@A 上100", {"admin"}), std::nullopt);
  EXPECT_EQ(run("stranger", "S", "@A 上100", {"admin"}), std::nullopt);
  EXPECT_EQ(run("admin", "A", "@B 上100块", {"pB"}), std::nullopt);
  EXPECT_EQ(score(kRoom, "admin"), 1000);
}

// Each store refusal returns a warning log prefixed with the operator's role word, and a reply
// mentioning the operator.
TEST_F(ScoreCommand, TheStoresRefusalsReachTheOperator) {
  const auto refused = [](const std::string& level_word, const std::string& e) {
    return ChatActions{log_line("warn", level_word + "上下分失败: " + e), mention(kRoom, "admin", "@A " + e)};
  };
  // The player's balance of 200 cannot cover taking 500, and the admin's 1000 cannot cover giving
  // 5000.
  EXPECT_EQ(run("admin", "A", "@B 下500", {"pB"}), refused("管理", "玩家余额不足，当前 200，本次需要 500"));
  EXPECT_EQ(run("admin", "A", "@B 上5000", {"pB"}),
            refused("管理", "管理余额不足，当前 1000，本次需要 5000（请上级充值）"));

  grant(kRoom, "pD", "D", 0);
  // pD has no agent, and after binding to "other" he is not admin's player.
  EXPECT_EQ(run("admin", "A", "@D 上100", {"pD"}), refused("管理", "该玩家还没有归属，请先在后台把他绑定到你名下"));
  ASSERT_TRUE(store::link_player_agent(db(), kRoom, "pD", "other", "O"));
  EXPECT_EQ(run("admin", "A", "@D 上100", {"pD"}), refused("管理", "只能给自己名下的玩家上下分"));

  ASSERT_TRUE(store::set_player_admin(db(), kRoom, "a2", true));
  EXPECT_EQ(run("admin", "A", "@A2 上100", {"a2"}), refused("管理", "管理不能给同级的管理上下分"));
  ASSERT_TRUE(store::set_player_super_admin(db(), kRoom, "boss", true));
  EXPECT_EQ(run("admin", "A", "@Boss 上100", {"boss"}), refused("管理", "管理不能给上级的超管上下分"));

  // A refusal leaves no trace; the target is still registered as a player.
  EXPECT_EQ(score(kRoom, "admin"), 1000);
  EXPECT_EQ(score(kRoom, "pB"), 200);
  auto records =
      store::list_score_records(db(), kRoom, std::nullopt, std::string_view("admin"), std::nullopt, std::nullopt, 100);
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

// A chief admin pays a player bound to nobody. The empty operator name falls back to "chief", and
// the unknown player is shown by his id.
TEST_F(ScoreCommand, AChiefAdminMovesAnyonesPointsAndHomeRoomsAreNoted) {
  grant(kRoom, "chief", "总", 5000);
  ASSERT_TRUE(store::set_player_chief_admin(db(), kRoom, "chief", true));
  auto done = run("chief", "", "@新人 上100", {"newbie"});
  ASSERT_TRUE(done);
  // No name given: the operator is shown by his id, the new player by his id
  // until a name is known.
  EXPECT_EQ(*done,
            (ChatActions{log_line("ok", "总管 chief 给 newbie 上100 分"),
                         mention(kRoom, "newbie", "@newbie 已上100分，newbie余额100，总管:chief余额5000-100=4900"),
                         ChatAction::data_changed()}));
  auto players = store::list_players(db(), kRoom);
  ASSERT_TRUE(players);
  bool found = false;
  // The newly registered player must carry this room as his home room.
  for (const GamePlayer& p : *players) {
    if (p.player_wxid != "newbie") continue;
    found = true;
    EXPECT_EQ(p.home_room, kRoom);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zelk
