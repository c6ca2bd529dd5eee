/*
 * Tests the commands that switch and check the lottery source, against one lottery site process
 * shared by the whole suite. Each test resets the site and puts both its clock and the commands'
 * clock at noon of a fixed day in a fixed time zone, so issues, dates and draw counts are known in
 * advance. set_lottery_url validates, stores and applies the URL, then answers with the API base.
 * It leaves a backfill of today and yesterday running, and the backfill reports through page
 * events. Faults set on the site's control interface make history requests fail, hang or answer
 * with a chosen body.
 */
#include "lib/lottery_source_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "db/settings.h"
#include "lib/task_command_fixture.h"
#include "lottery/lottery_client.h"
#include "lottery/sim_fixture.h"
#include "runtime/sleeper.h"
#include "support/net/lottery_sim_process.h"
#include "db/lottery_draws.h"

namespace zelk {
namespace {

using boost::asio::awaitable;
using nlohmann::json;

// One stand-in for the suite, its clock at noon of kToday, and the
// commands' own clock there too.
class LotterySourceCommands : public testing::TaskCommandTest {
 protected:
  // Starts the site once for the suite; the previous TZ is saved first so it can be put back.
  static void SetUpTestSuite() {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    testing::use_test_time_zone();
    sim_ = new testing::LotterySimProcess();
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
    // Restores or removes TZ as it was before the suite, and tzset makes the C library read it
    // again.
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  void SetUp() override {
    TaskCommandTest::SetUp();
    auto made = LotteryClient::create();
    ASSERT_TRUE(made) << made.error().full();
    lottery_ = *made;
    app_.manage(lottery_);
    // The commands read this clock, the same ManualTime set at noon, rather than the system time.
    app_.manage(std::make_shared<LotterySourceClock>(LotterySourceClock{time_}));
    // Each test starts with no faults or extra draws left over from an earlier one.
    sim_control("/_sim/reset", json::object());
    // The control interface takes its time in milliseconds.
    sim_control("/_sim/clock", json{{"now", testing::kNoon * 1000}});
  }

  json sim_control(const std::string& path, const json& body) {
    json out;
    // run() drives the io loop until the control call has finished.
    run([&]() -> awaitable<void> { out = co_await control(sim_->base_url() + path, body); });
    return out;
  }
  void fault(const json& spec) { sim_control("/_sim/fault", spec); }

  static std::string page(std::uint32_t category, std::uint32_t code) {
    // A lottery page URL of the form /lottery/<category>/<code>.
    return sim_->base_url() + "/lottery/" + std::to_string(category) + "/" + std::to_string(code);
  }

  // The page events as "name" or, for log lines, "level msg".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : rec_.events()) {
      out.push_back(e.name == "bot:log" ? e.payload.at("level").get<std::string>() + " " +
                                              e.payload.at("msg").get<std::string>()
                                        : e.name);
    }
    return out;
  }

  // At most 500 rows, the cap this listing asks for.
  std::size_t stored_draws(std::uint32_t code) { return store::list_draws(db(), code, 500).value().size(); }

  // Returns once the page has been sent `count` events: the backfill that a
  // switch leaves running says what it did.
  void wait_for_events(std::size_t count) {
    // Waits on the recorder instead of a fixed time: the backfill is known to be done once its
    // report has arrived.
    run([&]() -> awaitable<void> { co_await rec_.until([&] { return rec_.events().size() >= count; }); });
  }

