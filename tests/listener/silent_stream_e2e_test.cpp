// A chat client whose event stream falls silent right after it opened, with
// the whole message path behind the listener: the stand-in as a real
// process, the intake and its handlers, a real store.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "db/bets.h"
#include "db/game_config.h"
#include "db/players.h"
#include "handler/intake_fixture.h"
#include "util/time.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

class SilentStreamE2e : public testing::IntakeFixture {
 protected:
  static constexpr const char* kRoom = "R:g1";

  void SetUp() override { open_room_with_ann(); }
};

// The stream carried its greeting and nothing more: no heartbeat had come
// when it fell silent. It is taken for dead when the silence limit has
// passed since its last byte, opened again after the first pause, and the
// bet sent next is stored.
TEST_F(SilentStreamE2e, AStreamMutedBeforeItsFirstHeartbeatIsOpenedAgainAndTheNextBetIsStored) {
  run([&]() -> awaitable<void> {
    co_await start();
    const json mute = {{"mute", true}};
    const json muted = co_await sim("/_sim/streams", mute);
    EXPECT_EQ(muted.value("muted", 0), 1);
    listener_time->silence();  // the silence limit passes
    std::function<bool()> back = [this] {
      return rec.count_log("ok", "已连接 Marlo 消息流") >= 2 && state->snapshot().connected;
    };
    co_await rec.until(back);

    json bet = group_text("g1", "u1", "Ann", "单100");
    bet["msgId"] = "silent-stream-bet";
    co_await deliver(bet);
    co_await until_handled(1);
  });
  EXPECT_EQ(rec.count_log("warn", "Marlo 消息流 90 秒无数据（心跳已停），按断开处理"), 1u);
  EXPECT_EQ(time->sleeps(), std::vector<Sleeper::Duration>{kRelayRetryDelay})
      << "open again one pause after the silence limit";
  // Meanwhile the status said so: not "logged_in" without the link.
  bool lost = false;
  for (const auto& e : rec.events("bot:state")) {
    EXPECT_EQ(e.payload.at("connected") == true, e.payload.at("state") == "logged_in") << e.text;
    lost = lost || e.payload.at("state") == "listening";
  }
  EXPECT_TRUE(lost);
  const auto bets = store::round_bets(*db, kRoom, 5001).value();
  ASSERT_EQ(bets.size(), 1u);
  EXPECT_EQ(bets[0].player_wxid, "u1");
  EXPECT_EQ(bets[0].amount, 100);
}

}  // namespace
}  // namespace zelk
