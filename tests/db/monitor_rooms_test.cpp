/*
 * Exercises the monitored-room store: registering rooms seen in messages, saving records edited on
 * a page, deleting rooms, and listing them with per-room message counts taken from the raw message
 * log. The fixture adds raw SQL helpers that write log rows and force a room's switch and update
 * time. It also adds two readers that pick rooms out of the listing. Every helper goes through
 * db().with_lock, the same entry the store uses, and each test starts from the fresh database that
 * DbTest provides.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/monitor_rooms.h"
#include "db_fixture.h"
#include "util/time.h"

namespace zelk {
namespace {

class MonitorRooms : public testing::DbTest {
 protected:
  // A raw log row as the message intake would write it.
  void log_message(const std::string& room_wxid, std::int64_t create_time) {
    // Only the room id and time are written; the listing counts these rows per room id and takes
    // the largest create_time as the last message time.
    run("INSERT INTO raw_message_logs(room_wxid, create_time) VALUES(?1, ?2)", room_wxid, create_time);
  }

  // Puts a room into a state the operator or the clock would have given it.
  void set_room(const std::string& room_wxid, bool enabled, std::int64_t update_time) {
    // The room id is ?1 so that parameters bind in the order the helper receives them, whatever
    // order the SQL uses them in.
    run("UPDATE monitor_rooms SET enabled=?2, update_time=?3 WHERE room_wxid=?1", room_wxid, enabled ? 1 : 0,
        update_time);
  }

  template <class... Args>
  void run(const std::string& sql, const Args&... args) {
    // with_lock hands back the lambda's Result, which the assertion below checks and prints on
    // failure.
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      auto& q = l.prepare(sql);
      int i = 0;
      (q.bind(++i, args), ...);
      q.exec();
      return {};
    });
    // An ASSERT inside a helper returns only from the helper, not from the calling test, so later
    // steps of the test still run after a failed statement.
    ASSERT_TRUE(done) << done.error().full();
  }

  MonitorRoom ensure(const std::string& wxid, const std::string& name = "群", const std::string& avatar = "") {
    auto seen = store::ensure_room(db(), wxid, name, avatar);
    EXPECT_TRUE(seen) << seen.error().full();
    // On failure a default record is returned, so the test keeps running with the failure already
    // recorded.
    return seen ? seen->room : MonitorRoom{};
  }

  std::vector<std::string> listed_ids() {
    auto rooms = store::list_rooms(db());
    EXPECT_TRUE(rooms) << rooms.error().full();
    std::vector<std::string> ids;
    if (rooms) {
      for (const auto& r : *rooms) ids.push_back(r.room_wxid);
    }
    return ids;
  }

  MonitorRoom listed(const std::string& wxid) {
    auto rooms = store::list_rooms(db());
    EXPECT_TRUE(rooms) << rooms.error().full();
    if (rooms) {
      for (const auto& r : *rooms) {
        if (r.room_wxid == wxid) return r;
      }
    }
    // ADD_FAILURE records the miss without aborting, and the empty record then fails any field
    // comparison that follows.
    ADD_FAILURE() << wxid << " not listed";
    return {};
  }
};

// Traced order: R:on is the only enabled room. R:recent's last message at 300 beats R:chatty's at
// 200. R:newer and R:old have no messages, so update time decides between them, 60 before 50.
TEST_F(MonitorRooms, ListsEnabledFirstThenNewestMessageThenNewestUpdate) {
  for (const char* id : {"R:old", "R:newer", "R:on", "R:chatty", "R:recent"}) ensure(id);
  set_room("R:old", false, 50);
  set_room("R:newer", false, 60);
  set_room("R:on", true, 10);  // no messages, still ahead of every disabled room
  set_room("R:chatty", false, 1);
  set_room("R:recent", false, 1);
  log_message("R:chatty", 100);
  log_message("R:chatty", 200);
  log_message("R:recent", 300);
  // A log row whose room id has no room row must not add a row or a count to the listing.
  log_message("R:gone", 999);  // a room no longer listed counts for nobody

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"R:on", "R:recent", "R:chatty", "R:newer", "R:old"}));

  MonitorRoom chatty = listed("R:chatty");
  EXPECT_EQ(chatty.message_count, 2);
  EXPECT_EQ(chatty.last_message_time, 200);
  MonitorRoom quiet = listed("R:old");
  EXPECT_EQ(quiet.message_count, 0);
  // A room with no log rows reads as 0 for both figures.
  EXPECT_EQ(quiet.last_message_time, 0);
}

TEST_F(MonitorRooms, EnsureRegistersNewGroupSwitchedOffWithItsCounts) {
  // The room is counted from the log by id, so a message logged before registration still counts.
  log_message("R:1", 77);  // logged before the room was listed
  const std::int64_t before = now_ts();
  // The padding mixes ASCII spaces with an ideographic space (U+3000), so trimming must handle
  // more than ASCII whitespace.
  auto seen = store::ensure_room(db(), "  R:1 ", " 牌友群\u3000", " http://a/1.png ");
  ASSERT_TRUE(seen) << seen.error().full();

  EXPECT_TRUE(seen->changed);
  const MonitorRoom& r = seen->room;
  EXPECT_GE(r.id, 1);
  EXPECT_EQ(r.room_wxid, "R:1");
  EXPECT_EQ(r.room_name, "牌友群");
  EXPECT_EQ(r.room_avatar, "http://a/1.png");
  // Newly registered rooms start switched off.
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.remark, "");
  EXPECT_GE(r.create_time, before);
  EXPECT_EQ(r.update_time, r.create_time);
  EXPECT_EQ(r.message_count, 1);
  EXPECT_EQ(r.last_message_time, 77);
  // The record ensure_room returns must equal what the listing reads back, counts included.
  EXPECT_EQ(listed("R:1"), r);
}

TEST_F(MonitorRooms, EnsureUpdatesNameAndAvatarButKeepsSwitchAndRemark) {
  MonitorRoom first = ensure("R:1", "老名字", "a.png");
  MonitorRoom page = first;
  page.enabled = true;
  page.remark = "大客户";
  // The switch and remark are set through the page path, so each later sighting can be checked to
  // leave them alone.
  ASSERT_TRUE(store::upsert_room(db(), page));

  struct Case {
    const char* name;
    const char* avatar;
    bool changed;
    const char* stored_name;
    const char* stored_avatar;
  };
  // A blank name or avatar keeps the stored value. changed is true only when a trimmed, non-blank
  // value differs from the stored one, as in the third and fourth rows.
  const Case cases[] = {
      {"老名字", "a.png", false, "老名字", "a.png"},  // nothing new
      {"", "  ", false, "老名字", "a.png"},           // not carried by the message
      {"新名字", "", true, "新名字", "a.png"},
      {"", "b.png", true, "新名字", "b.png"},
      {"新名字 ", " b.png", false, "新名字", "b.png"},  // compared after trimming
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "|" + c.avatar);
    // Each case first forces the room on with update time 5, so the switch check below shows that
    // a sighting never turns it off.
    set_room("R:1", true, 5);
    auto seen = store::ensure_room(db(), "R:1", c.name, c.avatar);
    ASSERT_TRUE(seen) << seen.error().full();
    EXPECT_EQ(seen->changed, c.changed);
    EXPECT_EQ(seen->room.id, first.id);
    EXPECT_EQ(seen->room.room_name, c.stored_name);
    EXPECT_EQ(seen->room.room_avatar, c.stored_avatar);
    EXPECT_TRUE(seen->room.enabled);
    EXPECT_EQ(seen->room.remark, "大客户");
    EXPECT_EQ(seen->room.create_time, first.create_time);
    EXPECT_GE(seen->room.update_time, first.update_time);  // renewed from 5 on every sighting
  }
}

TEST_F(MonitorRooms, UpsertWithoutIdInsertsTrimmedOrTakesOverKnownGroup) {
  MonitorRoom fresh;
  fresh.room_wxid = " R:new ";
  fresh.room_name = " 新群 ";
  fresh.room_avatar = "\tx.png";
  fresh.remark = " 备注 ";
  auto saved = store::upsert_room(db(), fresh);
  ASSERT_TRUE(saved) << saved.error().full();
  EXPECT_GE(saved->id, 1);
  EXPECT_EQ(saved->room_wxid, "R:new");
  EXPECT_EQ(saved->room_name, "新群");
  EXPECT_EQ(saved->room_avatar, "x.png");
  EXPECT_EQ(saved->remark, "备注");
  EXPECT_EQ(listed("R:new"), *saved);

  // The fetch of joined groups sends a known, switched-on group again with
  // id 0, switched off and without a remark.
  MonitorRoom known = ensure("R:on", "旧名", "old.png");
  // The room is switched on but keeps its update time, so only the enabled flag differs from the
  // registered state.
  set_room("R:on", true, known.update_time);
  log_message("R:on", 10);
  MonitorRoom again;
  again.room_wxid = "R:on";
  again.room_name = "新名";
  again.room_avatar = "new.png";
  // With no id set, the wxid finds the existing row: name and avatar are replaced, while the
  // stored switch and create_time stay as they were.
  auto taken = store::upsert_room(db(), again);
  ASSERT_TRUE(taken) << taken.error().full();
  EXPECT_EQ(taken->id, known.id);
  EXPECT_FALSE(taken->enabled);  // the answer carries the flag as given
  // The answer echoes the input record, so it shows a count of 0 even though the listing reads 1
  // from the log.
  EXPECT_EQ(taken->message_count, 0);

  MonitorRoom stored = listed("R:on");
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.room_name, "新名");
  EXPECT_EQ(stored.room_avatar, "new.png");
  EXPECT_EQ(stored.remark, "");
  EXPECT_EQ(stored.create_time, known.create_time);
  EXPECT_EQ(stored.message_count, 1);
}

TEST_F(MonitorRooms, UpsertWithIdSavesThePageRecord) {
  MonitorRoom room = ensure("R:1", "群一");
  set_room("R:1", false, 5);
  MonitorRoom other = ensure("R:2", "群二");

  MonitorRoom page = room;
  page.room_wxid = "R:1b";
  page.room_name = " 改名 ";
  page.enabled = true;
  page.remark = "备注";
  // With an id, the row is matched by id, so even the wxid can change, here from R:1 to R:1b.
  auto saved = store::upsert_room(db(), page);
  ASSERT_TRUE(saved) << saved.error().full();
  EXPECT_GE(saved->update_time, room.update_time);
  MonitorRoom expected = page;
  expected.update_time = saved->update_time;
  // The answer keeps the untrimmed name " 改名 " as sent, while the stored name below is trimmed.
  EXPECT_EQ(*saved, expected);  // texts answered as given

  MonitorRoom stored = listed("R:1b");
  EXPECT_EQ(stored.id, room.id);
  EXPECT_EQ(stored.room_name, "改名");
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(stored.remark, "备注");
  EXPECT_EQ(stored.create_time, room.create_time);

  // Taking another room's id fails and changes nothing.
  MonitorRoom clash = stored;
  clash.room_wxid = "R:2";
  clash.remark = "不该存";
  // The wxid already belongs to R:2, so SQLite's UNIQUE constraint rejects the update and its
  // message is passed through.
  auto refused = store::upsert_room(db(), clash);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full().find("UNIQUE constraint failed"), std::string::npos) << refused.error().full();
  EXPECT_EQ(listed("R:1b").remark, "备注");
  EXPECT_EQ(listed("R:2"), other);

  // An id no row has is no error and stores nothing.
  MonitorRoom ghost = page;
  ghost.id = 9999;
  ghost.room_wxid = "R:ghost";
  // An update that matches no row succeeds and inserts nothing, so the listing still holds only
  // the two rooms.
  ASSERT_TRUE(store::upsert_room(db(), ghost));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"R:1b", "R:2"}));
}

TEST_F(MonitorRooms, DeletedRoomComesBackSwitchedOffWithItsLog) {
  MonitorRoom gone = ensure("R:gone", "散了");
  ensure("R:stay", "还在");
  set_room("R:gone", true, gone.update_time);
  log_message("R:gone", 42);

  // Deleting is idempotent: the second call finds no row and still succeeds.
  ASSERT_TRUE(store::delete_room(db(), gone.id));
  ASSERT_TRUE(store::delete_room(db(), gone.id));  // already gone: no error
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"R:stay"});

  auto back = store::ensure_room(db(), "R:gone", "", "");
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_TRUE(back->changed);
  // The room returns as a new row with a new id and switched off, yet its log rows still count
  // because the log is keyed by wxid.
  EXPECT_NE(back->room.id, gone.id);
  EXPECT_FALSE(back->room.enabled);
  EXPECT_EQ(back->room.message_count, 1);
  EXPECT_EQ(back->room.last_message_time, 42);
}

TEST_F(MonitorRooms, SqliteFailureIsReturnedAndReleasesTheStore) {
  ensure("R:1");
  // Dropping the log table makes every query that joins the log fail from here on.
  run("DROP TABLE raw_message_logs");
  auto listed = store::list_rooms(db());
  ASSERT_FALSE(listed);
  // The error carries SQLite's message unchanged, for both the listing and the sighting.
  EXPECT_EQ(listed.error().full(), "no such table: raw_message_logs");
  auto seen = store::ensure_room(db(), "R:1", "群", "");
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().full(), "no such table: raw_message_logs");
  EXPECT_TRUE(store::delete_room(db(), 1));  // the mutex was released both times
}

}  // namespace
}  // namespace zelk
