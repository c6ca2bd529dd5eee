#include "lib/game_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/command_fixture.h"

namespace zelk {
namespace {

using nlohmann::json;

class GameCommands : public testing::CommandTest {
 protected:
  nlohmann::ordered_json config(const std::string& room) { return ok("get_game_config", json{{"roomWxid", room}}); }

  nlohmann::ordered_json save(json cfg) { return ok("save_game_config", json{{"config", std::move(cfg)}}); }
};

TEST_F(GameCommands, ARoomNeverSeenGetsItsKindsDefaultsSilently) {
  const auto lottery = config("X");
  EXPECT_EQ(lottery["mode"], "lottery");
  EXPECT_EQ(lottery["current_issue"], 0);
  EXPECT_EQ(lottery["enabled"], false);
  EXPECT_EQ(lottery["odds"], 2.0);
  EXPECT_EQ(lottery["dan_words"], "单,蛋,丹");
  const auto dice = config("X#dice");
  EXPECT_EQ(dice["mode"], "dice");
  EXPECT_EQ(dice["current_issue"], 1);
  EXPECT_EQ(changes(), 0u);
}

TEST_F(GameCommands, SavingAnswersWhatTheStoreKept) {
  const auto stored = save(json{{"room_wxid", " X "},
                                {"enabled", false},
                                {"odds", 0},
                                {"bet_min", -5},
                                {"dan_words", "   "},
                                {"mode", "dice"},
                                {"session_no", 9}});
  EXPECT_EQ(stored["room_wxid"], "X");
  EXPECT_EQ(stored["odds"], 2.0);
  EXPECT_EQ(stored["bet_min"], 0.0);
  EXPECT_EQ(stored["dan_words"], "单,蛋,丹");
  EXPECT_EQ(stored["mode"], "lottery");
  EXPECT_EQ(stored["session_no"], 1);
  EXPECT_EQ(changes(), 1u);
  EXPECT_EQ(config("X"), stored);
}

TEST_F(GameCommands, SwitchingOneKindOnSwitchesTheOtherOff) {
  save(json{{"room_wxid", "X#dice"}, {"enabled", true}});
  save(json{{"room_wxid", "X"}, {"enabled", true}});
  EXPECT_EQ(config("X#dice")["enabled"], false);
  EXPECT_EQ(config("X")["enabled"], true);
}

TEST_F(GameCommands, PlayKindIsOnePerGroup) {
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X"}}), "单双");
  EXPECT_EQ(ok("set_play_kind", json{{"roomWxid", "X#dice"}, {"kind", " 大小 "}}), nullptr);
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X"}}), "大小");
  ok("set_play_kind", json{{"roomWxid", "X"}, {"kind", ""}});
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X#dice"}}), "单双");
  EXPECT_EQ(changes(), 2u);
}

TEST_F(GameCommands, APrimaryRoomIsTheEnabledRoomThatLinksTheGroup) {
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", " Y "}}), "Y");
  save(json{{"room_wxid", "P"}, {"enabled", true}, {"linked_room", "Y"}});
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y"}}), "P");
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y#dice"}}), "P");
  save(json{{"room_wxid", "P"}, {"enabled", false}, {"linked_room", "Y"}});
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y"}}), "Y");
}

TEST_F(GameCommands, ANewSessionStartsAtTheCurrentIssueAndUnlocks) {
  config("X");
  ASSERT_TRUE(db().set_current_issue("X", 57));
  ASSERT_TRUE(db().set_betting_locked("X", true));
  EXPECT_EQ(ok("start_game_session", json{{"roomWxid", "X"}}), 2);
  const auto after = config("X");
  EXPECT_EQ(after["session_no"], 2);
  EXPECT_EQ(after["session_base"], 56);
  EXPECT_EQ(after["betting_locked"], false);
  EXPECT_EQ(changes(), 1u);

  auto none = call("start_game_session", json{{"roomWxid", "never-seen"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "Query returned no rows");
  EXPECT_EQ(changes(), 1u);
}

TEST_F(GameCommands, ThePreviewDrawsTheGroupsDiceRoomInline) {
  const auto from_group = ok("preview_dice_trend", json{{"roomWxid", "X"}});
  const auto from_dice = ok("preview_dice_trend", json{{"roomWxid", "X#dice"}});
  for (const auto& answer : {from_group, from_dice}) {
    const std::string url = answer.get<std::string>();
    // base64 of the PNG signature "\x89PNG\r\n\x1a\n".
    EXPECT_EQ(url.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << url.substr(0, 60);
  }
  EXPECT_EQ(config("X#dice")["mode"], "dice");  // its configuration was made on the way
  EXPECT_TRUE(rec_.events().empty());
}

}  // namespace
}  // namespace zelk