  static inline testing::LotterySimProcess* sim_ = nullptr;
  static inline std::optional<std::string> saved_tz_;
  std::shared_ptr<LotteryClient> lottery_;
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>(
      std::chrono::system_clock::time_point(std::chrono::seconds(testing::kNoon)));
};

TEST_F(LotterySourceCommands, ASwitchStoresAppliesAndBackfillsTheNewSource) {
  const std::string url = page(2, 1060);
  const std::string api_base = sim_->base_url() + "/api/ssc";
  const std::string switched = "ok 开奖网址已更新，接口基址：" + api_base;
  // The URL is padded with an ideographic space and a blank, and what gets stored is trimmed.
  const auto a = run_command("set_lottery_url", json{{"url", "\u3000 " + url + " "}});
  ASSERT_TRUE(a.ok) << a.error;
  // The answer is the API base the page URL leads to: the site's base plus /api/ssc.
  EXPECT_EQ(a.value, api_base);
  EXPECT_EQ(store::lottery_url(db()).value(), url);
  EXPECT_EQ(lottery_->source().base, sim_->base_url());
  EXPECT_EQ(lottery_->source().code, 1060u);

  // The backfill follows the answer and tells the page what it stored.
  wait_for_events(4);
  // Noon of today (241 draws since midnight) and the whole of yesterday (480).
  EXPECT_EQ(events(),
            (std::vector<std::string>{"data:changed", switched, "ok 已回填开奖历史 721 条（今/昨）", "data:changed"}));
  const auto draws = store::list_draws(db(), 1060, 500).value();  // newest first
  // 721 draws are stored, but the listing stops at 500: today's 241 plus the newest 259 of
  // yesterday. So the oldest row shown is still from yesterday.
  ASSERT_EQ(draws.size(), 500u);
  EXPECT_EQ(draws.front().issue, testing::kNoonIssue);
  EXPECT_EQ(draws.back().draw_time.substr(0, 10), testing::kYesterday);

  // Nothing new the second time: one change and one line at the answer, and
  // nothing from the backfill but the warning of the day that failed (the
  // last it asks for, so the backfill has ended once it is told).
  fault(json{{"path", std::string("/api/ssc/queryHistoryList/1060/") + testing::kYesterday}, {"status", 500}});
  const auto again = run_command("set_lottery_url", json{{"url", url}});
  ASSERT_TRUE(again.ok) << again.error;
  wait_for_events(7);
  const auto all = events();
  // The second switch adds three events. Today's draws are already stored, so the backfill reports
  // no success line.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.end()),
            (std::vector<std::string>{
                "data:changed", switched,
                "warn 回填开奖历史 2024-03-09 失败: queryHistoryList status: GET " + sim_->base_url() +
                    "/api/ssc/queryHistoryList/1060/2024-03-09: 对方应答 HTTP 500（Internal Server Error）"}));
}

TEST_F(LotterySourceCommands, FailedBackfillDaysAreWarningsOnly) {
  // The first two history requests fail, today's and then yesterday's, so both days warn in that
  // order and nothing is stored.
  fault(json{{"path", "/api/ssc/queryHistoryList"}, {"status", 500}, {"count", 2}});
  const std::string api_base = sim_->base_url() + "/api/ssc";
  const auto a = run_command("set_lottery_url", json{{"url", page(2, 1060)}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, api_base);
  wait_for_events(4);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "data:changed", "ok 开奖网址已更新，接口基址：" + api_base,
                          "warn 回填开奖历史 2024-03-10 失败: queryHistoryList status: GET " + sim_->base_url() +
                              "/api/ssc/queryHistoryList/1060/2024-03-10: 对方应答 HTTP 500（Internal Server Error）",
                          "warn 回填开奖历史 2024-03-09 失败: queryHistoryList status: GET " + sim_->base_url() +
                              "/api/ssc/queryHistoryList/1060/2024-03-09: 对方应答 HTTP 500（Internal Server Error）"}));
  EXPECT_EQ(stored_draws(1060), 0u);
}

