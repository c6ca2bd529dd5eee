// The bill commands and the image sends: the immediate ones against a real
// store, the task ones also against the chat client stand-in.
#include "lib/bill_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <boost/asio/awaitable.hpp>

#include "db/game_state.h"
#include "db/lottery_draws.h"
#include "db/settings.h"
#include "lib/bill_send_commands.h"
#include "lib/task_command_fixture.h"
#include "lottery/lottery_client.h"
#include "platform/open_folder.h"
#include "runtime/sleeper.h"
#include "support/net/async_test.h"
#include "support/net/fake_http_server.h"
#include "support/net/kesp_process.h"
#include "util/time.h"
#include "wxapi/wx_api_client.h"
#include "db/game_config.h"
#include "db/rounds.h"
#include "db/settlement.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using boost::asio::awaitable;
using nlohmann::json;

// The dice room every bill test uses; its group id is g1.
constexpr const char* kDice = "R:g1#dice";
// The error for a bill period without settled rounds.
constexpr const char* kNoRounds = "本账单还没有已结算的场次";

// Runs bill commands against a real store, with folder opening recorded rather than performed and
// the close's one-second wait recorded by ManualTime.
class BillCommands : public testing::TaskCommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    app_.manage(opener_);
    // The close's wait goes through time_, so tests can read how long it asked to sleep.
    app_.manage(std::make_shared<BillCloseTiming>(BillCloseTiming{time_}));
  }

  // The close's wait for the next second, recorded and returned at once.
  std::shared_ptr<ManualTime> time_ = std::make_shared<ManualTime>();

  // Saves an enabled config for the room, so it is set up as a game room.
  void game(const std::string& room) {
    GameConfig config;
    config.room_wxid = room;
    config.enabled = true;
    ASSERT_TRUE(store::save_game_config(db(), config));
  }

  // A dice round needs no bets to be recorded; `age` moves its time back.
  void settle(const std::string& room, std::int64_t issue, std::int64_t face, std::int64_t age = 10) {
    // Settles the round with the face as its result text, then moves its create_time back by age
    // seconds. A negative age moves it forward, so settle(kDice, 7, 3, -5) dates round 7 five
    // seconds after now.
    auto settled = store::settle_round(db(), room, issue, face, std::to_string(face), "", false);
    ASSERT_TRUE(settled) << settled.error().full();
    auto aged = db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare("UPDATE game_rounds SET create_time=create_time-?1 WHERE room_wxid=?2 AND round_no=?3");
      q.bind(1, age);
      q.bind(2, room);
      q.bind(3, issue);
      q.exec();
      return {};
    });
    ASSERT_TRUE(aged) << aged.error().full();
  }

  // Answers -1 if the query itself failed, so a failure does not read as zero rows.
  std::int64_t config_rows(const std::string& room) {
    auto n = db().with_lock([&](Locked& l) -> Result<std::int64_t> {
      auto& q = l.prepare("SELECT COUNT(*) FROM game_configs WHERE room_wxid=?1");
      q.bind(1, room);
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    return n ? *n : -1;
  }

  // The preview without a period lists the rounds of the open bill period, that is, those since
  // the last open or close.
  std::vector<std::int64_t> open_period_issues(const std::string& room) {
    std::vector<std::int64_t> out;
    const auto bill = ok("get_bill_preview", json{{"roomWxid", room}});
    for (const auto& r : bill["rounds"]) {
      out.push_back(r["issue"].get<std::int64_t>());
    }
    return out;
  }

  fs::path data_dir() const { return dir_.path() / "vond_assistant" / "data"; }
  // A missing folder leaves the iterator empty through ec and counts as 0; only regular files
  // count.
  std::size_t files_in(const std::string& folder) const {
    std::error_code ec;
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(data_dir() / folder, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }

  // Each folder the code asked to have opened, in order, recorded instead of being opened.
  std::vector<fs::path> opened_;
  std::shared_ptr<FolderOpener> opener_ =
      std::make_shared<FolderOpener>(FolderOpener{[this](const fs::path& folder) { opened_.push_back(folder); }});
};

TEST_F(BillCommands, OpeningABillStartsANewPeriodAndNeedsNoConfiguration) {
  // Opening a bill for an unknown room answers null, records one change and still writes no config
  // row.
  EXPECT_EQ(ok("open_bill", json{{"roomWxid", "R:none"}}), nullptr);
  EXPECT_EQ(config_rows("R:none"), 0);
  EXPECT_EQ(changes(), 1u);

  game(kDice);
  settle(kDice, 7, 3);
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{7});
  // The new period starts no earlier than this second.
  const std::int64_t before = now_ts();
  EXPECT_EQ(ok("clear_bill", json{{"roomWxid", kDice}}), nullptr);  // the same body as open_bill
  EXPECT_EQ(changes(), 2u);
  const auto bill = ok("get_bill_preview", json{{"roomWxid", kDice}});
  EXPECT_TRUE(bill["rounds"].empty());
  EXPECT_GE(bill["start_time"].get<std::int64_t>(), before);
  // An explicit sinceTs of 0 still finds round 7, so clearing moves the period start and deletes
  // no rounds.
  EXPECT_EQ(ok("get_bill_preview", json{{"roomWxid", kDice}, {"sinceTs", 0}})["rounds"].size(), 1u);
}

TEST_F(BillCommands, ThePreviewTakesItsPeriodAsGiven) {
  // The room id is trimmed, and the preview creates the config row with a zero bill start.
  const auto fresh = ok("get_bill_preview", json{{"roomWxid", " R:new "}});
  EXPECT_EQ(config_rows("R:new"), 1);  // made on the way, with no bill start
  using ojson = nlohmann::ordered_json;
  // Compared as an ordered dump, so key order and the 0.0 totals' floating type both count;
  // end_time is taken from the answer because it is the current time.
  const ojson empty = {{"room_wxid", "R:new"},       {"room_name", ""},
                       {"start_time", 0},            {"end_time", fresh["end_time"]},
                       {"rounds", ojson::array()},   {"players", ojson::array()},
                       {"per_round_rake", ojson::array()}, {"total_bet", 0.0},
                       {"total_rake", 0.0},          {"total_delta", 0.0},
                       {"total_hedge_rake", 0.0},    {"total_haul", 0.0},
                       {"sessions", ojson::array()}};
  EXPECT_EQ(fresh.dump(), empty.dump());

  game(kDice);
  settle(kDice, 7, 3);
  const std::int64_t settled_at = store::list_rounds(db(), kDice, 1).value().front().create_time;
  ok("open_bill", json{{"roomWxid", kDice}});
  // Each case gives preview arguments and the number of rounds expected. Round 7 was settled 10
  // seconds back, before open_bill set the period start, so the default period holds none of it.
  struct Case {
    json args;
    std::size_t rounds;
  };
  const std::vector<Case> cases = {
      {{{"sinceTs", 0}}, 1},
      {{{"sinceTs", -5}, {"untilTs", settled_at}}, 0},  // the end is exclusive
      {{{"sinceTs", 0}, {"untilTs", settled_at + 1}}, 1},
      {{{"sinceTs", settled_at + 1}, {"untilTs", 0}}, 0},
      {json::object(), 0},
  };
  // c is a copy, so the room id can be added to its arguments.
  for (auto c : cases) {
    c.args["roomWxid"] = kDice;
    const auto bill = ok("get_bill_preview", c.args);
    EXPECT_EQ(bill["rounds"].size(), c.rounds) << c.args;
    // Where untilTs is given, even 0, end_time is that value as given.
    if (c.args.contains("untilTs")) {
      EXPECT_EQ(bill["end_time"].get<std::int64_t>(), c.args["untilTs"].get<std::int64_t>());
    }
  }
}

TEST_F(BillCommands, TheExportWritesTheOpenPeriodAndShowsItsFolder) {
  game(kDice);
  ok("open_bill", json{{"roomWxid", kDice}});
  // An empty period fails before any workbook is written.
  auto none = call("export_bill_xlsx_only", json{{"roomWxid", kDice}});
  EXPECT_EQ(none.error, kNoRounds);
  EXPECT_EQ(files_in("bills"), 0u);

  // Dated five seconds ahead, so the round falls inside the period opened above.
  settle(kDice, 7, 3, -5);  // settled after the period opened
  const fs::path written = ok("export_bill_xlsx_only", json{{"roomWxid", kDice}}).get<std::string>();
  EXPECT_EQ(written.extension(), ".xlsx");
  EXPECT_EQ(written.parent_path(), data_dir() / "bills");
  EXPECT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(opened_, std::vector<fs::path>{data_dir() / "bills"});
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{7});  // still open
  // Exporting leaves the period open and records no change of its own.
  EXPECT_EQ(changes(), 1u);                                            // the open_bill's alone

  EXPECT_EQ(call("export_bill_xlsx_only", json{{"roomWxid", "R:unseen"}}).error, kNoRounds);
  // Even a failing export for an unseen room leaves a config row behind.
  EXPECT_EQ(config_rows("R:unseen"), 1);
}

