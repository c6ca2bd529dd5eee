#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/score_transfer.h"
#include "handler/handler_fixture.h"
#include "handler/intake_fixture.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_flow.h"
#include "handler/rounds/round_tick.h"
#include "lottery/lottery_client.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "runtime/sleeper.h"
#include "support/net/lottery_sim_process.h"
#include "support/temp_dir.h"
#include "db/game_config.h"
#include "db/monitor_rooms.h"
#include "game/round_rules.h"

namespace zelk::testing {

// The round flow against a real store, the fake chat client, a manual clock
// and a recorded lock sound. The lottery client points at the fake server,
// so a history request (there should be none) stays on this machine and
// fails. Local times are those of one zone without clock changes.
class RoundFlowTest : public HandlerTest {
 protected:
  // 2024-03-10 12:00:00 in the test zone.
  static constexpr std::int64_t kNoon = 1710043200;

  static void SetUpTestSuite() {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }

  RoundFlowTest() {
    auto made = LotteryClient::create();
    if (!made) throw std::runtime_error(made.error().full());
    lottery = std::move(*made);
    lottery->set_url(chat.base_url() + "/lottery/2/1060");
  }

  HandlerCtx flow_ctx() const {
    return HandlerCtx{app, state, db, wx, lottery, voids, intake.queue->sender(), seen, replies};
  }
  RoundFlow flow() {
    return RoundFlow{.ctx = flow_ctx(),
                     .sleeper = time,
                     .clock = time,
                     .sound = [this](std::string_view file) { sounds.emplace_back(file); },
                     .reminders = reminders,
                     .lottery_of_rounds = lottery_of_rounds};
  }

  // A monitored, switched-on room whose game is on; `linked` joins its game.
  void game(const std::string& room, const std::string& linked = "", std::int64_t lock_before_sec = kDefaultLockLeadSecs,
            bool enabled = true) {
    MonitorRoom monitored;
    monitored.room_wxid = room;
    monitored.room_name = "群" + room.substr(room.find(':') + 1);
    monitored.enabled = true;
    ASSERT_TRUE(store::upsert_room(*db, monitored));
    // The linked group has a configuration of its own, as it has once seen.
    if (!linked.empty()) {
      ASSERT_TRUE(store::get_game_config(*db, linked));
    }
    GameConfig config;
    config.room_wxid = room;
    config.enabled = enabled;
    config.linked_room = linked;
    config.lock_before_sec = lock_before_sec;
    ASSERT_TRUE(store::save_game_config(*db, config));
  }

  void fund(const std::string& room, const std::string& player, const std::string& name, double points) {
    auto done = store::adjust_score(*db, room, player, name, points, "op", "后台", "后台");
    ASSERT_TRUE(done) << done.error().full();
  }

  // The newest draw `issue` with `code` (its first number and sum taken
  // from it), the next draw `next_in` seconds from the clock's now.
  LotteryState draw(std::int64_t issue, const std::string& code, std::int64_t next_in = 170) const {
    LotteryState s;
    s.pre_draw_issue = issue;
    s.pre_draw_code = code;
    s.pre_draw_time = "2024-03-10 12:00:00";
    std::int64_t sum = 0;
    std::size_t start = 0;
    bool first = true;
    while (start <= code.size()) {
      const std::size_t end = std::min(code.find(',', start), code.size());
      const std::string piece = code.substr(start, end - start);
      const std::int64_t n = piece.empty() ? 0 : std::atoll(piece.c_str());
      if (first) s.first_num = n;
      first = false;
      sum += n;
      start = end + 1;
    }
    s.sum_num = sum;
    s.draw_issue = issue + 1;
    s.draw_time = local_time(now_secs() + next_in);
    s.frequency_sec = 180;
    return s;
  }

  std::int64_t now_secs() const {
    return std::chrono::duration_cast<std::chrono::seconds>(time->now().time_since_epoch()).count();
  }
  static std::string local_time(std::int64_t unix_secs) {
    const std::time_t t = unix_secs;
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
    return out;
  }

