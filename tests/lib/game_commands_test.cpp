/*
 * Checks the game configuration commands against a real store through TaskCommandTest, whose
 * changes() counts the changes made and whose rec_ records events. config reads a room's
 * configuration and save sends one, both answering the stored JSON. The tests cover defaults for
 * unseen rooms, how a save normalizes and refuses values, the link between a group and its #dice
 * room, session start, and the dice trend preview, which renders on the blocking pool.
 * HeldBlockingPool occupies every pool thread so a test can show other calls are answered while a
 * render waits.
 */
#include "lib/game_commands.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "db/game_state.h"
#include "lib/task_command_fixture.h"
#include "runtime/blocking_pool.h"

namespace zelk {
namespace {

using nlohmann::json;

class GameCommands : public testing::TaskCommandTest {
 protected:
  nlohmann::ordered_json config(const std::string& room) { return ok("get_game_config", json{{"roomWxid", room}}); }

  nlohmann::ordered_json save(json cfg) { return ok("save_game_config", json{{"config", std::move(cfg)}}); }
};

TEST_F(GameCommands, ARoomNeverSeenGetsItsKindsDefaultsSilently) {
  // A room id without the #dice suffix defaults to the lottery kind with issue 0, and one with it
  // to dice with issue 1.
  const auto lottery = config("X");
  EXPECT_EQ(lottery["mode"], "lottery");
  EXPECT_EQ(lottery["current_issue"], 0);
  EXPECT_EQ(lottery["enabled"], false);
  EXPECT_EQ(lottery["odds"], 2.0);
  EXPECT_EQ(lottery["dan_words"], "单,蛋,丹");
  const auto dice = config("X#dice");
  EXPECT_EQ(dice["mode"], "dice");
  EXPECT_EQ(dice["current_issue"], 1);
  // Reading defaults counts as no change.
  EXPECT_EQ(changes(), 0u);
}

TEST_F(GameCommands, SavingAnswersWhatTheStoreKept) {
  // Each field is normalized: the id is trimmed, odds 0 and blank dan_words fall back to the
  // defaults, mode follows the room id rather than the request, and session_no 9 is not taken.
  const auto stored = save(json{{"room_wxid", " X "},
                                {"enabled", false},
                                {"odds", 0},
                                {"dan_words", "   "},
                                {"mode", "dice"},
                                {"session_no", 9}});
  EXPECT_EQ(stored["room_wxid"], "X");
  EXPECT_EQ(stored["odds"], 2.0);
  EXPECT_EQ(stored["dan_words"], "单,蛋,丹");
  EXPECT_EQ(stored["mode"], "lottery");
  EXPECT_EQ(stored["session_no"], 1);
  EXPECT_EQ(changes(), 1u);
  // A later read returns exactly what the save answered.
  EXPECT_EQ(config("X"), stored);
}

// Figures that would make the rounds unusable reach the page as an error
// that names the field, and the room keeps what it had.
TEST_F(GameCommands, AFigureOutOfRangeIsRefusedByNameAndNothingIsSaved) {
  // The dump and parse turn the ordered answer into plain json so it compares with later reads.
  const json before = json::parse(save(json{{"room_wxid", "X"}, {"enabled", true}, {"odds", 1.95}}).dump());
  const std::size_t changed = changes();
  // Each row puts fields out of their allowed range and names the field the error must mention;
  // bet_min 500 above bet_max 100 is blamed on bet_max.
  const struct {
    json fields;
    const char* named;
  } cases[] = {
      {{{"odds", 1e308}}, "odds"},
      {{{"odds", -2}}, "odds"},
      {{{"rake_rate", 5}}, "rake_rate"},
      {{{"lock_before_sec", -30}}, "lock_before_sec"},
      {{{"bet_min", 500}, {"bet_max", 100}}, "bet_max"},
  };
  for (const auto& c : cases) {
    json sent = before;
    sent["enabled"] = false;  // a save that went through would show here
    sent.update(c.fields);
    const auto answer = call("save_game_config", json{{"config", sent}});
    EXPECT_FALSE(answer.ok) << c.fields.dump();
    EXPECT_NE(answer.error.find(c.named), std::string::npos) << answer.error;
    EXPECT_EQ(json::parse(config("X").dump()), before) << c.fields.dump();
  }
  // No refused save counted a change.
  EXPECT_EQ(changes(), changed);
}

TEST_F(GameCommands, SwitchingOneKindOnSwitchesTheOtherOff) {
  // X and X#dice belong to one group; enabling X after its dice room leaves the dice room
  // disabled.
  save(json{{"room_wxid", "X#dice"}, {"enabled", true}});
  save(json{{"room_wxid", "X"}, {"enabled", true}});
  EXPECT_EQ(config("X#dice")["enabled"], false);
  EXPECT_EQ(config("X")["enabled"], true);
}

TEST_F(GameCommands, PlayKindIsOnePerGroup) {
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X"}}), "单双");
  // Setting the kind through the #dice id changes it for X too; the kind is trimmed and the answer
  // is null.
  EXPECT_EQ(ok("set_play_kind", json{{"roomWxid", "X#dice"}, {"kind", " 大小 "}}), nullptr);
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X"}}), "大小");
  // An empty kind goes back to the default, read here through the #dice id.
  ok("set_play_kind", json{{"roomWxid", "X"}, {"kind", ""}});
  EXPECT_EQ(ok("get_play_kind", json{{"roomWxid", "X#dice"}}), "单双");
  // Only the two sets count as changes; reads do not.
  EXPECT_EQ(changes(), 2u);
}

TEST_F(GameCommands, APrimaryRoomIsTheEnabledRoomThatLinksTheGroup) {
  // With no enabled room linking it, a group resolves to itself, trimmed.
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", " Y "}}), "Y");
  save(json{{"room_wxid", "P"}, {"enabled", true}, {"linked_room", "Y"}});
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y"}}), "P");
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y#dice"}}), "P");
  // Once P is disabled, its link no longer counts and Y resolves to itself again.
  save(json{{"room_wxid", "P"}, {"enabled", false}, {"linked_room", "Y"}});
  EXPECT_EQ(ok("resolve_primary_room", json{{"roomWxid", "Y"}}), "Y");
}

TEST_F(GameCommands, ANewSessionStartsAtTheCurrentIssueAndUnlocks) {
  // The read makes X's configuration, so the store calls below have a row to change; a room never
  // read, like never-seen, has none and the session start fails.
  config("X");
  ASSERT_TRUE(store::set_current_issue(db(), "X", 57));
  ASSERT_TRUE(store::set_betting_locked(db(), "X", true));
  // session_no goes from 1 to 2, session_base becomes the current issue less one (57 - 1 = 56),
  // and betting is unlocked.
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
  const auto from_group = run_command("preview_dice_trend", json{{"roomWxid", "X"}});
  const auto from_dice = run_command("preview_dice_trend", json{{"roomWxid", "X#dice"}});
  // The group id and its #dice id both render, each answering a PNG data URL.
  for (const auto& answer : {from_group, from_dice}) {
    ASSERT_TRUE(answer.ok) << answer.error;
    const std::string url = answer.value.get<std::string>();
    // base64 of the PNG signature "\x89PNG\r\n\x1a\n".
    EXPECT_EQ(url.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << url.substr(0, 60);
  }
  EXPECT_EQ(config("X#dice")["mode"], "dice");  // its configuration was made on the way
  EXPECT_TRUE(rec_.events().empty());
}

// Every thread of the blocking pool held until release() (or the end of the
// test), so that work handed to the pool waits there meanwhile.
class HeldBlockingPool {
 public:
  // The latch starts at the thread count, so the constructor waits until each thread runs one
  // blocking job; work posted afterwards queues behind them.
  HeldBlockingPool() : started_(static_cast<std::ptrdiff_t>(blocking_pool_threads())) {
    for (std::size_t n = 0; n < blocking_pool_threads(); ++n) {
      boost::asio::post(blocking_pool(), [this] {
        started_.count_down();
        released_.wait();
      });
    }
    started_.wait();
  }
  ~HeldBlockingPool() { release(); }
  // done_ keeps a second release, as from the destructor, from counting the latch below zero.
  void release() {
    if (!done_) released_.count_down();
    done_ = true;
  }

 private:
  std::latch started_;
  std::latch released_{1};
  bool done_ = false;
};

TEST_F(GameCommands, ThePageIsAnsweredWhileAPreviewRenders) {
  HeldBlockingPool held;
  auto preview = std::make_shared<testing::CommandAnswer>();
  auto previewed = std::make_shared<Notifier>();
  // The reply records the answer and notifies, so the test can later wait for a preview that has
  // not answered yet.
  IpcCall call{"preview_dice_trend", IpcPayload::from_json(json{{"roomWxid", "X"}}),
               testing::recording_reply(preview, [previewed] { previewed->notify(); })};
  // Handled, though not answered while every pool thread is held.
  EXPECT_TRUE(dispatch_command(ctx(), call));

  // The preview's render waits on the pool; the page's next call is answered all the same.
  const auto other = run_command("get_play_kind", json{{"roomWxid", "X"}});
  EXPECT_TRUE(other.ok) << other.error;
  EXPECT_FALSE(preview->answered);

  held.release();
  run([&]() -> boost::asio::awaitable<void> {
    // Checking answered first avoids waiting for a notification that already fired.
    if (!preview->answered) co_await previewed->wait();
  });
  EXPECT_TRUE(preview->ok) << preview->error;
}

}  // namespace
}  // namespace zelk