TEST_F(BillCommands, AWorkbookThatCannotBeWrittenOpensNoFolder) {
  game(kDice);
  settle(kDice, 7, 3);
  fs::create_directories(data_dir());
  // A plain file named "bills" stands where the workbook folder must be created.
  std::ofstream(data_dir() / "bills") << "in the way";
  const auto failed = call("export_bill_xlsx_only", json{{"roomWxid", kDice}});
  EXPECT_FALSE(failed.ok);
  // The text says what it was doing and where, then the system's reason.
  EXPECT_TRUE(failed.error.starts_with("create folder ")) << failed.error;
  // The system's reason for the failed creation follows the folder's path.
  EXPECT_NE(failed.error.find("bills: " + std::make_error_code(std::errc::not_a_directory).message()), std::string::npos)
      << failed.error;
  EXPECT_TRUE(opened_.empty());
}

TEST(OpenInExplorer, ShowsTheParentFolderOfAFileOnly) {
  boost::asio::io_context io;
  App app = App::create(io.get_executor(), AppPaths{});
  std::vector<fs::path> opened;
  app.manage(std::make_shared<FolderOpener>(FolderOpener{[&](const fs::path& f) { opened.push_back(f); }}));
  // Of these, only the path with a parent folder opens one, and what opens is that parent.
  for (const char* path : {"", "/", "book.xlsx", "/data/bills/账单.xlsx"}) open_in_explorer(app, path);
  EXPECT_EQ(opened, std::vector<fs::path>{"/data/bills"});
}

