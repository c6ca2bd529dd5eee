/*
 * Pins the text form of stored round details: how a number is written, how a whole document is
 * laid out and escaped, and how read_round_details gets typed fields back. The reading cases
 * include values of the wrong kind and result entries that are not objects. The writer and reader
 * are checked against each other as well as against fixed text.
 */
#include "db/round_details.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelk {
namespace {

// Numbers take the fewest digits that read back as the same double, always with '.0' or an
// exponent so they stay floating. Fixed notation holds from 1e-5 up to just below 1e16: 1e15 and
// 9999999999999998 stay fixed while 1e16 does not, and 0.000012 stays fixed while 0.000001 becomes
// 1e-6. Exponents carry no '+' or padding, -0.0 keeps its sign, and NaN and infinities become
// null.
TEST(RoundDetailsTest, NumbersAreShortestWithAFractionOrAnExponent) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100, "100.0"},
      {0.05, "0.05"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {4503599627370497.0, "4503599627370497.0"},
      {-100, "-100.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {10000000000000470.0, "1.000000000000047e16"},
      {12.5, "12.5"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-1e21, "-1e21"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_detail_number(c.value), c.text) << c.text;
}

TEST(RoundDetailsTest, NumbersReadBackExactly) {
  // A fixed seed keeps the 20000 random bit patterns the same from run to run, so a failure can be
  // reproduced.
  std::mt19937_64 gen(20240501);
  std::uniform_int_distribution<std::uint64_t> bits;
  for (int i = 0; i < 20000; ++i) {
    double value = 0;
    const std::uint64_t raw = bits(gen);
    std::memcpy(&value, &raw, sizeof value);
    // NaN and infinities are skipped because they are written as null, which cannot read back as
    // the same number.
    if (!std::isfinite(value)) continue;
    const std::string text = format_detail_number(value);
    // Every finite value must carry '.' or 'e' and must read back equal through both strtod and
    // the JSON parser.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    ASSERT_EQ(nlohmann::json::parse(text).get<double>(), value) << text;
  }
}

TEST(RoundDetailsTest, TextFormIsIndentedSortedAndEscapesOnlyWhatJsonNeeds) {
  nlohmann::json details;
  details["zeta"] = nlohmann::json::array({1, 2.0, nlohmann::json::object({{"b", false}, {"a", nullptr}})});
  details["alpha"] = "阿强 \"q\" \\ \n\t\x01";
  details["empty_list"] = nlohmann::json::array();
  details["empty_object"] = nlohmann::json::object();
  details["Upper"] = std::int64_t{-7};
  details["bad"] = std::string("a\xff" "b");

  EXPECT_EQ(write_round_details(details),
            "{\n"
            "  \"Upper\": -7,\n"
            "  \"alpha\": \"阿强 \\\"q\\\" \\\\ \\n\\t\\u0001\",\n"
            "  \"bad\": \"a\xEF\xBF\xBD" "b\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    {\n"
            "      \"a\": null,\n"
            "      \"b\": false\n"
            "    }\n"
            "  ]\n"
            "}");
}

// What the settlement writes reads back field for field through the one reader.
TEST(RoundDetailsTest, WrittenRecordReadsBack) {
  RoundResultLine line;
  line.bet = 100;
  line.delta = 95;
  line.direction = "单";
  line.player_name = "阿强";
  line.player_wxid = "p1";
  line.prev_score = 500;
  line.rake = 5;
  line.remaining_score = 595;
  line.source_room = "g1";
  line.won = true;
  RoundDetailsRecord record;
  record.code = "3,5,7";
  record.dan_total = 100;
  record.draw_time = "2026-01-02 03:04:05";
  record.haul_charged = true;
  record.hedge_rake = 1.25;
  record.results = {line};
  record.shuang_total = 60;
  record.total_rake = 5;
  record.win_direction = "单";
  // The record goes through its text form and back; a result line that names a player is read with
  // has_wxid set.
  const StoredRoundDetails read = read_round_details(write_round_details(record));
  EXPECT_EQ(read.code, "3,5,7");
  EXPECT_EQ(read.draw_time, "2026-01-02 03:04:05");
  EXPECT_EQ(read.win_direction, "单");
  EXPECT_TRUE(read.haul_charged);
  EXPECT_EQ(read.hedge_rake, 1.25);
  EXPECT_EQ(read.dan_total, 100);
  EXPECT_EQ(read.shuang_total, 60);
  EXPECT_EQ(read.total_rake, 5);
  ASSERT_EQ(read.results.size(), 1u);
  const RoundDetailResult& r = read.results[0];
  EXPECT_TRUE(r.has_wxid);
  EXPECT_EQ(r.player_wxid, "p1");
  EXPECT_EQ(r.player_name, "阿强");
  EXPECT_EQ(r.direction, "单");
  EXPECT_EQ(r.bet, 100);
  EXPECT_EQ(r.delta, 95);
  EXPECT_EQ(r.rake, 5);
  EXPECT_EQ(r.remaining_score, 595);
  EXPECT_TRUE(r.won);
}

// A later value of the wrong kind undoes an earlier one, as the document
// tree's last-key-wins reading would.
TEST(RoundDetailsTest, ValuesOfTheWrongKindReadAsAbsent) {
  // Duplicate keys resolve to the last value, and that value is then type-checked. Code 2,
  // haul_charged 'yes' and the array draw_time all read as defaults, and in the first result won 1
  // and remaining_score '5' read as false and 0. The string entry 'p2' is dropped, and a null
  // player_wxid leaves has_wxid false.
  const StoredRoundDetails read = read_round_details(
      R"({"code": "1", "code": 2, "haul_charged": true, "haul_charged": "yes", "draw_time": ["x"],
          "results": [{"won": true, "won": 1, "remaining_score": 5, "remaining_score": "5", "player_wxid": " p "},
                      "p2", {"player_wxid": null}]})");
  EXPECT_EQ(read.code, "");
  EXPECT_FALSE(read.haul_charged);
  EXPECT_EQ(read.draw_time, "");
  ASSERT_EQ(read.results.size(), 2u);
  EXPECT_FALSE(read.results[0].won);
  EXPECT_EQ(read.results[0].remaining_score, 0);
  EXPECT_EQ(read.results[0].player_wxid, " p ") << "ids are read as stored";
  EXPECT_FALSE(read.results[1].has_wxid);
}