  std::int64_t tick(const LotteryState& s, std::int64_t cursor) {
    std::int64_t out = cursor;
    run([&]() -> boost::asio::awaitable<void> {
      auto ticking = lottery_round_tick(flow(), lottery->source(), s, cursor);
      out = co_await std::move(ticking);
    });
    return out;
  }

  // The requests to the chat client as "target|kind|first line".
  std::vector<std::string> sent_lines() const {
    std::vector<std::string> out;
    for (const auto& r : chat.requests()) {
      if (r.target != "/api/send" && r.target != "/api/send-image") continue;
      const auto body = nlohmann::json::parse(r.body);
      const std::string text = body.value("text", "");
      out.push_back(body.value("target", "") + "|" + (r.target == "/api/send" ? "text" : "image") + "|" +
                    text.substr(0, text.find('\n')));
    }
    return out;
  }

  TempDir data;
  ScopedEnv appdata{"APPDATA", data.path().string()};
  std::shared_ptr<LotteryClient> lottery;
  std::shared_ptr<ManualTime> time =
      std::make_shared<ManualTime>(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon + 10)));
  std::shared_ptr<ReminderRegister> reminders = std::make_shared<ReminderRegister>();
  std::shared_ptr<RoundLottery> lottery_of_rounds = std::make_shared<RoundLottery>();
  std::vector<std::string> sounds;
};

// Whole rounds end to end: the chat client stand-in and the lottery site
// stand-in as real processes, the listener and the intake placing the
// players' bets, the lottery loop's turns (through `deps`, whose tick the
// test sets) driving the round flow, a real store, and one manual clock for
// the loop, the flow, the bet handler and the site. The site draws every
// kInterval seconds unless a suite starts it with start_site itself.
class RoundFlowE2eFixture : public IntakeFixture {
 protected:
  static constexpr std::int64_t kInterval = 180;

  static void start_site(std::chrono::seconds interval) {
    use_test_time_zone();
    sim_ = new LotterySimProcess(LotterySimOptions{.interval = interval});
  }
  static void SetUpTestSuite() { start_site(std::chrono::seconds(kInterval)); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  RoundFlowE2eFixture() : RoundFlowE2eFixture(HttpOptions{WxApiClient::kTimeout}) {}
  explicit RoundFlowE2eFixture(HttpOptions chat_client) : IntakeFixture(chat_client) {
    lottery->set_url(sim_->base_url() + "/lottery/2/1060");
    app.manage(std::make_shared<BetClock>(BetClock{flow_time}));
    deps.app = app;
    deps.db = db;
    deps.lottery = lottery;
    deps.sleeper = flow_time;
    deps.clock = flow_time;
  }

  // A request to the site's control interface, answered 200.
  boost::asio::awaitable<void> site(std::string path, nlohmann::json body) {
    std::string url = sim_->base_url() + path;
    auto answer = co_await http.post(std::move(url), body.dump());
    EXPECT_TRUE(answer && answer->status == 200) << path;
  }
  // The loop's, the flow's and the site's clock at `unix_secs`.
  boost::asio::awaitable<void> clock_at(std::int64_t unix_secs) {
    const auto target = std::chrono::system_clock::time_point(std::chrono::seconds(unix_secs));
    if (target > flow_time->now()) flow_time->advance(target - flow_time->now());
    const nlohmann::json body = {{"now", unix_secs * 1000}};
    co_await site("/_sim/clock", body);
  }

  static inline LotterySimProcess* sim_ = nullptr;
  std::shared_ptr<ManualTime> flow_time =
      std::make_shared<ManualTime>(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon + 10)));
  LotteryLoopDeps deps{.app = app};
  LotteryLoopMemory memory{.settled_cursor = 0, .last_code = 1060};
};

}  // namespace zelk::testing