// The task commands, with the chat client stand-in as the chat side and a
// lottery site that fails every request (the backfill then stores nothing).
class BillSendCommands : public BillCommands {
 protected:
  // The lottery client points at site_, which fails every request. wx_ points at the simulator but
  // stays disconnected until connect().
  void SetUp() override {
    BillCommands::SetUp();
    auto created = LotteryClient::create();
    ASSERT_TRUE(created) << created.error().full();
    lottery_ = std::move(*created);
    lottery_->set_url(site_.base_url() + "/");
    wx_->set_base_url(kesp_.base_url());
    app_.manage(wx_);
    app_.manage(lottery_);
  }

  // Posts when a body is given, otherwise gets. A failed request fails the test and leaves the
  // answer null.
  json sim(const std::string& path, std::optional<json> body = std::nullopt) {
    json out;
    testing::run_async(io_, [&]() -> awaitable<void> {
      Result<json> answer = Error("not sent");
      if (body) {
        auto request = wx_->post(path, *body);
        answer = co_await std::move(request);
      } else {
        auto request = wx_->get(path);
        answer = co_await std::move(request);
      }
      EXPECT_TRUE(answer) << path << ": " << answer.error().full();
      if (answer) out = *answer;
    });
    return out;
  }

  void connect() {
    // The simulator login comes before the connected flag, so the bot has an identity before
    // anything is sent.
    sim("/_sim/login", json{{"uid", "bot1"}});
    wx_->set_connected(true);
  }

