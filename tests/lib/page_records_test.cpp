/*
 * Tests how the page records AppSettings, GameConfig and MonitorRoom are written as JSON and read
 * back through decode_app_settings, decode_game_config and decode_monitor_room. Small builders
 * make records, page_form turns a record into the JSON the page would send back, and
 * required_settings gives one valid settings object that each failure case edits through edited.
 * The checks fix the key order on write, the exact text of each decoding error, which problem is
 * named when there are several, and what values absent keys take.
 */
#include "lib/page_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace zelk {
namespace {

using nlohmann::json;

// Keys come out in the order the ordered_json holds them, so comparing with a vector checks order
// as well as membership.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

GameConfig config_of(std::string room, bool enabled = false) {
  GameConfig c;
  c.room_wxid = std::move(room);
  c.enabled = enabled;
  return c;
}

MonitorRoom room_of(std::int64_t id, std::string wxid, bool enabled, std::int64_t created) {
  MonitorRoom r;
  r.id = id;
  r.room_wxid = std::move(wxid);
  r.enabled = enabled;
  r.create_time = created;
  return r;
}

// Every key of the record, as the page sends it back after reading it.
template <class R>
json page_form(const R& record) {
  // The ordered_json keeps the writer's key order, but parsing the dump into a plain json sorts
  // the keys, which is why the expected dump in the flags test is alphabetical and why "key order"
  // in the failure cases means sorted order.
  nlohmann::ordered_json j = record;
  return json::parse(j.dump());
}

// The 24 settings keys in field order; dropping the last five gives the 19 that required_settings
// keeps, and 24 is the array length named in the "too short an array" error.
const std::vector<std::string> kSettingsKeys = {
    "monitor_enabled", "raw_log_retention_days", "raw_log_max_count", "raw_log_max_json_chars",
    "only_monitor_enabled_rooms", "orsk_base_url", "orsk_client_id", "callback_port", "callback_tcp_port",
    "recv_mode", "bot_account", "bot_password", "webhook_enabled", "webhook_url", "blocked_senders",
    "img_new_round", "img_bet_ok", "img_lock", "img_prelock", "send_images", "trend_cols", "trend_rows",
    "special_rate", "bill_as_image"};

// GameConfig has 18 keys, matching the 18 elements asked for when a GameConfig is decoded from an
// array.
TEST(PageRecords, AreWrittenWithEveryKeyInFieldOrder) {
  EXPECT_EQ(keys_of(AppSettings{}), kSettingsKeys);
  EXPECT_EQ(keys_of(GameConfig{}),
            (std::vector<std::string>{"room_wxid", "enabled", "current_issue", "odds", "bet_min", "bet_max",
                                      "rake_threshold", "rake_rate", "dan_words", "shuang_words",
                                      "lock_before_sec", "betting_locked", "bill_start_time", "mode",
                                      "session_no", "session_base", "sum_mode", "linked_room"}));
  EXPECT_EQ(keys_of(MonitorRoom{}),
            (std::vector<std::string>{"id", "room_wxid", "room_name", "room_avatar", "enabled", "remark",
                                      "create_time", "update_time", "message_count", "last_message_time"}));
}

TEST(PageRecords, WriteFlagsAsBooleansAndANonFiniteNumberAsNull) {
  AppSettings s;
  // The NaN is null in the JSON that page_form returns, and special_rate stays present as a key.
  s.special_rate = std::numeric_limits<double>::quiet_NaN();
  const json j = page_form(s);
  EXPECT_TRUE(j["special_rate"].is_null());
  EXPECT_TRUE(j["monitor_enabled"].is_boolean());
  // This is a whole default GameConfig with only room and odds set; doubles print as 0.0 and
  // integers as 0, and lock_before_sec is built from kDefaultLockLeadSecs.
  EXPECT_EQ(page_form([] { auto c = config_of("r"); c.odds = 2.5; return c; }()).dump(),
            R"({"bet_max":0.0,"bet_min":0.0,"betting_locked":false,"bill_start_time":0,"current_issue":0,)"
            R"("dan_words":"单,蛋,丹","enabled":false,"linked_room":"","lock_before_sec":)" +
                std::to_string(kDefaultLockLeadSecs) + R"(,"mode":"lottery",)"
            R"("odds":2.5,"rake_rate":0.05,"rake_threshold":0.0,"room_wxid":"r","session_base":0,"session_no":1,)"
            R"("shuang_words":"双,霜","sum_mode":false})");
}

// The nineteen keys a settings object must carry, with values that differ
// from every default.
json required_settings() {
  AppSettings s;
  // The padded password shows later that decoding keeps strings as sent, without trimming.
  s.bot_password = "  p@ss ";
  s.orsk_base_url = "http://127.0.0.1:1";
  json j = page_form(s);
  // These five keys may be left out; the test of left-out keys shows the values they then take.
  for (const char* k : {"send_images", "trend_cols", "trend_rows", "special_rate", "bill_as_image"}) j.erase(k);
  return j;
}

// The input is a function, so each case builds its JSON when it runs; error is the exact to_string
// text expected.
struct FailureCase {
  const char* what;
  std::function<json()> input;
  const char* error;
};

// Lets gtest print a failing case by its description instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class SettingsFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SettingsFailure, ReportsTheFirstProblem) {
  // The decoder returns a result that holds either the record or an error, and the test checks
  // only the error's short text.
  auto decoded = decode_app_settings(GetParam().input());
  ASSERT_FALSE(decoded) << GetParam().what;
  EXPECT_EQ(decoded.error().to_string(), GetParam().error);
}

