// The lottery site's word checked end to end: draws with a wrong time, a site
// that renumbers its issues, a Date header off by minutes, a change of
// cadence, answers slow to arrive, an issue given two codes, an issue never
// drawn, a machine in another zone than the site's and a machine whose wall
// clock is off or steps, through the lottery loop's turns and the round flow,
// with a player who bets every few seconds, before and after a restart (a new
// loop memory and round flow over the same store). The chat client and the
// lottery site stand-ins run as processes; one manual clock drives the loop,
// the flow, the bet handler and the site (set to the real time, from which
// ours may be off).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/game_config.h"
#include "db/ledger_invariant.h"
#include "db/rounds.h"
#include "db/score_transfer.h"
#include "handler/round_flow_fixture.h"
#include "handler/rounds/reminder_register.h"
#include "handler/rounds/round_countdown.h"
#include "handler/rounds/round_tick.h"
#include "handler/rounds/round_timing.h"
#include "lottery/draw_timing.h"
#include "lottery/lottery_loop.h"
#include "lottery/sim_fixture.h"
#include "support/net/lottery_sim_process.h"
#include "handler/rounds/round_texts.h"
#include "game/round_rules.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;
using nlohmann::json;
using testing::kNoon;
using testing::kNoonIssue;

constexpr std::int64_t kSiteZone = 8 * 3600;  // the site stand-in writes its times in UTC+8
constexpr const char* kRoom = "R:g1";
// A lottery of the form that answers its newest 100 draws, whatever the date.
constexpr std::int64_t kCode = 1058;

// The tables below drive many minutes of rounds through one thread: the
// sanitizer build of the tests runs them; under ThreadSanitizer they would
// only cost time.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// A control request to the site at a second of the run (real unix seconds,
// the site's and the chat's; ours may be off or step).
struct SiteAction {
  std::int64_t at = 0;
  std::string path;
  json body;
};

// One bet of the player: when, on which issue the room was open, whether the
// store took it.
struct Attempt {
  std::int64_t at = 0;
  std::int64_t issue = 0;
  bool stored = false;
};

// Where a turn placed the next draw while its round was open.
struct Placed {
  std::int64_t issue = 0;
  std::int64_t at = 0;       // when
  std::int64_t draw_at = 0;  // our unix second of the draw as placed
};

// One draw of the site: our unix second of its draw and its numbers.
struct RealDraw {
  std::int64_t at = 0;
  std::string code;
};

// How one run goes and what it must show.
struct RunPlan {
  std::int64_t start = kNoon + 120;  // the program starts (the site's newest draw is kNoon)
  std::int64_t end = 0;
  std::vector<SiteAction> actions{};
  std::optional<std::int64_t> restart_at{};
  // By when the bad answers are over: rounds drawn before are settled soon after it.
  std::int64_t bad_until = 0;
  std::int64_t settle_within = 20;  // seconds after its draw (or the end of the bad answers)
  // Our issue as the site numbers it at the end of the run.
  std::function<std::int64_t(std::int64_t)> site_issue = [](std::int64_t issue) { return issue; };
  bool every_round_takes_bets = false;
  int rounds_after = 2;  // rounds after the bad answers that must take bets and settle
  // Site issues whose draw came sooner than any answer could tell: a bet
  // between the draw and the answer that shows it is not counted.
  std::vector<std::int64_t> unforeseen{};
  std::optional<std::string> machine_zone{};  // TZ of this process for the run
  // How much later than it comes a draw may be placed: a cadence that wavers
  // by a few seconds shows only afterwards.
  std::int64_t placed_late_within = 1;
  std::int64_t wall_off = 0;  // our wall clock less the real one from the start
  // At a real second, our wall clock steps by so many seconds.
  std::optional<std::pair<std::int64_t, std::int64_t>> step{};
  std::int64_t lead = kDefaultLockLeadSecs;  // the room's lock lead
  std::int64_t bet_every = 5;  // seconds between the player's bets
  // How long every history answer takes to arrive after the site made it
  // (and wrote its Date header); the round clock and the player go on meanwhile.
  std::chrono::milliseconds slow{0};
  // Each new draw given two codes in its first so many answers (the copy the
  // site then drops first).
  int two_code_answers = 0;
  // Our issues the site never drew: their rounds are given back, each told once.
  std::vector<std::int64_t> given_back{};
  // Issues whose round must open at most settle_within after the draw before them.
  std::vector<std::int64_t> opens{};
};

// One row of a table: its name and its run, with or without a restart.
struct Row {
  std::string name;
  std::function<RunPlan()> plan;
};