  // (kind, target) of what the bot sent, in order.
  std::vector<std::pair<std::string, std::string>> sent() {
    std::vector<std::pair<std::string, std::string>> out;
    const json list = sim("/_sim/sent")["sent"];
    for (const auto& s : list) {
      out.emplace_back(s["kind"].get<std::string>(), s["target"].get<std::string>());
    }
    return out;
  }

  // Only event names, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : rec_.events()) out.push_back(e.name);
    return out;
  }

  testing::KespProcess kesp_;
  testing::FakeHttpServer site_{io_.get_executor(),
                                [](const testing::FakeRequest&) { return testing::FakeReply{.status = 500}; }};
  std::shared_ptr<WxApiClient> wx_ = std::make_shared<WxApiClient>();
  std::shared_ptr<LotteryClient> lottery_;
};

using Sends = std::vector<std::pair<std::string, std::string>>;

TEST_F(BillSendCommands, TheRoundBillIsLookedForBeforeTheConnection) {
  game(kDice);
  // A room without a settled round fails on that before the connection is checked.
  EXPECT_EQ(run_command("send_bill_image", json{{"roomWxid", kDice}}).error, "暂无可发送的开奖场次");
  settle(kDice, 7, 3);
  EXPECT_EQ(run_command("send_bill_image", json{{"roomWxid", kDice}}).error, "Marlo API 未连接，无法发送到群");
  // The disconnected send failed before rendering any round image.
  EXPECT_EQ(files_in("round-images"), 0u);  // nothing rendered

  connect();
  const auto sent_ok = run_command("send_bill_image", json{{"roomWxid", kDice}});
  EXPECT_TRUE(sent_ok.ok) << sent_ok.error;
  EXPECT_EQ(sent_ok.value, nullptr);
  EXPECT_EQ(sent(), (Sends{{"image", "g1"}}));
  EXPECT_EQ(rec_.logs(), (std::vector<std::pair<std::string, std::string>>{{"ok", "已手动发送第7期账单到群"}}));

  sim("/_sim/fault", json{{"path", "/api/send-image"}, {"status", 500}});
  // The injected status appears in the message after the path.
  EXPECT_EQ(run_command("send_bill_image", json{{"roomWxid", kDice}}).error,
            "Marlo /api/send-image 失败: 500 injected fault");
  // Only the earlier successful send emitted an event; the failed one adds none.
  EXPECT_EQ(events(), std::vector<std::string>{"bot:log"});
}

TEST_F(BillSendCommands, ClosingWithoutSendingNeedsNoConnection) {
  game(kDice);
  settle(kDice, 7, 3);
  settle(kDice, 8, 4);
  // With sendToGroup false, no connection is needed at all.
  const auto closed = run_command("close_bill", json{{"roomWxid", kDice}, {"sendToGroup", false}});
  ASSERT_TRUE(closed.ok) << closed.error;
  std::vector<std::string> keys;
  for (const auto& [k, v] : closed.value.items()) keys.push_back(k);
  // The answer's keys come in exactly this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"image_path", "excel_path", "round_count"}));
  const fs::path image = closed.value["image_path"].get<std::string>();
  const fs::path book = closed.value["excel_path"].get<std::string>();
  EXPECT_EQ(closed.value["round_count"], 2);
  EXPECT_EQ(image.parent_path(), data_dir() / "round-images");
  EXPECT_TRUE(fs::is_regular_file(image));
  EXPECT_TRUE(fs::is_regular_file(book));
  // The workbook's folder is opened once after the close.
  EXPECT_EQ(opened_, std::vector<fs::path>{book.parent_path()});
  EXPECT_EQ(rec_.logs(), (std::vector<std::pair<std::string, std::string>>{
                            {"ok", "已结账：2 场，Excel 已导出：" + book.string() + "，账单图：" + image.string()}}));
  // A log event, then one data change for the moved period.
  EXPECT_EQ(events(), (std::vector<std::string>{"bot:log", "data:changed"}));
  EXPECT_EQ(sent(), Sends{});
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{});

  // The period is now empty, so a second close fails and opens no folder.
  EXPECT_EQ(run_command("close_bill", json{{"roomWxid", kDice}}).error, kNoRounds);
  EXPECT_EQ(opened_.size(), 1u);
}

