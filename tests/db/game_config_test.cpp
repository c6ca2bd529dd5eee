/*
 * Exercises the game-config store: the room-id helpers around the "#dice" suffix, creating a row
 * with its kind's defaults on first read, and how saving normalises, validates and keeps a row's
 * issue and session. It also checks that enabling a room switches off its sibling and any linked
 * group in the same step, and how lookups resolve linked rooms. GameConfigTest sits on DbTest and
 * adds get and save helpers. On error these return a default record, so a failing call is reported
 * and the test still continues to its checks.
 */
#include "db/game_config.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "db/database.h"
#include "db/setting_ranges.h"
#include "db/db_fixture.h"
#include "support/game_config_printer.h"
#include "util/time.h"

namespace zelk {
namespace {

class GameConfigTest : public testing::DbTest {
 protected:
  // ASSERT inside this void helper ends only the helper, so a failing statement is recorded but
  // the calling test goes on.
  void sql(const std::string& text) {
    auto done = db().with_lock([&](Locked& l) -> Result<void> {
      l.exec(text);
      return {};
    });
    ASSERT_TRUE(done) << done.error().full();
  }

  // The condition is spliced into the SQL text as written; the callers pass fixed conditions such
  // as "room_wxid='A'".
  std::int64_t count(const std::string& where) {
    auto n = db().with_lock([&](Locked& l) -> Result<std::int64_t> {
      auto q = l.fresh("SELECT COUNT(*) FROM game_configs WHERE " + where);
      q.executeStep();
      return q.getColumn(0).getInt64();
    });
    return n.value();
  }

  GameConfig get(const std::string& room) {
    auto c = store::get_game_config(db(), room);
    EXPECT_TRUE(c) << c.error().full();
    return c ? *c : GameConfig{};
  }

  GameConfig save(const GameConfig& config) {
    auto c = store::save_game_config(db(), config);
    EXPECT_TRUE(c) << c.error().full();
    return c ? *c : GameConfig{};
  }