// Every case starts from the same valid object, so each one differs from it only by the edit under
// test.
json edited(std::function<void(json&)> edit) {
  json j = required_settings();
  edit(j);
  return j;
}

// The cases show that a null value fails even for a key that may be left out, that "30.0" and
// "1e3" count as floats although they are whole numbers, and that 2^63 is a value error rather
// than a type error. Case names are built from the index because gtest needs identifiers and the
// descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFailure,
    ::testing::Values(
        FailureCase{"no password", [] { return edited([](json& j) { j.erase("bot_password"); }); },
                    "missing field `bot_password`"},
        FailureCase{"two missing: the first in field order",
                    [] {
                      // Two keys are missing, and the error names monitor_enabled because it comes
                      // first in field order.
                      return edited([](json& j) {
                        j.erase("raw_log_max_count");
                        j.erase("monitor_enabled");
                      });
                    },
                    "missing field `monitor_enabled`"},
        FailureCase{"null for a defaulted key", [] { return edited([](json& j) { j["trend_cols"] = nullptr; }); },
                    "invalid type: null, expected i64"},
        FailureCase{"string for an integer",
                    [] { return edited([](json& j) { j["raw_log_retention_days"] = "30"; }); },
                    "invalid type: string \"30\", expected i64"},
        FailureCase{"whole float for an integer",
                    [] { return edited([](json& j) { j["raw_log_retention_days"] = json::parse("30.0"); }); },
                    "invalid type: floating point `30.0`, expected i64"},
        FailureCase{"exponent for an integer",
                    [] { return edited([](json& j) { j["raw_log_retention_days"] = json::parse("1e3"); }); },
                    "invalid type: floating point `1000.0`, expected i64"},
        FailureCase{"beyond 64 bits",
                    [] { return edited([](json& j) { j["raw_log_max_count"] = json::parse("9223372036854775808"); }); },
                    "invalid value: integer `9223372036854775808`, expected i64"},
        FailureCase{"integer for a flag", [] { return edited([](json& j) { j["monitor_enabled"] = 1; }); },
                    "invalid type: integer `1`, expected a boolean"},
        FailureCase{"number for a text", [] { return edited([](json& j) { j["recv_mode"] = -2.5; }); },
                    "invalid type: floating point `-2.5`, expected a string"},
        FailureCase{"object for a number", [] { return edited([](json& j) { j["special_rate"] = json::object(); }); },
                    "invalid type: map, expected f64"},
        FailureCase{"two wrong values: the first in key order",
                    [] {
                      // trend_cols comes before bill_as_image in field order, yet bill_as_image is
                      // the one reported, because the sorted plain json puts "bill_as_image"
                      // first.
                      return edited([](json& j) {
                        j["trend_cols"] = "x";
                        j["bill_as_image"] = "y";
                      });
                    },
                    "invalid type: string \"y\", expected a boolean"},
        FailureCase{"a wrong value before a missing key",
                    [] {
                      // The wrong value is reported even though a required key is also missing, so
                      // value errors found while reading keys take priority over the missing-key
                      // check.
                      return edited([](json& j) {
                        j.erase("monitor_enabled");
                        j["trend_cols"] = "x";
                      });
                    },
                    "invalid type: string \"x\", expected i64"},
        FailureCase{"not an object", [] { return json("settings"); },
                    "invalid type: string \"settings\", expected struct AppSettings"},
        FailureCase{"too short an array", [] { return json::array({true, 7}); },
                    "invalid length 2, expected struct AppSettings with 24 elements"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SettingsDecoding, LeftOutKeysTakeThePagesDefaultsNotTheStores) {
  // The five absent keys take the decoder's own defaults of 15, 10 and 0.085 and false for both
  // flags.
  auto decoded = decode_app_settings(required_settings());
  ASSERT_TRUE(decoded) << decoded.error().full();
  EXPECT_FALSE(decoded->send_images);  // the store reads an absent row as true
  EXPECT_EQ(decoded->trend_cols, 15);
  EXPECT_EQ(decoded->trend_rows, 10);
  EXPECT_DOUBLE_EQ(decoded->special_rate, 0.085);
  EXPECT_FALSE(decoded->bill_as_image);
  EXPECT_EQ(decoded->bot_password, "  p@ss ");  // kept as sent
  EXPECT_EQ(decoded->orsk_base_url, "http://127.0.0.1:1");
}

// Key matching is case-sensitive, so "Trend_cols" is skipped and trend_cols keeps 15, and an array
// under an unknown key causes no error. An integer is accepted for a double, unlike a float for an
// integer.
TEST(SettingsDecoding, SkipsUnknownKeysAndKeysOfAnotherCase) {
  json j = required_settings();
  j["Trend_cols"] = 99;
  j["extra"] = json::array({1, 2});
  j["special_rate"] = 1;  // a whole number for a double
  auto decoded = decode_app_settings(j);
  ASSERT_TRUE(decoded) << decoded.error().full();
  EXPECT_EQ(decoded->trend_cols, 15);
  EXPECT_DOUBLE_EQ(decoded->special_rate, 1.0);
}

// A record with non-default values among the optional keys comes back equal after a round trip
// through page_form and the decoder.
TEST(SettingsDecoding, ReadsBackWhatWasWritten) {
  AppSettings s;
  s.send_images = true;
  s.trend_cols = 22;
  s.special_rate = 0.1;
  s.webhook_url = "http://hook";
  auto decoded = decode_app_settings(page_form(s));
  ASSERT_TRUE(decoded) << decoded.error().full();
  EXPECT_EQ(*decoded, s);
}

TEST(GameConfigDecoding, NeedsOnlyTheRoomAndTheSwitch) {
  // Only room_wxid and enabled are required; the integer 3 becomes the double 3.0 and the padded
  // room id is kept as sent.
  auto decoded = decode_game_config(json{{"room_wxid", " g1 "}, {"enabled", true}, {"odds", 3}});
  ASSERT_TRUE(decoded) << decoded.error().full();
  GameConfig expected;
  expected.room_wxid = " g1 ";
  expected.enabled = true;
  expected.odds = 3.0;
  EXPECT_EQ(*decoded, expected);
}

TEST(GameConfigDecoding, Failures) {
  // The empty object reports room_wxid, the first field; a non-integer lock_before_sec, a null
  // linked_room and the wrong top-level types all fail with their own error text.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "missing field `room_wxid`"},
      {json{{"enabled", true}}, "missing field `room_wxid`"},
      {json{{"room_wxid", "r"}, {"enabled", true}, {"lock_before_sec", 40.5}},
       "invalid type: floating point `40.5`, expected i64"},
      {json{{"room_wxid", "r"}, {"enabled", true}, {"linked_room", nullptr}},
       "invalid type: null, expected a string"},
      {json{{"room_wxid", "r"}, {"enabled", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json::array({"r"}), "invalid length 1, expected struct GameConfig with 18 elements"},
      {json(nullptr), "invalid type: null, expected struct GameConfig"},
      {json(true), "invalid type: boolean `true`, expected struct GameConfig"},
  };
  for (const auto& [input, error] : cases) {
    auto decoded = decode_game_config(input);
    // The dump of the input identifies which case went wrong.
    ASSERT_FALSE(decoded) << input.dump();
    EXPECT_EQ(decoded.error().to_string(), error) << input.dump();
  }
}

TEST(GameConfigDecoding, AnArrayGivesTheFieldsByPosition) {
  // An array fills fields by position, and two elements are enough because only the first two
  // fields are required; the rest keep their defaults.
  auto two = decode_game_config(json::array({"r", true}));
  ASSERT_TRUE(two) << two.error().full();
  EXPECT_EQ(*two, config_of("r", true));

  json all = json::array();
  GameConfig sent = config_of("r");
  sent.current_issue = 9;
  sent.linked_room = "x";
  const json full = page_form(sent);
  // Values are taken from page_form output by key in field order, so element i of the array
  // carries field i.
  for (const char* k : {"room_wxid", "enabled", "current_issue", "odds", "bet_min", "bet_max", "rake_threshold",
                        "rake_rate", "dan_words", "shuang_words", "lock_before_sec", "betting_locked",
                        "bill_start_time", "mode", "session_no", "session_base", "sum_mode", "linked_room"}) {
    all.push_back(full[k]);
  }
  auto whole = decode_game_config(all);
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_EQ(whole->current_issue, 9);
  EXPECT_EQ(whole->linked_room, "x");

  // A 19th element makes decoding fail with an error about the array length.
  all.push_back(1);
  auto long_one = decode_game_config(all);
  ASSERT_FALSE(long_one);
  EXPECT_EQ(long_one.error().to_string(), "invalid length 19, expected fewer elements in array");
}

TEST(MonitorRoomDecoding, CountsDefaultToZeroAndNoRangeIsChecked) {
  // Id -1 and an empty room id decode without complaint, and the two counts left out end up equal
  // to room_of's unset values.
  json j = page_form(room_of(-1, "", true, 5));
  j.erase("message_count");
  j.erase("last_message_time");
  auto decoded = decode_monitor_room(j);
  ASSERT_TRUE(decoded) << decoded.error().full();
  EXPECT_EQ(*decoded, room_of(-1, "", true, 5));

  // remark has to be present even though room_of never sets it.
  j.erase("remark");
  auto no_remark = decode_monitor_room(j);
  ASSERT_FALSE(no_remark);
  EXPECT_EQ(no_remark.error().to_string(), "missing field `remark`");

  // On an empty object the error names id, the first field.
  auto nothing = decode_monitor_room(json::object());
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().to_string(), "missing field `id`");
}

}  // namespace
}  // namespace zelk