// Rounds carry whole seconds: one settled in the second of the click is in
// the bill closed then, once, and not in the next. The close waits for the
// next second before it reads, so that one settled later in the click's
// second is not left out of both.
// Players' figures are for the operator's eyes only: whatever the umask,
// and whatever an older version left open, after a start and a closed bill
// the data folder and every folder in it are 0700, every file 0600.
TEST_F(BillSendCommands, AfterAStartAndAClosedBillTheDataFolderIsTheOwnersAlone) {
  // A permissive umask and a 0755 data folder stand in for a loose earlier start; reopening the
  // database is the start that must tighten them.
  const mode_t umask_before = ::umask(0022);
  ASSERT_EQ(::chmod(data_dir().c_str(), 0755), 0);
  auto started = Database::open(db_file_path());
  ASSERT_TRUE(started) << started.error().full();
  game(kDice);
  settle(kDice, 7, 3);
  const auto closed = run_command("close_bill", json{{"roomWxid", kDice}, {"sendToGroup", false}});
  ::umask(umask_before);
  ASSERT_TRUE(closed.ok) << closed.error;

  // lstat reads a link's own mode rather than its target's, and only permission and special bits
  // are compared.
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(data_dir()), 0700u);
  std::set<std::string> kinds;  // the folder of each file, or its name for the folder's own
  for (const auto& entry : fs::recursive_directory_iterator(data_dir())) {
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
      continue;
    }
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    const fs::path within = fs::relative(entry.path(), data_dir());
    // A file at the top level counts by its name, a deeper one by its top-level folder.
    kinds.insert(within.has_parent_path() ? within.begin()->string() : within.string());
  }
  // The database with its WAL and shared-memory files, the key file and both output folders must
  // all be present, so each is checked.
  for (const char* kind : {"vond_assistant.db", "vond_assistant.db-wal", "vond_assistant.db-shm", "secret.key",
                           "bills", "round-images"}) {
    EXPECT_TRUE(kinds.count(kind)) << kind << " was not written";
  }
}

TEST_F(BillSendCommands, ARoundSettledJustBeforeTheClickIsInTheClosedBill) {
  game(kDice);
  // Age 0 puts the round in the very second of the click.
  settle(kDice, 7, 3, 0);
  const std::int64_t clicked = now_ts();
  const auto closed = run_command("close_bill", json{{"roomWxid", kDice}});
  ASSERT_TRUE(closed.ok) << closed.error;
  EXPECT_EQ(closed.value["round_count"], 1);
  // The close sleeps once, for more than zero and at most one second, to pass into the next
  // second.
  ASSERT_EQ(time_->sleeps().size(), 1u);
  EXPECT_GT(time_->sleeps()[0], Sleeper::Duration::zero());
  EXPECT_LE(time_->sleeps()[0], std::chrono::seconds(1));
  const std::int64_t cut = store::get_game_config(db(), kDice).value().bill_start_time;
  // The cut lands after the click's second, so round 7 belongs to the closed bill and not to the
  // next.
  EXPECT_GT(cut, clicked);
  EXPECT_LE(cut, now_ts() + 1);
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{});
  EXPECT_EQ(run_command("close_bill", json{{"roomWxid", kDice}}).error, kNoRounds);
}

