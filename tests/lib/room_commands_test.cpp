/*
 * Drives the room, raw-log, settings, bill-image-mode and path/status commands through the
 * CommandTest fixture. ok() runs a command and yields its answer, call() yields the full result
 * with its ok flag and error text, and changes() is checked after writes to show which commands
 * tell the page and how often. Rooms and logs go in either through commands or straight through
 * the store with log_message, which sends nothing to the page. Settings tests read the settings,
 * edit the JSON and save it back, then read again to see what was kept, trimmed or refused.
 */
#include "lib/room_commands.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/command_fixture.h"
#include "lib/page_records.h"
#include "db/monitor_rooms.h"
#include "db/raw_log.h"

namespace zelk {
namespace {

using nlohmann::json;

// Adds helpers that build a room as the page would send it and insert raw logs directly into the
// store.
class RoomCommands : public testing::CommandTest {
 protected:
  // Serializes a MonitorRoom and reparses the dump into plain json so a test can add or change
  // keys before sending it; id 0 is what the upserts below pass for a new room, and the name is
  // the wxid with a fixed prefix.
  json room_json(std::int64_t id, const std::string& wxid, bool enabled) {
    MonitorRoom r;
    r.id = id;
    r.room_wxid = wxid;
    r.room_name = "群" + wxid;
    r.enabled = enabled;
    nlohmann::ordered_json j = r;
    return json::parse(j.dump());
  }