// The site's time-out is the lottery client's; the operator's page is not
// held for it: the answer comes while the backfill's request still hangs.
TEST_F(LotterySourceCommands, ASiteThatHangsHoldsTheBackfillNotThePage) {
  // Today's history request never answers.
  fault(json{{"path", std::string("/api/ssc/queryHistoryList/1060/") + testing::kToday}, {"hang", true}});
  const std::string api_base = sim_->base_url() + "/api/ssc";
  const auto a = run_command("set_lottery_url", json{{"url", page(2, 1060)}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, api_base);
  EXPECT_EQ(store::lottery_url(db()).value(), page(2, 1060));
  EXPECT_EQ(lottery_->source().code, 1060u);
  // When the answer comes, only the switch's change notice and its line exist; nothing from the
  // backfill has arrived yet.
  EXPECT_EQ(events(), (std::vector<std::string>{"data:changed", "ok 开奖网址已更新，接口基址：" + api_base}));
  EXPECT_EQ(stored_draws(1060), 0u);
}

TEST_F(LotterySourceCommands, ABlankUrlOneNotAnAddressOrAFailedStoreChangesNothing) {
  ASSERT_TRUE(store::set_setting(db(), "lottery_url", page(2, 1060)));
  const LotterySource before = lottery_->source();
  const std::string not_an_address = "开奖网址（url）须是 http:// 或 https:// 开头、带主机名的网址";
  // The refused forms: blank (ideographic space and tab included), no scheme, no host, a scheme
  // other than http or https, an empty host, and port 70000, which is above the largest port.
  const std::pair<std::string, std::string> refused[] = {
      {" \u3000\t", "网址不能为空"},
      {"not a url", not_an_address},
      {"///", not_an_address},
      {"ftp://site.example/lottery/2/1060", not_an_address},
      {"http:///lottery/2/1060", not_an_address},
      {"http://site.example:70000/", not_an_address},
  };
  for (const auto& [url, refusal] : refused) {
    const auto answer = run_command("set_lottery_url", json{{"url", url}});
    EXPECT_FALSE(answer.ok) << url;
    EXPECT_EQ(answer.error, refusal) << url;
    // A refused URL changes neither the stored URL nor the client's source.
    EXPECT_EQ(store::lottery_url(db()).value(), page(2, 1060));
    EXPECT_EQ(lottery_->source(), before);
  }
  EXPECT_TRUE(rec_.events().empty());

  const auto missing = run_command("set_lottery_url");
  EXPECT_EQ(missing.error,
            "invalid args `url` for command `set_lottery_url`: command set_lottery_url missing required key url");

  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    l.exec("DROP TABLE settings");
    return {};
  }));
  // The exact message a settings write gives once the table is gone, kept to compare with the
  // command's error.
  const std::string message = store::set_setting(db(), "lottery_url", "x").error().to_string();
  const auto failed = run_command("set_lottery_url", json{{"url", page(5, 1058)}});
  EXPECT_FALSE(failed.ok);
  // A failed store is answered with the store's message, the source stays as it was, and no draws
  // of 1058 are stored.
  EXPECT_EQ(failed.error, message);
  EXPECT_EQ(lottery_->source(), before);
  EXPECT_TRUE(rec_.events().empty());
  EXPECT_EQ(stored_draws(1058), 0u);
}

TEST_F(LotterySourceCommands, ACheckReportsTheCountTheMeasuredIntervalAndTheNewestDraw) {
  lottery_->set_url(page(2, 1060));
  // One minute past noon the site draws once more, so the check sees 242 draws, the newest two 60
  // s apart, and 9500241 as the newest issue.
  sim_control("/_sim/clock", json{{"now", (testing::kNoon + 60) * 1000}});
  sim_control("/_sim/draw", json{{"code", 1060}, {"numbers", "3,5,9,1,2"}});
  const auto a = run_command("check_lottery_source");
  ASSERT_TRUE(a.ok) << a.error;
  // The first ball 3 is odd, hence 单. The check itself stores nothing and sends no event.
  EXPECT_EQ(a.value, "✓ " + lottery_->source().name +
                         " 可用：拉到 242 期，实测间隔 60 秒\n最新 9500241 期：3,5,9,1,2（第一球 3 → 单）\n开奖时间 "
                         "2024-03-10 12:01:00");
  EXPECT_TRUE(rec_.events().empty());
  EXPECT_EQ(stored_draws(1060), 0u);
}