// The texts and images of a stored round show a line for every entry and
// pick lines by their room; the store's readers take the objects alone.
TEST(RoundDetailsTest, EveryEntryReadingKeepsNonObjectsAndTheSourceRoom) {
  // Of the six entries, only four are objects. The default reading drops the number and the array
  // and never fills source_room. kEveryOne keeps all six and takes source_room only when its last
  // value is a string, so the 7 and the null that overrides 'R:b' give none.
  constexpr std::string_view kText =
      R"({"results": [{"source_room": "R:a", "bet": 1}, 3, [{"bet": 9}], {"source_room": 7},
                      {"source_room": "R:b", "source_room": null}, {"source_room": "R:c", "player_wxid": "p"}]})";
  const StoredRoundDetails objects = read_round_details(kText);
  ASSERT_EQ(objects.results.size(), 4u);
  for (const RoundDetailResult& r : objects.results) EXPECT_EQ(r.source_room, std::nullopt);

  const StoredRoundDetails every = read_round_details(kText, ResultEntries::kEveryOne);
  ASSERT_EQ(every.results.size(), 6u);
  const std::optional<std::string> rooms[] = {"R:a", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "R:c"};
  for (std::size_t i = 0; i < every.results.size(); ++i) EXPECT_EQ(every.results[i].source_room, rooms[i]) << i;
  EXPECT_EQ(every.results[0].bet, 1);
  EXPECT_EQ(every.results[2].bet, 0) << "nothing is read from inside an entry that is no object";
  EXPECT_EQ(every.results[5].player_wxid, "p");
  // Entries that are plain numbers still count, while a document whose top level is an array
  // yields no results.
  EXPECT_EQ(read_round_details(R"({"results": [1, 2]})", ResultEntries::kEveryOne).results.size(), 2u);
  EXPECT_TRUE(read_round_details(R"([{"results": [1]}])", ResultEntries::kEveryOne).results.empty());
}

}  // namespace
}  // namespace zelk