std::string row_name(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

class SiteClockE2eBase : public testing::RoundFlowE2eFixture {
 protected:
  SiteClockE2eBase() {
    lottery->set_url(sim_->base_url() + fmt::format("/lottery/5/{}", kCode));
    // The poll follows the rooms' leads, as in the program.
    deps.max_lock_lead = [db = db](const LotterySource& source) {
      return max_lock_lead_secs(*db, [&](std::int64_t base) { return lock_lead_secs(*db, source, base); });
    };
    new_round_flow();
  }
  ~SiteClockE2eBase() override {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
  }

  // Our wall clock's unix second, and the site's (and the chat's): the real one.
  std::int64_t now_secs() const {
    return std::chrono::duration_cast<std::chrono::seconds>(flow_time->now().time_since_epoch()).count();
  }
  std::int64_t site_secs() const { return now_secs() - wall_off_; }

  void new_round_flow() {
    round_flow.emplace(RoundFlow{.ctx = ctx(),
                                 .sleeper = flow_time,
                                 .clock = flow_time,
                                 .sound = [](std::string_view) {},
                                 .reminders = std::make_shared<ReminderRegister>(),
                                 .lottery_of_rounds = std::make_shared<RoundLottery>()});
    deps.tick = make_round_tick(*round_flow);
  }

  // A start of the program over the store as it is: a new loop memory and
  // round flow, the lottery's state as at a start, the start-up backfill.
  awaitable<void> program_start() {
    new_round_flow();
    lottery->set_state(LotteryState{});
    memory = LotteryLoopMemory{};
    const LotterySource used = co_await backfill_recent_draws(app, db, lottery, now_secs());
    memory.last_code = used.code;
    next_turn_ = site_secs();
  }

  // The site's clock where the real one is (a tick's pauses move ours on).
  awaitable<void> site_clock_now() {
    const json body = {{"now", site_secs() * 1000}};
    co_await site("/_sim/clock", body);
  }

  // One second of the run: the site's actions due, a restart when due, the
  // loop's turn when its wait is over, the round clock's pass and a bet every
  // few seconds. The site's clock is set where ours is before it is asked.
  awaitable<void> second(const RunPlan& plan) {
    co_await next_second(plan);
    if (plan.restart_at && !restarted_ && site_secs() >= *plan.restart_at) {
      restarted_ = true;
      co_await site_clock_now();
      co_await program_start();
    }
    if (site_secs() >= next_turn_) co_await turn(plan);
    co_await clock_pass();
    co_await bet_when_due(plan);
  }

  // The clocks one second on, a step of ours when due, the site's actions due.
  awaitable<void> next_second(const RunPlan& plan) {
    flow_time->advance(std::chrono::seconds(1));
    const std::int64_t t = site_secs();
    if (plan.step && !stepped_ && t >= plan.step->first) {
      stepped_ = true;
      flow_time->step_wall(std::chrono::seconds(plan.step->second));
      wall_off_ += plan.step->second;
    }
    while (next_action_ < plan.actions.size() && plan.actions[next_action_].at <= t) {
      const SiteAction& a = plan.actions[next_action_++];
      co_await site_clock_now();
      co_await site(a.path, a.body);
    }
  }

  awaitable<void> bet_when_due(const RunPlan& plan) {
    if (site_secs() < next_bet_) co_return;
    next_bet_ = site_secs() + plan.bet_every;
    co_await bet();
  }

  // The loop's turn. With slow answers the site holds the answer it made
  // and sends it plan.slow later, while the seconds go on without a turn.
  awaitable<void> turn(const RunPlan& plan) {
    co_await site_clock_now();
    const std::size_t pauses = flow_time->sleeps().size();
    std::optional<LotteryTurn> turned;
    auto turning = [&]() -> awaitable<void> { turned = co_await lottery_turn(deps, memory); };
    if (plan.slow > std::chrono::milliseconds(0)) {
      const json hold = {{"path", fmt::format("/api/hash/get28HistoryList/{}", kCode)}, {"hold", true}};
      co_await site("/_sim/fault", hold);
      co_await (turning() && answer_late(plan, turned));
    } else {
      co_await turning();
    }
    memory = turned->memory;
    next_turn_ = site_secs() + turned->wait.count();
    // Whatever the round flow sent, it paused after.
    co_await observe(flow_time->sleeps().size() != pauses);
  }

  // Once the site holds the turn's answer: the seconds until it arrives,
  // with the round clock and the player going on, then the answer sent.
  awaitable<void> answer_late(const RunPlan& plan, const std::optional<LotteryTurn>& turned) {
    for (;;) {
      if (turned) co_return;  // it ended without asking the site
      auto answer = co_await http.get(sim_->base_url() + "/_sim/held");
      EXPECT_TRUE(answer && answer->status == 200);
      if (!answer || json::parse(answer->body).value("held", 0) > 0) break;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    const auto due = flow_time->steady_now() + plan.slow;
    while (flow_time->steady_now() + std::chrono::seconds(1) <= due) {
      co_await next_second(plan);
      co_await clock_pass();
      co_await bet_when_due(plan);
    }
    flow_time->advance(due - flow_time->steady_now());
    co_await site("/_sim/release", json::object());
  }

  awaitable<void> clock_pass() {
    auto pass = round_clock_pass(*round_flow);
    co_await std::move(pass);
  }

  // The player bets 50 on 单. (The chat client stamps the message with the
  // machine's real time: our manual clock is far behind it, so the bet
  // handler never finds it sent in an earlier period; observe() looks at the
  // period instead.)
  awaitable<void> bet() {
    const std::int64_t issue = store::get_game_config(*db, kRoom).value().current_issue;
    const std::string placed = fmt::format("第{}期下注：Ann 单50", issue);
    const std::size_t before = rec.count_log("ok", placed);
    json message = group_text("g1", "u1", "Ann", "单50");
    message["msgId"] = fmt::format("site-clock-{}", ++bets_);
    co_await deliver(message);
    co_await until_handled(static_cast<std::size_t>(bets_));
    attempts_.push_back(Attempt{.at = site_secs(), .issue = issue, .stored = rec.count_log("ok", placed) > before});
  }

  // After a turn: what went out since the last look (when something did),
  // the draw texts and the openings, the rounds settled, the open period.
  awaitable<void> observe(bool sent_something) {
    if (sent_something) co_await observe_sends();
    // A message sent now to the room's open issue must count for it: the
    // period the state gives it (its draw time less its interval) has begun.
    const LotteryState state = lottery->state();
    const GameConfig config = store::get_game_config(*db, kRoom).value();
    // As the program counts it: from when the state was built, on the monotonic clock.
    const std::int64_t s_draw = secs_until_draw(state, now_secs(), flow_time->steady_now());
    if (state.draw_issue == config.current_issue && !config.betting_locked && s_draw > 0 && s_draw != kFarFutureSecs) {
      if (s_draw > state.frequency_sec + 5) late_periods_.emplace_back(state.draw_issue, site_secs());
      placed_.push_back(Placed{.issue = state.draw_issue, .at = site_secs(), .draw_at = site_secs() + s_draw});
    }
  }

  awaitable<void> observe_sends() {
    const json all = co_await sent();
    for (; seen_ < all.size(); ++seen_) {
      const std::string text = all[seen_].value("text", "");
      if (all[seen_].value("kind", "") == "image") continue;
      if (text == kBettingOpens) {
        openings_.emplace_back(store::get_game_config(*db, kRoom).value().current_issue, site_secs());
      } else if (text.starts_with("第") && text.find("官方直播开奖网址") != std::string::npos &&
                 text.find("结算账单") == std::string::npos) {
        told_.emplace_back(std::atoll(text.c_str() + std::string("第").size()), site_secs());
      }
    }
    for (const GameRound& r : store::list_rounds(*db, kRoom, 100).value()) settled_at_.try_emplace(r.round_no, site_secs());
  }

  // The site's own draws of today as it numbers them now, with our unix
  // second of each draw.
  awaitable<std::map<std::int64_t, RealDraw>> site_draws() {
    const std::string url = sim_->base_url() + fmt::format("/api/hash/get28HistoryList/{}", kCode);
    auto answer = co_await http.get(url);
    std::map<std::int64_t, RealDraw> out;
    EXPECT_TRUE(answer && answer->status == 200);
    if (!answer) co_return out;
    const json listed = json::parse(answer->body);
    for (const json& d : listed.at("result")) {
      const auto at = civil_secs(d.at("preDrawTime").get<std::string>());
      out[d.at("preDrawIssue").get<std::int64_t>()] = RealDraw{.at = at.value() - kSiteZone,
                                                               .code = d.at("preDrawCode").get<std::string>()};
    }
    co_return out;
  }
  // The room g1 with a game, a funded player, the program started at
  // plan.start; then the run to plan.end; then what it must show.
  void run_plan(const RunPlan& plan) {
    monitor("g1", true);
    GameConfig config;
    config.room_wxid = kRoom;
    config.enabled = true;
    config.lock_before_sec = plan.lead;
    ASSERT_TRUE(store::save_game_config(*db, config));
    ASSERT_TRUE(store::adjust_score(*db, kRoom, "u1", "Ann", 1000000, "op", "后台", "后台"));
    if (plan.machine_zone) {
      ::setenv("TZ", plan.machine_zone->c_str(), 1);
      ::tzset();
    }
    std::map<std::int64_t, RealDraw> draws;
    run([&]() -> awaitable<void> {
      co_await site("/_sim/reset", json::object());
      if (plan.two_code_answers > 0) {
        const json twice = {{"code", kCode}, {"count", plan.two_code_answers}};
        co_await site("/_sim/twice", twice);
      }
      // What the site did before the program started, on its own clock.
      for (; next_action_ < plan.actions.size() && plan.actions[next_action_].at < plan.start; ++next_action_) {
        const SiteAction& a = plan.actions[next_action_];
        const json site_clock = {{"now", a.at * 1000}};
        co_await site("/_sim/clock", site_clock);
        co_await site(a.path, a.body);
      }
      co_await clock_at(plan.start);
      flow_time->step_wall(std::chrono::seconds(plan.wall_off));  // before anything reads it
      wall_off_ = plan.wall_off;
      // A run takes longer than two of the chat stand-in's heartbeats: the
      // listener would then watch the stream's silence on the manual clock,
      // which a tick's pauses move on by minutes. No heartbeats, no watch.
      const json quiet = {{"heartbeatMs", 3600 * 1000}};
      (void)co_await sim("/_sim/streams", quiet);
      co_await start();
      co_await program_start();
      while (site_secs() < plan.end) co_await second(plan);
      draws = co_await site_draws();
    });
    check_run(plan, draws);
    draws_ = std::move(draws);
  }

  void check_run(const RunPlan& plan, const std::map<std::int64_t, RealDraw>& draws) {
    auto real = [&](std::int64_t issue) -> std::optional<RealDraw> {
      const auto found = draws.find(plan.site_issue(issue));
      if (found == draws.end()) return std::nullopt;
      return found->second;
    };
    // No bet after a real draw time.
    std::map<std::int64_t, int> stored_on;
    for (const Attempt& a : attempts_) {
      if (!a.stored) continue;
      ++stored_on[a.issue];
      const auto drawn = real(a.issue);
      const bool unforeseen = std::find(plan.unforeseen.begin(), plan.unforeseen.end(), plan.site_issue(a.issue)) !=
                              plan.unforeseen.end();
      if (drawn && !unforeseen) {
        EXPECT_LT(a.at, drawn->at) << "a bet on issue " << a.issue << " after its draw";
      }
    }
    // The next draw is never placed later than it comes while its round is open.
    for (const Placed& p : placed_) {
      const auto drawn = real(p.issue);
      const bool unforeseen = std::find(plan.unforeseen.begin(), plan.unforeseen.end(), plan.site_issue(p.issue)) !=
                              plan.unforeseen.end();
      if (drawn && !unforeseen) {
        EXPECT_LE(p.draw_at, drawn->at + plan.placed_late_within)
            << "issue " << p.issue << " placed " << p.draw_at - drawn->at << " s late at " << p.at - plan.start;
      }
    }
    // No round opens on a drawn issue.
    for (const auto& [issue, at] : openings_) {
      const auto drawn = real(issue);
      if (drawn) {
        EXPECT_LT(at, drawn->at) << "issue " << issue << " opened after its draw";
      }
    }
    // No old draw told as new, none twice.
    std::int64_t last_told = 0;
    for (const auto& [issue, at] : told_) {
      EXPECT_GT(issue, last_told) << "issue " << issue << " told again or after a newer one";
      last_told = std::max(last_told, issue);
      const auto drawn = real(issue);
      ASSERT_TRUE(drawn) << "issue " << issue << " told, though the site never drew it";
      EXPECT_LE(drawn->at, at) << issue;
      // A start tells the newest draw once more; the bad answers hold it back.
      std::int64_t calm = std::max({drawn->at, plan.bad_until, plan.start});
      if (plan.restart_at && *plan.restart_at <= at) calm = std::max(calm, *plan.restart_at);
      EXPECT_LE(at, calm + plan.settle_within) << "issue " << issue << " told long after its draw";
    }
    // Every round with bets settled by its own draw, in time.
    const auto rounds = store::list_rounds(*db, kRoom, 500).value();
    for (const auto& [issue, count] : stored_on) {
      const auto drawn = real(issue);
      if (!drawn || drawn->at > site_secs() - plan.settle_within) continue;  // drawn at the very end
      const auto round = std::find_if(rounds.begin(), rounds.end(), [&](const GameRound& r) { return r.round_no == issue; });
      ASSERT_NE(round, rounds.end()) << "issue " << issue << " with bets never settled";
      EXPECT_EQ(round->banker_digits, drawn->code) << "issue " << issue << " settled by another result";
      const std::int64_t due = std::max(drawn->at, plan.bad_until) + plan.settle_within;
      EXPECT_LE(settled_at_.at(issue), due) << "issue " << issue << " settled late";
    }
    // The rounds go on: two rounds after the bad answers took bets and were settled.
    int after = 0;
    for (const auto& [issue, count] : stored_on) {
      const auto drawn = real(issue);
      if (drawn && drawn->at > plan.bad_until && settled_at_.count(issue) != 0) ++after;
    }
    EXPECT_GE(after, plan.rounds_after) << "the rounds did not go on after the bad answers";
    if (plan.every_round_takes_bets) {
      for (const auto& [issue, at] : late_periods_) {
        ADD_FAILURE() << "issue " << issue << " open at " << at - plan.start
                      << " s, but a bet sent then would count as sent in the period before";
      }
      // Every round opened after the first is bet on (the player bets every few seconds).
      for (std::size_t i = 1; i < openings_.size(); ++i) {
        const std::int64_t issue = openings_[i].first;
        const auto drawn = real(issue);
        if (!drawn || drawn->at > site_secs()) continue;
        EXPECT_GT(stored_on[issue], 0) << "issue " << issue << " opened and took no bet";
      }
    }
    // The rounds after an issue never drawn open at once.
    for (const std::int64_t issue : plan.opens) {
      const auto before = real(issue - 1);
      ASSERT_TRUE(before) << issue - 1;
      const auto opened = std::find_if(openings_.begin(), openings_.end(), [&](const auto& o) { return o.first == issue; });
      ASSERT_NE(opened, openings_.end()) << "issue " << issue << " never opened";
      EXPECT_LE(opened->second, before->at + plan.settle_within) << "issue " << issue << " opened late";
    }
    // A round given back for a draw the site never made is told once; no other is.
    std::map<std::int64_t, int> given_back;
    for (const auto& [level, line] : rec.logs()) {
      EXPECT_NE(level, "error") << line;
      const auto missing = line.find("期开奖结果缺失，未结算的下注已退回");
      if (missing == std::string::npos) continue;
      const auto issue = line.rfind("第", missing);
      ++given_back[issue == std::string::npos ? 0 : std::atoll(line.c_str() + issue + std::string("第").size())];
    }
    std::map<std::int64_t, int> never_drawn;
    for (const std::int64_t issue : plan.given_back) {
      EXPECT_FALSE(real(issue)) << issue;
      never_drawn[issue] = 1;
    }
    EXPECT_EQ(given_back, never_drawn) << "the rounds given back for a missing draw";
    EXPECT_TRUE(testing::ledger_holds(*db));
    if (HasFailure()) ADD_FAILURE() << trace(plan, real);
  }

  // What the run did, for a failure's message.
  std::string trace(const RunPlan& plan, const std::function<std::optional<RealDraw>(std::int64_t)>& real) const {
    std::string out = "the run (seconds after the start):\n";
    auto when = [&](std::int64_t at) { return at - plan.start; };
    for (const auto& [issue, at] : openings_) out += fmt::format("  {} opened {}\n", when(at), issue);
    for (const auto& [issue, at] : told_) out += fmt::format("  {} told {}\n", when(at), issue);
    for (const auto& [issue, at] : settled_at_) out += fmt::format("  {} settled {}\n", when(at), issue);
    for (const Attempt& a : attempts_) {
      const auto drawn = real(a.issue);
      out += fmt::format("  {} bet on {} (drawn at {}): {}\n", when(a.at), a.issue, drawn ? when(drawn->at) : -1,
                         a.stored ? "stored" : "refused");
    }
    for (const auto& [level, line] : rec.logs()) out += fmt::format("  [{}] {}\n", level, line);
    return out;
  }

  std::optional<RoundFlow> round_flow;
  std::int64_t next_turn_ = 0;
  std::int64_t next_bet_ = 0;
  std::size_t next_action_ = 0;
  bool restarted_ = false;
  bool stepped_ = false;
  std::int64_t wall_off_ = 0;  // our wall clock less the real one
  int bets_ = 0;
  std::size_t seen_ = 0;
  std::vector<Attempt> attempts_;
  std::vector<std::pair<std::int64_t, std::int64_t>> openings_;  // (issue, when)
  std::vector<std::pair<std::int64_t, std::int64_t>> told_;      // (issue, when)
  std::map<std::int64_t, std::int64_t> settled_at_;
  std::vector<std::pair<std::int64_t, std::int64_t>> late_periods_;  // (issue, when)
  std::vector<Placed> placed_;
  std::map<std::int64_t, RealDraw> draws_;  // the site's, at the end of the run
};

// The site's draws: every 180 s on the stand-in's clock.
constexpr std::int64_t kEvery = 180;
constexpr std::int64_t kDrawAt = kNoon + kEvery;  // the real draw the bad answers come around
constexpr std::int64_t kRunEnd = kDrawAt + 2 * kEvery + 40;

RunPlan with_restart(RunPlan plan, std::int64_t at) {
  plan.restart_at = at;
  return plan;
}

// The newest draw of `count` answers in a row shown `shift_ms` late (or at
// `time`), from 3 s before a real draw: two answers before it, the rest after.
RunPlan retimed(std::optional<std::int64_t> shift_ms, std::optional<std::string> time, int count) {
  json body = {{"code", kCode}, {"count", count}};
  if (shift_ms) body["shiftMs"] = *shift_ms;
  if (time) body["time"] = *time;
  RunPlan plan;
  plan.end = kRunEnd;
  plan.actions = {SiteAction{.at = kDrawAt - 3, .path = "/_sim/retime", .body = body}};
  // The loop asks every 2 s around a draw: the bad answers are over within
  // as many turns (10 s at the most for each).
  plan.bad_until = kDrawAt - 3 + 10 * count;
  return plan;
}

// From a turn half a minute before a draw on, the site adds 50 to every
// issue, old and new.
RunPlan renumbered() {
  const std::int64_t ours = kNoonIssue;  // the newest draw before the change
  RunPlan plan;
  plan.end = kRunEnd;
  plan.actions = {SiteAction{.at = kDrawAt - 30, .path = "/_sim/renumber", .body = {{"code", kCode}, {"by", 50}}}};
  plan.bad_until = kDrawAt;  // the first draw after it
  plan.settle_within = 20;
  plan.site_issue = [ours](std::int64_t issue) { return issue <= ours + 1 ? issue + 50 : issue; };
  return plan;
}

// The Date header runs `secs` apart from the site's clock; the draws' times are right.
RunPlan header_off(std::int64_t secs) {
  RunPlan plan;
  plan.end = kRunEnd;
  plan.actions = {SiteAction{.at = kNoon, .path = "/_sim/site-clock", .body = {{"dateOffsetMs", secs * 1000}}}};
  plan.bad_until = kNoon;
  plan.every_round_takes_bets = true;
  return plan;
}

// Every 300 s, then every 60 to 63 s from a draw on, then every 300 s again.
RunPlan cadence_change() {
  // The site went over to 300 s before the start: issue i0 at t0, then every 300 s.
  const std::int64_t from = kNoon - 1500;
  const std::int64_t i0 = from / kEvery;
  const std::int64_t t0 = i0 * kEvery;  // kNoon - 1620: draws at kNoon - 120, kNoon + 180, ...
  RunPlan plan;
  plan.end = kNoon + 1050;
  plan.actions = {
      SiteAction{.at = from, .path = "/_sim/cadence", .body = {{"code", kCode}, {"interval", 300}}},
      SiteAction{.at = kNoon + 200, .path = "/_sim/cadence", .body = {{"code", kCode}, {"interval", 60}, {"jitter", 3}}},
      SiteAction{.at = kNoon + 430, .path = "/_sim/cadence", .body = {{"code", kCode}, {"interval", 300}}},
  };
  plan.bad_until = kNoon;
  // The first draw every minute comes four minutes sooner than the site's
  // cadence so far said: no answer can tell it before it shows it.
  plan.unforeseen = {i0 + (kNoon + 180 - t0) / 300 + 1};
  plan.placed_late_within = 6;  // two draws of up to 3 s late each
  return plan;
}

// The site on its own clock, the Date header its clock's: every round opened
// takes the bets sent in it.
RunPlan on_the_sites_clock() {
  RunPlan plan;
  plan.end = kRunEnd;
  plan.actions = {SiteAction{.at = kNoon, .path = "/_sim/site-clock", .body = {{"dateOffsetMs", 0}}}};
  plan.bad_until = kNoon;
  plan.every_round_takes_bets = true;
  return plan;
}

std::vector<Row> site_rows() {
  struct Retimed {
    const char* name;
    std::optional<std::int64_t> shift_ms;
    std::optional<std::string> time;
    int count;
  };
  const Retimed retimed_rows[] = {
      {"NewestDrawAnHourLateFourTimes", 3600 * 1000, std::nullopt, 4},
      {"NewestDraw180sLateFourTimes", 180 * 1000, std::nullopt, 4},
      {"NewestDrawADayLateTwice", 86400 * 1000, std::nullopt, 2},
      {"NewestDrawAtTheEndOfTimeFourTimes", std::nullopt, "9999-12-31 23:59:59", 4},
      {"NewestDrawADayEarlyFourTimes", -86400 * 1000, std::nullopt, 4},
  };
  std::vector<Row> rows;
  for (const Retimed& r : retimed_rows) {
    rows.push_back(Row{r.name, [r] { return retimed(r.shift_ms, r.time, r.count); }});
    rows.push_back(Row{std::string(r.name) + "ThenARestart", [r] { return with_restart(retimed(r.shift_ms, r.time, r.count), kDrawAt + 1); }});
  }
  rows.push_back(Row{"IssuesRenumberedBy50", [] { return renumbered(); }});
  // A restart once the renumbering is believed, before its first new draw;
  // and one while the answers are still telling it.
  rows.push_back(Row{"IssuesRenumberedBy50ThenARestart", [] { return with_restart(renumbered(), kDrawAt - 15); }});
  rows.push_back(Row{"IssuesRenumberedBy50AndARestartAtOnce", [] { return with_restart(renumbered(), kDrawAt - 27); }});
  rows.push_back(Row{"DateHeader7MinAhead", [] { return header_off(420); }});
  rows.push_back(Row{"DateHeader7MinAheadThenARestart", [] { return with_restart(header_off(420), kDrawAt + kEvery + 1); }});
  rows.push_back(Row{"DateHeader5MinBehind", [] { return header_off(-300); }});
  rows.push_back(Row{"DateHeader5MinBehindThenARestart", [] { return with_restart(header_off(-300), kDrawAt + kEvery + 1); }});
  rows.push_back(Row{"CadenceFrom300sTo60sAndBack", [] { return cadence_change(); }});
  rows.push_back(Row{"CadenceFrom300sTo60sAndBackWithARestart", [] { return with_restart(cadence_change(), kNoon + 330); }});
  // Our wall clock off against the site's and the chat's from the start, or
  // stepping inside the open round after the draw at kDrawAt: every round opened
  // takes the bets sent in it, and none is taken after a real draw.
  struct OurClock {
    const char* name;
    std::int64_t wall_off;
    std::optional<std::pair<std::int64_t, std::int64_t>> step;
  };
  const OurClock our_clocks[] = {
      {"OurClock3MinFast", 180, std::nullopt},
      {"OurClock3MinSlow", -180, std::nullopt},
      {"OurClockSteps10MinBackInAnOpenRound", 0, std::pair{kDrawAt + 60, -600}},
      {"OurClockSteps10MinForwardInAnOpenRound", 0, std::pair{kDrawAt + 60, 600}},
  };
  for (const OurClock& c : our_clocks) {
    rows.push_back(Row{c.name, [c] {
                         RunPlan plan = on_the_sites_clock();
                         plan.wall_off = c.wall_off;
                         plan.step = c.step;
                         return plan;
                       }});
  }
  // Every answer arrives 14.5 s after the site made it and wrote its Date
  // (within the 15 s time-out), the rooms locking 10 s before a draw: no
  // lock comes late, and the player bets every 2 s to meet one that would.
  rows.push_back(Row{"AnswersArrive14sAfterTheirDateWithALead10s", [] {
                       RunPlan plan = on_the_sites_clock();
                       plan.slow = std::chrono::milliseconds(14500);
                       plan.lead = 10;
                       plan.bet_every = 2;
                       // A draw shows in the first answer made after it, a poll
                       // and an answer's way later, and arrives 14.5 s after that.
                       plan.settle_within = 35;
                       return plan;
                     }});
  // Each new draw comes first in three answers that give it a second code.
  rows.push_back(Row{"EachNewDrawGivenTwoCodesInThreeAnswers", [] {
                       RunPlan plan = on_the_sites_clock();
                       plan.two_code_answers = 3;
                       return plan;
                     }});
  // The issue after the draw at kDrawAt is never drawn: the draw at its time
  // carries the issue after it. Its round is given back, and the round after
  // that draw opens at once.
  rows.push_back(Row{"AnIssueNeverDrawnTheRoundsGoOnAtTheNext", [] {
                       RunPlan plan = on_the_sites_clock();
                       plan.actions.push_back(SiteAction{.at = kDrawAt + 10, .path = "/_sim/skip", .body = {{"code", kCode}}});
                       plan.end = kDrawAt + 3 * kEvery + 40;
                       plan.bad_until = kDrawAt + kEvery;
                       plan.given_back = {kNoonIssue + 2};
                       plan.opens = {kNoonIssue + 4};
                       return plan;
                     }});
  // A machine west of the site (UTC+7, UTC-5) and answers 3, 15 and 29
  // minutes behind at the first start (the draws after it happened meanwhile).
  struct West {
    const char* name;
    const char* zone;
  };
  for (const West w : {West{"UtcPlus7", "<+07>-7"}, West{"UtcMinus5", "<-05>+5"}}) {
    for (const std::int64_t minutes : {3, 15, 29}) {
      rows.push_back(Row{fmt::format("MachineIn{}FirstAnswers{}MinBehind", w.name, minutes), [w, minutes] {
                           RunPlan plan;
                           plan.end = kRunEnd;
                           plan.machine_zone = w.zone;
                           plan.actions = {SiteAction{.at = kNoon, .path = "/_sim/site-clock", .body = {{"dateOffsetMs", 0}}},
                                           SiteAction{.at = kNoon + 120, .path = "/_sim/stale",
                                                      .body = {{"code", kCode}, {"ageMs", minutes * 60 * 1000}, {"count", 3}}}};
                           plan.bad_until = kNoon + 120 + 30;
                           return plan;
                         }});
    }
  }
  return rows;
}

class SiteClockE2eTest : public SiteClockE2eBase, public ::testing::WithParamInterface<Row> {};

TEST_P(SiteClockE2eTest, NoBetOnAKnownResultNoOldDrawToldAndTheRoundsGoOn) {
  if (kThreadSanitizer) GTEST_SKIP() << "one thread runs the table: nothing there for ThreadSanitizer";
  const RunPlan plan = GetParam().plan();
  run_plan(plan);
  for (const auto& [level, line] : rec.logs()) {
    if (GetParam().name.starts_with("NewestDraw")) {
      EXPECT_EQ(line.find("改以网站为准"), std::string::npos) << "a wrong time became the anchor: " << line;
    }
  }
  if (plan.step) {
    EXPECT_EQ(rec.count_log("warn", fmt::format("本机时钟跳变{:+}秒，开奖时间按网站时钟重新核对", plan.step->second)), 1u)
        << "the step is seen once";
  }
  // Each new draw given two codes is told once in the log, naming both.
  for (const auto& [issue, at] : told_) {
    const auto drawn = draws_.find(issue);
    if (plan.two_code_answers == 0 || drawn == draws_.end() || drawn->second.at < plan.start) continue;
    std::string copy = drawn->second.code;
    copy[0] = static_cast<char>('0' + (copy[0] - '0' + 1) % 10);
    EXPECT_EQ(rec.count_log("warn", fmt::format("开奖号码{}与{}同为第{}期，本次结果不采用", copy, drawn->second.code, issue)), 1u)
        << issue;
  }
  if (GetParam().name.starts_with("IssuesRenumbered")) {
    EXPECT_TRUE(rec.has_log("warn", fmt::format("开奖网站期号整体变更（第{}期现为第{}期），按网站期号继续", kNoonIssue,
                                                kNoonIssue + 50)));
  }
}

INSTANTIATE_TEST_SUITE_P(Site, SiteClockE2eTest, ::testing::ValuesIn(site_rows()), row_name);

// A lottery that draws every 30 minutes, the machine in UTC+7, the site in
// UTC+8: the newest draw 5, 14 and 29 minutes old at the first answer.
class ZoneE2eTest : public SiteClockE2eBase, public ::testing::WithParamInterface<Row> {
 protected:
  static constexpr std::int64_t kHalfHour = 1800;
  static void SetUpTestSuite() { start_site(std::chrono::seconds(kHalfHour)); }
};

std::vector<Row> zone_rows() {
  std::vector<Row> rows;
  for (const std::int64_t minutes : {5, 14, 29}) {
    rows.push_back(Row{fmt::format("NewestDraw{}MinOld", minutes), [minutes] {
                         RunPlan plan;
                         plan.start = kNoon + minutes * 60;
                         // The zone is a guess until the draw at kNoon + 1800
                         // comes out: the round it opens must take bets and settle.
                         plan.end = kNoon + 3600 + 240;
                         plan.machine_zone = "<+07>-7";
                         plan.actions = {SiteAction{.at = kNoon, .path = "/_sim/site-clock", .body = {{"dateOffsetMs", 0}}}};
                         plan.bad_until = plan.start;
                         plan.rounds_after = 1;
                         return plan;
                       }});
  }
  return rows;
}

TEST_P(ZoneE2eTest, NoRoundOpensOnADrawnIssue) {
  if (kThreadSanitizer) GTEST_SKIP() << "one thread runs the table: nothing there for ThreadSanitizer";
  const RunPlan plan = GetParam().plan();
  run_plan(plan);
  EXPECT_FALSE(openings_.empty()) << "the rounds never opened";
}

INSTANTIATE_TEST_SUITE_P(Zone, ZoneE2eTest, ::testing::ValuesIn(zone_rows()), row_name);

}  // namespace
}  // namespace zelk