json history_item(std::int64_t issue, const char* code, std::int64_t first, const char* time) {
  // One history entry in the site's field names; sumNum is 0 in every entry built here.
  return {{"preDrawCode", code}, {"firstNum", first}, {"preDrawIssue", issue}, {"sumNum", 0}, {"preDrawTime", time}};
}

// One canned history list and the report expected for it.
struct ReportCase {
  json items;
  const char* report;  // after "✓ {name} 可用：拉到 "
};

TEST_F(LotterySourceCommands, TheIntervalNeedsTwoDrawTimesOfTheFullForm) {
  // One draw gives no interval. The newest draw is the highest issue whatever the list order, and
  // the interval is the absolute gap between its time and the other's, 180 s. Times with a T
  // between date and time give no interval, though the report still shows them.
  const std::vector<ReportCase> cases = {
      {json::array({history_item(100, "1,2,3,4,5", 1, "2024-03-10 11:57:00")}),
       "1 期\n最新 100 期：1,2,3,4,5（第一球 1 → 单）\n开奖时间 2024-03-10 11:57:00"},
      // The higher issue has the earlier time: the interval has no sign.
      {json::array({history_item(100, "2,2,3,4,5", 2, "2024-03-10 12:00:00"),
                    history_item(101, "4,2,3,4,5", 4, "2024-03-10 11:57:00")}),
       "2 期，实测间隔 180 秒\n最新 101 期：4,2,3,4,5（第一球 4 → 双）\n开奖时间 2024-03-10 11:57:00"},
      {json::array({history_item(101, "1,2,3,4,5", 1, "2024-03-10T12:00:00"),
                    history_item(100, "1,2,3,4,5", 1, "2024-03-10T11:57:00")}),
       "2 期\n最新 101 期：1,2,3,4,5（第一球 1 → 单）\n开奖时间 2024-03-10T12:00:00"},
  };
  lottery_->set_url(page(2, 1060));
  const std::string head = "✓ " + lottery_->source().name + " 可用：拉到 ";
  for (const ReportCase& c : cases) {
    const json answer = {{"success", true}, {"code", 200}, {"message", ""}, {"result", {{"list", c.items}}}};
    // The site answers history requests with this body instead of its own draws.
    fault(json{{"path", "/api/ssc/queryHistoryList"}, {"body", answer}});
    const auto a = run_command("check_lottery_source");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, head + c.report);
  }
}

TEST_F(LotterySourceCommands, AFailedCheckNamesTheSource) {
  lottery_->set_url(page(2, 1060));
  const std::string name = lottery_->source().name;
  fault(json{{"path", "/api/ssc/queryHistoryList"}, {"empty", true}});
  // An answer with an empty list is reported as zero draws, not as a success.
  EXPECT_EQ(run_command("check_lottery_source").error, name + "：接口通了但返回 0 期");
  fault(json{{"path", "/api/ssc/queryHistoryList"}, {"status", 500}});
  // The error quotes the request for today's history, which is 2024-03-10 here.
  EXPECT_EQ(run_command("check_lottery_source").error,
            name + "：queryHistoryList status: GET " + sim_->base_url() +
                "/api/ssc/queryHistoryList/1060/2024-03-10: 对方应答 HTTP 500（Internal Server Error）");

  lottery_->set_url(page(28, 1058));
  const auto no_token = run_command("check_lottery_source");
  EXPECT_FALSE(no_token.ok);
  EXPECT_EQ(no_token.error, lottery_->source().name + "：该开奖源需要 Token，请先在上方粘贴并保存");
  // A check, whether it fails or succeeds, sends no page events.
  EXPECT_TRUE(rec_.events().empty());
}

}  // namespace
}  // namespace zelk