  // Writes through the store, not a command, so no change notice is counted; the ASSERT ends only
  // this helper on failure.
  void log_message(const std::string& room, bool is_group, std::int64_t at) {
    RawMessageLog log;
    log.room_wxid = room;
    log.is_group = is_group;
    log.text_content = "hi " + room;
    log.create_time = at;
    ASSERT_TRUE(store::insert_raw_log(db(), log));
  }
};

TEST_F(RoomCommands, UpsertStoresTheRoomAndTellsThePage) {
  // The padded wxid checks trimming: " g1 " is stored as "g1".
  json sent = room_json(0, " g1 ", false);
  sent["message_count"] = 99;  // an output: never stored
  const auto stored = ok("upsert_room", json{{"room", sent}});
  EXPECT_GE(stored["id"].get<std::int64_t>(), 1);
  EXPECT_EQ(stored["room_wxid"], "g1");
  EXPECT_EQ(changes(), 1u);

  const auto listed = ok("list_rooms");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["room_wxid"], "g1");
  // message_count is computed when listing: the 99 sent in is dropped and a room with no logs
  // lists 0.
  EXPECT_EQ(listed[0]["message_count"], 0);
  EXPECT_EQ(listed[0].begin().key(), "id");  // the record's own order
}

TEST_F(RoomCommands, AStoreRefusalAnswersItsMessageAndSendsNothing) {
  ok("upsert_room", json{{"room", room_json(0, "g1", true)}});
  const auto second = ok("upsert_room", json{{"room", room_json(0, "g2", true)}});
  // Reusing g2's id with g1's wxid makes the store refuse the row; its error text, containing
  // UNIQUE, reaches the answer, and changes() stays at the two earlier upserts.
  json clash = room_json(second["id"], "g1", true);  // g1 belongs to another row
  auto a = call("upsert_room", json{{"room", clash}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("UNIQUE"), std::string::npos) << a.error;
  EXPECT_EQ(changes(), 2u);
}

TEST_F(RoomCommands, DeletingAnUnknownRoomIsNoFailure) {
  // An id with no row answers null yet still counts as one change.
  EXPECT_EQ(ok("delete_room", json{{"id", 777}}), nullptr);
  EXPECT_EQ(changes(), 1u);
}

TEST_F(RoomCommands, StatsCountRoomsAndLogs) {
  ok("upsert_room", json{{"room", room_json(0, "g1", true)}});
  ok("upsert_room", json{{"room", room_json(0, "g2", false)}});
  log_message("g1", true, std::time(nullptr));
  const auto stats = ok("get_stats");
  // The whole dump is compared, so both the counts and the key order are checked: two rooms, one
  // enabled, one log written now and so counted as today.
  EXPECT_EQ(stats.dump(), R"({"room_count":2,"enabled_room_count":1,"raw_log_count":1,"today_log_count":1})");
}

TEST_F(RoomCommands, RawLogListingFiltersAndDefaults) {
  const std::int64_t now = std::time(nullptr);
  log_message("a", true, now - 3);
  log_message("b", true, now - 2);
  log_message("a", false, now - 1);

  // The three logs are a group message in a, one in b and a private one in a, with the private one
  // newest.
  EXPECT_EQ(ok("list_raw_message_logs").size(), 2u);  // only group messages by default
  EXPECT_EQ(ok("list_raw_message_logs", json{{"roomWxid", "   "}}).size(), 2u);  // blank: every room
  const auto a_only = ok("list_raw_message_logs", json{{"roomWxid", " a "}, {"onlyGroup", false}});
  ASSERT_EQ(a_only.size(), 2u);
  EXPECT_EQ(a_only[0]["is_group"], false);  // newest first
  // A limit of 0 still yields one row here, not an empty list.
  EXPECT_EQ(ok("list_raw_message_logs", json{{"onlyGroup", false}, {"limit", 0}}).size(), 1u);

  const auto newest = a_only[0]["id"].get<std::int64_t>();
  EXPECT_EQ(ok("get_raw_message_log", json{{"id", newest}})["text_content"], "hi a");
  // An unknown id answers null rather than failing.
  EXPECT_EQ(ok("get_raw_message_log", json{{"id", newest + 100}}), nullptr);
}

TEST_F(RoomCommands, CleanupLogsCountsLogsThenTellsThePage) {
  // Even with nothing to delete, cleanup answers 0 and sends its log line and change notice.
  EXPECT_EQ(ok("cleanup_logs"), 0);
  const std::int64_t now = std::time(nullptr);
  log_message("a", true, now - 1);
  log_message("a", true, now);
  EXPECT_EQ(ok("cleanup_logs"), 2);
  const auto events = rec_.events();
  // Each cleanup sends two events, a log line with the count and then data:changed with an empty
  // object, so two calls give four.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].text, R"({"level":"ok","msg":"已清理消息日志 0 条"})");
  EXPECT_EQ(events[1].name, "data:changed");
  EXPECT_EQ(events[1].text, "{}");
  EXPECT_EQ(events[2].payload["msg"], "已清理消息日志 2 条");
  EXPECT_EQ(ok("get_stats")["raw_log_count"], 0);
}

TEST_F(RoomCommands, SettingsRoundTripThroughThePage) {
  json settings = json::parse(ok("get_settings").dump());
  // The page receives all 24 settings; the edits below check that the password keeps its spaces
  // while the webhook address is trimmed, and that a key left out is saved as false.
  EXPECT_EQ(settings.size(), 24u);
  settings["bot_password"] = " secret ";
  settings["webhook_url"] = "  http://hook  ";
  settings.erase("send_images");  // the page's default: off
  EXPECT_EQ(ok("save_settings", json{{"settings", settings}}), nullptr);
  EXPECT_EQ(changes(), 1u);

  const auto back = ok("get_settings");
  EXPECT_EQ(back["bot_password"], " secret ");
  EXPECT_EQ(back["webhook_url"], "http://hook");
  EXPECT_EQ(back["send_images"], false);
  // No event text may contain the password.
  for (const auto& e : rec_.events()) EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.text;
}

// A setting that would stop the log's pruning, break the trend chart or
// lose the chat client reaches the page as an error that names the field,
// and every setting keeps what it had.
TEST_F(RoomCommands, SettingsOutOfRangeAreRefusedByNameAndNothingIsSaved) {
  const json before = json::parse(ok("get_settings").dump());
  const struct {
    const char* key;
    json value;
  } cases[] = {
      {"raw_log_max_count", -5}, {"trend_cols", -3},     {"trend_cols", 100000},
      {"trend_rows", -3},        {"trend_rows", 100000}, {"orsk_base_url", "not a url"},
  };
  for (const auto& c : cases) {
    json sent = before;
    // Flipping this as well means a save that partly went through would show up in the comparison
    // after the refusal.
    sent["monitor_enabled"] = !before["monitor_enabled"].get<bool>();  // a save that went through would show here
    sent[c.key] = c.value;
    const auto answer = call("save_settings", json{{"settings", sent}});
    EXPECT_FALSE(answer.ok) << c.key;
    EXPECT_NE(answer.error.find(c.key), std::string::npos) << answer.error;
    EXPECT_EQ(json::parse(ok("get_settings").dump()), before) << c.key;
  }
  // A refused save tells the page nothing.
  EXPECT_EQ(changes(), 0u);
}

TEST_F(RoomCommands, BillImageModeChangesOnlyItsOwnSetting) {
  const auto before = ok("get_settings");
  EXPECT_EQ(ok("get_bill_image_mode"), false);
  // The answer is the new value, and only bill_as_image changes; unlike save_settings, this sends
  // no events.
  EXPECT_EQ(ok("set_bill_image_mode", json{{"on", true}}), true);
  EXPECT_EQ(ok("get_bill_image_mode"), true);
  auto after = ok("get_settings");
  after["bill_as_image"] = false;
  EXPECT_EQ(after, before);
  EXPECT_TRUE(rec_.events().empty());
}

TEST_F(RoomCommands, UnreadableSettingsGiveTextBillsButFailTheSwitch) {
  ASSERT_TRUE(db().with_lock([](Locked& l) -> Result<void> {
    l.exec("DROP TABLE settings");
    return {};
  }));
  // With the settings table gone, reading falls back to false (text bills), while the switch fails
  // with an error naming settings.
  EXPECT_EQ(ok("get_bill_image_mode"), false);
  auto a = call("set_bill_image_mode", json{{"on", true}});
  ASSERT_FALSE(a.ok);
  EXPECT_NE(a.error.find("settings"), std::string::npos) << a.error;
}

TEST_F(RoomCommands, PathsAndStatus) {
  const std::string file = db_file_path().string();
  // db_path answers the same file the fixture's database uses; detect_paths fills only db_path
  // here.
  EXPECT_EQ(ok("db_path"), file);
  const auto paths = ok("detect_paths");
  EXPECT_EQ(paths["marlo_path"], "");
  EXPECT_EQ(paths["dll_path"], "");
  EXPECT_EQ(paths["api_mapping_path"], "");
  EXPECT_EQ(paths["db_path"], file);

  EXPECT_EQ(ok("get_state")["state"], "idle");
  // After the login, get_state reports logged_in, the nickname and connected as true.
  state_->set_logged_in("wxid_bot", "机器人", "");
  const auto status = ok("get_state");
  EXPECT_EQ(status["state"], "logged_in");
  EXPECT_EQ(status["nickname"], "机器人");
  EXPECT_EQ(status["connected"], true);
}

}  // namespace
}  // namespace zelk