  // A minimal config with only the room, the enabled flag and the link set; everything else keeps
  // the record's defaults.
  static GameConfig record(const std::string& room, bool enabled, const std::string& linked = "") {
    GameConfig c;
    c.room_wxid = room;
    c.enabled = enabled;
    c.linked_room = linked;
    return c;
  }
};

// Both the room and the mode are trimmed, ideographic space included. A room already ending in
// "#dice" comes back as its base for any mode. A plain room gains "#dice" only for the exact mode
// "dice"; "DICE" or an empty mode leave it unchanged.
TEST(DiceRoomIds, BaseRoomAndRoomForMode) {
  struct Case {
    const char* room;
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {" A@chatroom \u3000", " dice ", "A@chatroom#dice"},
      {"A#dice", "dice", "A"},
      {"A#dice", "lottery", "A"},
      {"A", "DICE", "A"},
      {"A", "", "A"},
      {"A#dice#dice", "dice", "A#dice"},
      {"#dice", "dice", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(room_for_mode(c.room, c.mode), c.expected) << c.room << " / " << c.mode;
  }
  // One trailing "#dice" is removed after trimming, and the suffix must be lowercase: "A#DICE"
  // keeps it.
  EXPECT_EQ(base_room_id("A#dice#dice"), "A#dice");
  EXPECT_EQ(base_room_id("#dice"), "");
  EXPECT_EQ(base_room_id(" A#dice "), "A");
  EXPECT_EQ(base_room_id("A#DICE"), "A#DICE");
  EXPECT_TRUE(is_dice_room(" A#dice\t"));
  EXPECT_FALSE(is_dice_room("A#Dice"));
  // A dice room turns kMixed into kOddEven; other rooms keep the given kind.
  EXPECT_EQ(bill_play_kind("A#dice", PlayKind::kMixed), PlayKind::kOddEven) << "dice plays odd/even";
  EXPECT_EQ(bill_play_kind("A", PlayKind::kMixed), PlayKind::kMixed);
  EXPECT_EQ(bill_play_kind("A", PlayKind::kBigSmall), PlayKind::kBigSmall);
  // Only the suffix counts, so "#dice" is dice while a room literally named "dice" is lottery.
  EXPECT_EQ(mode_of_room("#dice"), "dice");
  EXPECT_EQ(mode_of_room("dice"), "lottery");
  // A blank value, ideographic space included, gives the default; anything else comes back
  // trimmed.
  EXPECT_EQ(or_default_trimmed(" \u3000 ", "x"), "x");
  EXPECT_EQ(or_default_trimmed(" 单 ", "x"), "单");
}

TEST(DiceRoomIds, TheIdAloneTellsTheGame) {
  // Each config is given the opposite mode word, so kind() must read the kind from the room id,
  // not from mode.
  for (const auto& [room, kind] : {std::pair{" A#dice\t", GameKind::kDice}, std::pair{"#dice", GameKind::kDice},
                                   std::pair{"A#Dice", GameKind::kLottery}, std::pair{"dice", GameKind::kLottery}}) {
    EXPECT_EQ(game_kind_of_room(room), kind) << room;
    EXPECT_EQ(is_dice_room(room), kind == GameKind::kDice) << room;
    GameConfig config;
    config.room_wxid = room;
    config.mode = game_kind_word(kind == GameKind::kDice ? GameKind::kLottery : GameKind::kDice);  // a stale word
    EXPECT_EQ(config.kind(), kind) << room;
  }
}

// A row stored without odds (by SQL of its own, or an older release's
// migration) pays what a room that sets none pays.
TEST_F(GameConfigTest, TheSchemasDefaultOddsAreTheProgramsOwn) {
  auto stored = db().with_lock([&](Locked& l) -> Result<std::string> {
    // SQLite reports a column's DEFAULT as the text of its SQL expression, so it is parsed with
    // stod before the comparison.
    auto q = l.fresh("SELECT dflt_value FROM pragma_table_info('game_configs') WHERE name='odds'");
    if (!q.executeStep()) return Error("no odds column");
    return ok_text(q.getColumn(0).getString());
  });
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_EQ(std::stod(*stored), kDefaultOdds) << *stored;
}

// Every column's default is the record's: a row stored without one reads
// as a room that left it alone.
TEST_F(GameConfigTest, EverySchemaDefaultIsTheRecordsOwn) {
  // A default-constructed record supplies the expected value of every column. Flags and integers
  // are compared as doubles, and text must appear as a quoted SQL literal.
  const GameConfig d;
  struct Column {
    const char* name;
    std::variant<double, std::string> want;
  };
  const std::vector<Column> columns = {
      {"enabled", double(d.enabled)},
      {"current_issue", double(d.current_issue)},
      {"odds", d.odds},
      {"bet_min", d.bet_min},
      {"bet_max", d.bet_max},
      {"rake_threshold", d.rake_threshold},
      {"rake_rate", d.rake_rate},
      {"dan_words", d.dan_words},
      {"shuang_words", d.shuang_words},
      {"lock_before_sec", double(d.lock_before_sec)},
      {"betting_locked", double(d.betting_locked)},
      {"bill_start_time", double(d.bill_start_time)},
      {"mode", d.mode},
      {"session_no", double(d.session_no)},
      {"session_base", double(d.session_base)},
      {"sum_mode", double(d.sum_mode)},
      {"linked_room", d.linked_room},
  };
  for (const Column& c : columns) {
    auto stored = db().with_lock([&](Locked& l) -> Result<std::string> {
      auto q = l.fresh("SELECT dflt_value FROM pragma_table_info('game_configs') WHERE name=?1");
      q.bind(1, c.name);
      if (!q.executeStep()) return Error("no column");
      return ok_text(q.getColumn(0).getString());
    });
    ASSERT_TRUE(stored) << c.name << ": " << stored.error().full();
    if (const auto* number = std::get_if<double>(&c.want)) {
      EXPECT_EQ(std::stod(*stored), *number) << c.name << " DEFAULT " << *stored;
    } else {
      EXPECT_EQ(*stored, "'" + std::get<std::string>(c.want) + "'") << c.name;
    }
  }
}

// A file made by a release with other defaults: a new room still takes the
// program's own.
TEST_F(GameConfigTest, ANewRoomTakesTheProgramsDefaultsWhateverTheFileSays) {
  // The table is rebuilt with different defaults, such as odds 9.5, lock 99, session 7 and words
  // 'x'/'y'. The new room still equals a default record, so its values do not come from the file's
  // DEFAULT clauses.
  sql("DROP TABLE game_configs");
  sql("CREATE TABLE game_configs (room_wxid TEXT PRIMARY KEY, enabled INTEGER NOT NULL DEFAULT 0, "
      "current_issue INTEGER NOT NULL DEFAULT 0, odds REAL NOT NULL DEFAULT 9.5, bet_min REAL NOT NULL DEFAULT 0, "
      "bet_max REAL NOT NULL DEFAULT 0, rake_threshold REAL NOT NULL DEFAULT 0, rake_rate REAL NOT NULL DEFAULT 0.5, "
      "dan_words TEXT NOT NULL DEFAULT 'x', shuang_words TEXT NOT NULL DEFAULT 'y', "
      "lock_before_sec INTEGER NOT NULL DEFAULT 99, betting_locked INTEGER NOT NULL DEFAULT 0, "
      "bill_start_time INTEGER NOT NULL DEFAULT 0, mode TEXT NOT NULL DEFAULT 'lottery', "
      "session_no INTEGER NOT NULL DEFAULT 7, session_base INTEGER NOT NULL DEFAULT 0, "
      "sum_mode INTEGER NOT NULL DEFAULT 0, linked_room TEXT NOT NULL DEFAULT '', update_time INTEGER NOT NULL)");
  GameConfig expected;
  expected.room_wxid = "G1";
  EXPECT_EQ(get(" G1 "), expected);
}

// A dice room starts with mode "dice" and issue 1, a lottery room with issue 0, and each is
// stamped no earlier than before.
TEST_F(GameConfigTest, FirstReadCreatesTheRowWithTheDefaultsOfItsKind) {
  const std::int64_t before = now_ts();
  GameConfig dice = get("  A#dice \t");
  GameConfig expected;
  expected.room_wxid = "A#dice";
  expected.mode = "dice";
  expected.current_issue = 1;
  EXPECT_EQ(dice, expected);
  EXPECT_GE(count("room_wxid='A#dice' AND update_time>=" + std::to_string(before)), 1);

  GameConfig lottery = get("A");
  EXPECT_EQ(lottery.mode, "lottery");
  EXPECT_EQ(lottery.current_issue, 0);
  // "1" matches every row, so exactly the two rooms read above exist.
  EXPECT_EQ(count("1"), 2);
}

TEST_F(GameConfigTest, ReadingAnExistingRowChangesNothing) {
  get("A");
  sql("UPDATE game_configs SET update_time=5, odds=3.5, enabled=7, linked_room='B' WHERE room_wxid='A'");
  GameConfig again = get("A");
  EXPECT_EQ(again.odds, 3.5);
  EXPECT_TRUE(again.enabled);  // any value but 0 reads as on
  EXPECT_EQ(again.linked_room, "B");
  // update_time stays 5, so reading an existing row does not write it back.
  EXPECT_EQ(count("room_wxid='A' AND update_time=5"), 1);
}

TEST_F(GameConfigTest, ModeFollowsTheIdAndAnUnreadableLinkIsEmpty) {
  // The link is stored as a blob rather than text and reads as empty; the stored "lottery" gives
  // way to the mode the id implies.
  sql("INSERT INTO game_configs(room_wxid, mode, linked_room, update_time) VALUES('A#dice', 'lottery', X'4142', 1)");
  GameConfig c = get("A#dice");
  EXPECT_EQ(c.mode, "dice");
  EXPECT_EQ(c.linked_room, "");
}

// Each case starts from room " A ", saves it, and checks both the returned record and a fresh
// read. Every case reuses room A, so each save overwrites the last.
TEST_F(GameConfigTest, SaveStoresTheStandInsOfItsFallbacks) {
  struct Case {
    const char* name;
    std::function<void(GameConfig&)> input;
    std::function<void(const GameConfig&)> check;
  };
  const Case cases[] = {
      {"odds 0 are the default", [](GameConfig& c) { c.odds = 0; }, [](const GameConfig& c) { EXPECT_EQ(c.odds, 2.0); }},
      {"odds 1.95", [](GameConfig& c) { c.odds = 1.95; }, [](const GameConfig& c) { EXPECT_EQ(c.odds, 1.95); }},
      {"odds at the top", [](GameConfig& c) { c.odds = kMaxOdds; },
       [](const GameConfig& c) { EXPECT_EQ(c.odds, kMaxOdds); }},
      {"limits and rake at their ends",
       [](GameConfig& c) {
         c.bet_min = kMaxBetLimit;
         c.bet_max = kMaxBetLimit;
         c.rake_rate = kMaxRakeRate;
         c.rake_threshold = kMaxRakeThreshold;
         c.lock_before_sec = kMaxLockLeadSecs;
       },
       [](const GameConfig& c) {
         EXPECT_EQ(c.bet_min, kMaxBetLimit);
         EXPECT_EQ(c.bet_max, kMaxBetLimit);
         EXPECT_EQ(c.rake_rate, kMaxRakeRate);
         EXPECT_EQ(c.rake_threshold, kMaxRakeThreshold);
         EXPECT_EQ(c.lock_before_sec, kMaxLockLeadSecs);
       }},
      {"a minimum without a maximum",
       [](GameConfig& c) {
         // bet_max 0 gives no upper limit, so a minimum of 500 passes the check that the minimum
         // is not above the maximum.
         c.bet_min = 500;
         c.bet_max = 0;
       },
       [](const GameConfig& c) {
         EXPECT_EQ(c.bet_min, 500);
         EXPECT_EQ(c.bet_max, 0);
       }},
      {"negative bill start", [](GameConfig& c) { c.bill_start_time = -3; },
       [](const GameConfig& c) { EXPECT_EQ(c.bill_start_time, 0); }},
      {"blank word lists",
       [](GameConfig& c) {
         // Blank lists, ideographic space included, are replaced by the default word lists.
         c.dan_words = " \u3000 ";
         c.shuang_words = "";
       },
       [](const GameConfig& c) {
         EXPECT_EQ(c.dan_words, "单,蛋,丹");
         EXPECT_EQ(c.shuang_words, "双,霜");
       }},
      {"word lists trimmed",
       [](GameConfig& c) {
         c.dan_words = "  单 ";
         c.shuang_words = "\t双,霜 ";
       },
       [](const GameConfig& c) {
         EXPECT_EQ(c.dan_words, "单");
         EXPECT_EQ(c.shuang_words, "双,霜");
       }},
      {"mode from the id, link trimmed",
       [](GameConfig& c) {
         // "A" has no dice suffix, so the saved mode is "lottery" whatever the record said.
         c.mode = "dice";
         c.linked_room = " B#dice ";
       },
       [](const GameConfig& c) {
         EXPECT_EQ(c.mode, "lottery");
         EXPECT_EQ(c.linked_room, "B#dice");
       }},
      {"flags kept",
       [](GameConfig& c) {
         c.betting_locked = true;
         c.sum_mode = true;
       },
       [](const GameConfig& c) {
         EXPECT_TRUE(c.betting_locked);
         EXPECT_TRUE(c.sum_mode);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameConfig in = record(" A ", false);
    c.input(in);
    GameConfig stored = save(in);
    EXPECT_EQ(stored.room_wxid, "A");
    c.check(stored);
    c.check(get("A"));
  }
}

// A value the rounds cannot work with is refused with its field and range,
// never narrowed, and the row stays as it was.
TEST_F(GameConfigTest, SaveRefusesValuesOutOfRangeAndStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(GameConfig&)> input;
    const char* refusal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"odds 1e308", [](GameConfig& c) { c.odds = 1e308; }, "赔率（odds）须在 1 到 100 之间（0 为默认 2）"},
      {"odds -2", [](GameConfig& c) { c.odds = -2; }, "赔率（odds）须在 1 到 100 之间（0 为默认 2）"},
      {"odds below 1", [](GameConfig& c) { c.odds = 0.5; }, "赔率（odds）须在 1 到 100 之间（0 为默认 2）"},
      {"odds NaN", [&](GameConfig& c) { c.odds = nan; }, "赔率（odds）须在 1 到 100 之间（0 为默认 2）"},
      {"odds infinite", [&](GameConfig& c) { c.odds = inf; }, "赔率（odds）须在 1 到 100 之间（0 为默认 2）"},
      {"rake 5", [](GameConfig& c) { c.rake_rate = 5; }, "抽水比例（rake_rate）须在 0 到 1 之间"},
      {"rake -0.1", [](GameConfig& c) { c.rake_rate = -0.1; }, "抽水比例（rake_rate）须在 0 到 1 之间"},
      {"rake NaN", [&](GameConfig& c) { c.rake_rate = nan; }, "抽水比例（rake_rate）须在 0 到 1 之间"},
      {"lead -30", [](GameConfig& c) { c.lock_before_sec = -30; }, "封盘秒数（lock_before_sec）须在 0 到 3600 之间"},
      {"lead 10^9", [](GameConfig& c) { c.lock_before_sec = 1'000'000'000; },
       "封盘秒数（lock_before_sec）须在 0 到 3600 之间"},
      {"bet_min -5", [](GameConfig& c) { c.bet_min = -5; },
       "最小下注（bet_min）须在 0 到 1000000000 之间（0 为不限）"},
      {"bet_max infinite", [&](GameConfig& c) { c.bet_max = inf; },
       "最大下注（bet_max）须在 0 到 1000000000 之间（0 为不限）"},
      {"bet_min above bet_max",
       [](GameConfig& c) {
         c.bet_min = 500;
         c.bet_max = 100;
       },
       "最小下注（bet_min）500 不能大于最大下注（bet_max）100"},
      {"rake threshold -1e308", [](GameConfig& c) { c.rake_threshold = -1e308; },
       "抽水门槛（rake_threshold）须在 0 到 1000000000 之间"},
      {"rake threshold 1e308", [](GameConfig& c) { c.rake_threshold = 1e308; },
       "抽水门槛（rake_threshold）须在 0 到 1000000000 之间"},
      {"rake threshold NaN", [&](GameConfig& c) { c.rake_threshold = nan; },
       "抽水门槛（rake_threshold）须在 0 到 1000000000 之间"},
      {"a word in both lists", [](GameConfig& c) { c.dan_words = "单, 双 ,蛋"; },
       "「单」替换词（dan_words）与「双」替换词（shuang_words）不能有相同的词：双"},
      {"a word in both lists, after a full-width comma",
       [](GameConfig& c) {
         c.dan_words = "单，霜";
         c.shuang_words = "双,霜";
       },
       "「单」替换词（dan_words）与「双」替换词（shuang_words）不能有相同的词：霜"},
      {"a blank list's defaults count",
       [](GameConfig& c) {
         // The blank shuang list counts as its default list, which holds the clashing word.
         c.dan_words = "单,霜";
         c.shuang_words = " ";
       },
       "「单」替换词（dan_words）与「双」替换词（shuang_words）不能有相同的词：霜"},
  };
  // The baseline row. Each case below sets enabled to false, so a save that went through would
  // differ from it.
  GameConfig before = record("A", true);
  before.odds = 1.95;
  before.lock_before_sec = 30;
  before = save(before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GameConfig in = before;
    in.enabled = false;  // a save that went through would show here
    c.input(in);
    auto saved = store::save_game_config(db(), in);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().full(), c.refusal);
    EXPECT_EQ(get("A"), before);
  }
}

// A new row takes the record's issue. An existing row keeps its stored issue, and session_no and
// session_base always stay as stored.
TEST_F(GameConfigTest, SaveKeepsTheIssueOfAnExistingRowAndNeverTheSession) {
  GameConfig lottery = record("A", false);
  lottery.current_issue = 777;
  EXPECT_EQ(save(lottery).current_issue, 777);  // a new row takes the given issue

  lottery.current_issue = 999;
  lottery.session_no = 9;
  lottery.session_base = 9;
  sql("UPDATE game_configs SET session_no=4, session_base=7 WHERE room_wxid='A'");
  GameConfig stored = save(lottery);
  EXPECT_EQ(stored.current_issue, 777);
  EXPECT_EQ(stored.session_no, 4);
  EXPECT_EQ(stored.session_base, 7);

  GameConfig dice = record("B#dice", false);
  dice.current_issue = -4;
  // A new dice row is raised to issue 1 when the given issue is below 1.
  EXPECT_EQ(save(dice).current_issue, 1);  // a new dice row starts at 1 at least
  dice.room_wxid = "C#dice";
  dice.current_issue = 12;
  EXPECT_EQ(save(dice).current_issue, 12);

  sql("UPDATE game_configs SET current_issue=0 WHERE room_wxid='C#dice'");
  dice.current_issue = 50;
  EXPECT_EQ(save(dice).current_issue, 1);  // an existing dice room at 0 moves to 1, not to the record's issue
}

// Enabling a room switches off its sibling, the base room or its "#dice" room, only if that row
// already exists; no row is created for it.
TEST_F(GameConfigTest, EnabledSaveSwitchesOffTheSiblingOnly) {
  save(record("A", true));
  EXPECT_EQ(count("room_wxid='A#dice'"), 0);  // no row is created for the sibling

  save(record("A#dice", true, "C"));
  EXPECT_FALSE(get("A").enabled);
  EXPECT_TRUE(get("A#dice").enabled);

  save(record("A", true));
  GameConfig sibling = get("A#dice");
  EXPECT_FALSE(sibling.enabled);
  EXPECT_EQ(sibling.linked_room, "C");  // a sibling keeps its link

  // A disabled save switches nothing off.
  save(record("A#dice", true));
  save(record("A", false));
  EXPECT_TRUE(get("A#dice").enabled);
}

// Linking to B#dice switches off both B and B#dice and clears their links; the given link is
// stored trimmed.
TEST_F(GameConfigTest, EnabledSaveSwitchesOffTheLinkedGroup) {
  save(record("B", true, "X"));
  save(record("B#dice", true, "Y"));
  sql("UPDATE game_configs SET enabled=1 WHERE room_wxid='B'");

  GameConfig a = save(record("A", true, " B#dice "));
  EXPECT_EQ(a.linked_room, "B#dice");
  for (const char* room : {"B", "B#dice"}) {
    GameConfig other = get(room);
    EXPECT_FALSE(other.enabled) << room;
    EXPECT_EQ(other.linked_room, "") << room;
  }

  // A link to the room's own group touches no other group.
  save(record("C", true, "D"));
  for (const char* own : {"A", "A#dice"}) {
    save(record("A", true, own));
    EXPECT_TRUE(get("C").enabled) << own;
    EXPECT_EQ(get("C").linked_room, "D") << own;
  }
}

// The trigger makes switching B off fail. The whole save is undone: A is not created and A#dice
// stays enabled, and the trigger's message becomes the error.
TEST_F(GameConfigTest, AFailingSwitchOffLeavesTheSaveUndone) {
  save(record("A#dice", true));
  save(record("B", true));
  sql("CREATE TRIGGER refuse_b BEFORE UPDATE ON game_configs WHEN OLD.room_wxid='B' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  auto saved = store::save_game_config(db(), record("A", true, "B"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().full(), "refused");
  EXPECT_EQ(count("room_wxid='A'"), 0);
  EXPECT_TRUE(get("A#dice").enabled);
}

// B is linked from enabled A, so B, B#dice and A all resolve to A. C#dice has no link and resolves
// to its base, C.
TEST_F(GameConfigTest, LinkedRoomsResolveToThePrimaryRoom) {
  save(record("A", true, "B"));
  for (const char* room : {"B", " B#dice ", "A"}) EXPECT_EQ(store::resolve_primary_room(db(), room), "A") << room;
  EXPECT_EQ(store::resolve_primary_room(db(), "C#dice"), "C");
  for (const char* room : {"A", "A#dice"}) {
    EXPECT_EQ(store::game_rooms(db(), room), (std::vector<std::string>{"A", "B"})) << room;
  }
  // B only receives a link and lists no other room, so its group is itself alone.
  EXPECT_EQ(store::game_rooms(db(), "B"), (std::vector<std::string>{"B"}));
  EXPECT_EQ(count("room_wxid='B'"), 1);  // read, so created

  // Once A is disabled, its link no longer makes A the primary room of B.
  save(record("A", false, "B"));
  EXPECT_EQ(store::resolve_primary_room(db(), "B"), "B");
  // A link pointing at its own room adds nothing.
  sql("UPDATE game_configs SET linked_room=' E ' WHERE room_wxid='E'");
  EXPECT_EQ(store::game_rooms(db(), "E"), (std::vector<std::string>{"E"}));
}

// A config counts as active only when enabled and its base room has an enabled monitor row. C's
// monitor row is off, D has none and E is disabled. A blank room name falls back to the room id.
TEST_F(GameConfigTest, ActiveGameRoomsNeedAMonitoredSwitchedOnGroup) {
  sql("INSERT INTO monitor_rooms(room_wxid, room_name, enabled, create_time, update_time) VALUES"
      "('A', '甲群', 1, 1, 1), ('B', ' \u3000', 1, 1, 1), ('C', '丙群', 0, 1, 1)");
  for (const char* room : {"A#dice", "B", "C", "D"}) save(record(room, true));
  save(record("E", false));

  auto rooms = store::active_game_rooms(db());
  ASSERT_TRUE(rooms) << rooms.error().full();
  EXPECT_EQ(*rooms, (std::vector<ActiveGameRoom>{{"A#dice", "甲群"}, {"B", "B"}}));
}

// With neither row enabled there is no result, yet the lookup still creates both the A and A#dice
// rows. With A alone enabled, A is returned; with both enabled, the dice room wins.
TEST_F(GameConfigTest, ActiveDiceConfigPrefersTheDiceRoom) {
  EXPECT_FALSE(store::active_dice_config(db(), "A"));
  EXPECT_EQ(count("room_wxid IN ('A', 'A#dice')"), 2);

  sql("UPDATE game_configs SET enabled=1 WHERE room_wxid='A'");
  auto found = store::active_dice_config(db(), "A#dice");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->room_wxid, "A");

  sql("UPDATE game_configs SET enabled=1 WHERE room_wxid='A#dice'");
  found = store::active_dice_config(db(), " A ");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->room_wxid, "A#dice");
}

// Lookups that return plain values give the answer the id alone implies when the table is gone,
// while lookups returning a Result report the failure.
TEST_F(GameConfigTest, StoreFailuresFallBackWhereTheLookupCannotFail) {
  sql("DROP TABLE game_configs");
  auto c = store::get_game_config(db(), "A");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().full(), "no such table: game_configs");
  EXPECT_FALSE(store::save_game_config(db(), record("A", true)));
  EXPECT_FALSE(store::active_game_rooms(db()));

  EXPECT_EQ(store::resolve_primary_room(db(), "A#dice"), "A");
  EXPECT_EQ(store::game_rooms(db(), "A#dice"), (std::vector<std::string>{"A"}));
  EXPECT_FALSE(store::active_dice_config(db(), "A"));
}

}  // namespace
}  // namespace zelk