TEST_F(BillSendCommands, ClosingWithTheSendMovesThePeriodOnlyOnceTheImageWent) {
  game(kDice);
  settle(kDice, 7, 3);
  const json args = {{"roomWxid", kDice}, {"sendToGroup", true}};
  // Before the send fails for want of a connection, the image and workbook are already written.
  EXPECT_EQ(run_command("close_bill", args).error, "Marlo API 未连接，无法发送到群");
  EXPECT_EQ(files_in("round-images"), 1u);
  EXPECT_EQ(files_in("bills"), 1u);

  connect();
  sim("/_sim/fault", json{{"path", "/api/send-image"}, {"status", 500}});
  EXPECT_EQ(run_command("close_bill", args).error, "Marlo /api/send-image 失败: 500 injected fault");
  // A failed image send leaves the period open, opens no folder and emits no event.
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{7});
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(rec_.events().empty());

  const auto closed = run_command("close_bill", args);
  ASSERT_TRUE(closed.ok) << closed.error;
  EXPECT_EQ(sent(), (Sends{{"image", "g1"}}));
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{});
  EXPECT_EQ(opened_.size(), 1u);
  // Each of the three attempts wrote a workbook, and none of them was removed.
  EXPECT_EQ(files_in("bills"), 3u);  // every attempt wrote its own workbook
}

// A bill of 1,000 players is too tall for one image: it closes all the same,
// with its images written and sent in order and its workbook written.
TEST_F(BillSendCommands, ALongBillClosesWithItsImagesSentInOrder) {
  game(kDice);
  settle(kDice, 7, 3);
  json results = json::array();
  // One thousand players in one round, written straight into the round's detail so the bill grows
  // tall.
  for (int i = 0; i < 1000; ++i) {
    results.push_back({{"player_wxid", "u" + std::to_string(i)}, {"player_name", "玩家" + std::to_string(i)},
                       {"direction", "单"}, {"bet", 10}, {"delta", 9.5}, {"rake", 0.5}});
  }
  auto stored = db().with_lock([&](Locked& l) -> Result<void> {
    auto& q = l.prepare("UPDATE game_rounds SET detail_json=?1 WHERE room_wxid=?2");
    q.bind(1, json{{"results", results}}.dump());
    q.bind(2, kDice);
    q.exec();
    return {};
  });
  ASSERT_TRUE(stored) << stored.error().full();
  connect();

  testing::CommandAnswer closed;
  const json args = {{"roomWxid", kDice}, {"sendToGroup", true}};
  run([&]() -> awaitable<void> { closed = co_await command("close_bill", args); });
  ASSERT_TRUE(closed.ok) << closed.error;
  // The tall bill renders as two images.
  EXPECT_EQ(files_in("round-images"), 2u);
  EXPECT_EQ(files_in("bills"), 1u);
  EXPECT_TRUE(fs::is_regular_file(closed.value["excel_path"].get<std::string>()));
  EXPECT_EQ(sent(), (Sends{{"image", "g1"}, {"image", "g1"}}));
  // The first part first: the record names it, and the second was named after it.
  const json list = sim("/_sim/sent")["sent"];
  const fs::path first = closed.value["image_path"].get<std::string>();
  EXPECT_EQ(list[0]["imageName"], first.filename().string());
  // The second image's name sorts after the first's, matching the order they were sent in.
  EXPECT_LT(list[0]["imageName"].get<std::string>(), list[1]["imageName"].get<std::string>());
  EXPECT_EQ(open_period_issues(kDice), std::vector<std::int64_t>{});
  EXPECT_TRUE(rec_.has_log("ok", "已结账：1 场，Excel 已导出：" + closed.value["excel_path"].get<std::string>() +
                                     "，账单图：" + first.string()));
}

// The closed bill ends at the cut and the next starts there: a round settled
// after the cut, before the bill was read or while the image is on its way,
// is in the next bill only, and the closed one keeps what came before.
TEST_F(BillSendCommands, EveryRoundIsInExactlyOneBillAroundTheCut) {
  game(kDice);
  // An explicit cut 100 seconds back: round 1 lies 100 seconds before it, round 2 at now, after
  // it.
  const std::int64_t cut = now_ts() - 100;
  settle(kDice, 1, 3, 200);  // before the cut
  settle(kDice, 2, 4, 0);    // after the cut, before the bill is read
  testing::FakeHttpServer chat(io_.get_executor(), [this](const testing::FakeRequest&) {
    settle(kDice, 3, 5, 0);  // while the bill is being closed
    return testing::FakeReply{.body = R"({"ok":true})"};
  });
  wx_->set_base_url(chat.base_url());
  wx_->set_connected(true);

  Result<BillExport> closed = Error("not run");
  testing::run_async(io_, [&]() -> awaitable<void> {
    // close_bill_at takes the cut directly, rather than waiting for the next second.
    auto closing = close_bill_at(app_, db_, wx_, kDice, true, cut);
    closed = co_await std::move(closing);
  });
  ASSERT_TRUE(closed) << closed.error().full();
  EXPECT_EQ(closed->round_count, 1);
  EXPECT_EQ(chat.count("/api/send-image"), 1u);
  EXPECT_EQ(store::get_game_config(db(), kDice).value().bill_start_time, cut);
  // Rounds 2 and 3 fall in the next period, and the closed bill holds round 1 alone.
  EXPECT_EQ(open_period_issues(kDice), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(BillSendCommands, TheTrendChartTestsTheConnectionFirst) {
  game(kDice);
  settle(kDice, 7, 3);
  // Both a lottery room and a dice room fail on the connection first, and no draws are fetched.
  EXPECT_EQ(run_command("test_send_trend_image", json{{"roomWxid", "R:g1"}}).error, "Marlo API 未连接");
  EXPECT_EQ(run_command("test_send_trend_image", json{{"roomWxid", kDice}}).error, "Marlo API 未连接");
  EXPECT_TRUE(site_.requests().empty());

  connect();
  // A dice room without rounds has no chart.
  EXPECT_EQ(run_command("test_send_trend_image", json{{"roomWxid", "R:g2#dice"}}).error, "暂无开奖数据");
  ASSERT_TRUE(store::start_game_session(db(), kDice));
  // Round 8 falls in a new session, and the chart still draws.
  settle(kDice, 8, 4);  // another session: the chart shows them all
  const auto dice = run_command("test_send_trend_image", json{{"roomWxid", kDice}});
  EXPECT_EQ(dice.value, "已发送走势图") << dice.error;
  EXPECT_TRUE(site_.requests().empty());  // a dice room fetches no draws
  EXPECT_EQ(sent(), (Sends{{"image", "g1"}}));
  EXPECT_TRUE(rec_.has_log("ok", "已发送走势图"));
}

TEST_F(BillSendCommands, TheLotteryChartNeedsAStoredDrawOfTheCurrentLottery) {
  connect();
  EXPECT_EQ(run_command("test_send_trend_image", json{{"roomWxid", "R:g1"}}).error, "暂无开奖数据");
  // A lottery room without stored draws asks the site for them, which fails, so the command fails
  // too.
  EXPECT_FALSE(site_.requests().empty());  // the backfill asked, and failed
  EXPECT_FALSE(rec_.has_log("ok", "已发送走势图"));

  // A draw stored under the current lottery's source code, plus a play kind for the room, is
  // enough to send the chart.
  ASSERT_TRUE(store::insert_draw(db(), lottery_->source().code, 20240501001, "3,5,9", 3, 17, "单", "2024-05-01 12:00:00"));
  ASSERT_TRUE(store::set_play_kind(db(), "R:g1", "混合"));
  const auto chart = run_command("test_send_trend_image", json{{"roomWxid", " R:g1 "}});
  EXPECT_EQ(chart.value, "已发送走势图") << chart.error;
  EXPECT_EQ(sent(), (Sends{{"image", "g1"}}));
  EXPECT_EQ(config_rows("R:g1"), 1);  // the chart's sum mode made it
}

}  // namespace
}  // namespace zelk
