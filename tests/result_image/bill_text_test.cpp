/*
 * Tests the bill text builders: column padding and clipping, number forms, a round's settlement
 * text and rows, the dice round text, the bill title and the period ranking. It also tests reading
 * a round's stored detail JSON into result lines and filtering those lines by room. Each round
 * comes from round_of with fixed numbers and a fixed create_time, and the fixture pins TZ so that
 * time formats the same everywhere. One test checks that the record-based and stored-text
 * overloads agree.
 */
#include "result_image/bill_text.h"

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/bill.h"
#include "db/round_details.h"
#include "db/rounds.h"
#include "result_image/round_rows.h"
#include "support/hostile_names.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;

const std::string kSep = "————————————————";

// Settlement times in these tests are 2024-01-01 12:03 in the local zone.
class BillTextTest : public ::testing::Test {
 protected:
  // Member initializers run before the constructor body, so tzset here reads the pinned TZ=CST-8.
  BillTextTest() { ::tzset(); }
  ~BillTextTest() override { ::tzset(); }

  // display_issue defaults to 3; when it is 0 the title uses round_no 523 instead, and session_no
  // 2 becomes the dice title's leading number.
  static GameRound round_of(const json& results, std::int64_t display_issue = 3) {
    GameRound round;
    round.room_wxid = "R:g1";
    round.round_no = 523;
    round.display_issue = display_issue;
    round.session_no = 2;
    round.create_time = 1704081780;
    round.detail_json = json{{"results", results}}.dump(2);
    return round;
  }
  // The source_room key is written only when a room is given, so items without that key can be
  // built.
  static json item(const std::string& name, const std::string& direction, double delta, double remaining,
                   const std::string& source = "") {
    json j = {{"player_name", name},
              {"player_wxid", "id_" + name},
              {"direction", direction},
              {"delta", delta},
              {"remaining_score", remaining}};
    if (!source.empty()) j["source_room"] = source;
    return j;
  }

  // One entry of stored details as the stored-text reader gives it.
  static RoundResultLine stored_line(const json& entry) {
    // Wraps the entry in a results array and reads it back; if the reader returns no line, a
    // default line is used.
    const std::vector<RoundResultLine> lines = stored_result_lines(json{{"results", json::array({entry})}}.dump());
    return lines.empty() ? RoundResultLine{} : lines.front();
  }

  testing::ScopedEnv tz{"TZ", "CST-8"};
};

TEST_F(BillTextTest, PadLineFillsToThirtyTwoColumnsWithAtLeastOneSpace) {
  // "第12345678期" is 12 columns, so 12 spaces bring it to 32. Next, 12 + 18 columns leave 2 spaces;
  // then 16 + 19 exceeds 32, so the single minimum space is used.
  EXPECT_EQ(pad_line("第12345678期", "结算账单", 32), "第12345678期" + std::string(12, ' ') + "结算账单");
  EXPECT_EQ(pad_line("张三李四王五", "双1000000000000000", 32), "张三李四王五  双1000000000000000");
  EXPECT_EQ(pad_line("张三李四王五六七", "双10000000000000000", 32), "张三李四王五六七 双10000000000000000");
  // An em dash, a CJK character and an emoji count 2; é and a Cyrillic letter 1.
  EXPECT_EQ(pad_line("—中\U0001F600", "éж", 10), "—中\U0001F600  éж");
  // With both sides empty, the whole width is spaces.
  EXPECT_EQ(pad_line("", "", 3), "   ");
}

TEST_F(BillTextTest, ClipCharsCutsCodePoints) {
  // The cut counts code points, not bytes, so no CJK character is split.
  EXPECT_EQ(clip_chars("张三李四王五赵六", 6), "张三李四王五");
  EXPECT_EQ(clip_chars("abc", 6), "abc");
}

TEST_F(BillTextTest, NumberForms) {
  EXPECT_EQ(plain_number(100.0), "100");
  EXPECT_EQ(plain_number(12.5), "12.5");
  // plain_number writes the shortest digits that read back as the same double and never uses an
  // exponent, so 1e21 and 1e-7 are written out in full.
  EXPECT_EQ(plain_number(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(plain_number(1e21), "1000000000000000000000");
  EXPECT_EQ(plain_number(1e-7), "0.0000001");
  EXPECT_EQ(one_decimal_number(12.345), "12.3");
  // 12.96 rounds to 13.0, and the trailing .0 is dropped.
  EXPECT_EQ(one_decimal_number(12.96), "13");
  EXPECT_EQ(one_decimal_number(0.05), "0.1");  // halves away from zero
  EXPECT_EQ(one_decimal_number(-0.05), "-0.1");
}

TEST_F(BillTextTest, SettlementTextWithBothGroups) {
  // The items are given 大小 first, yet the 单双 group prints first. A positive delta gets a plus sign
  // and the heart; a negative one gets neither. "第3期" is 5 columns + 19 spaces + 8 = 32.
  const GameRound round = round_of({item("李四", "大", -50.5, 449.5), item("张三", "单", 100, 600)});
  EXPECT_EQ(format_round_bill(round, std::nullopt), "第3期" + std::string(19, ' ') +
                                                        "结算账单\n"
                                                        "时间:2024-01-01 12:03\n" +
                                                        kSep +
                                                        "\n"
                                                        "【单双】\n"
                                                        "张三 +100 \u2764\uFE0F\U0001F41F余额: 600\n"
                                                        "【大小】\n"
                                                        "李四 -50.5 \U0001F41F余额: 449.5\n" +
                                                        kSep);
}

TEST_F(BillTextTest, SettlementTextOfOneGroupHasNoGroupLines) {
  json no_direction = item("王五", "", 0, 1234.5);
  no_direction.erase("direction");
  // display_issue 0 gives "第523期" (7 + 17 + 8 = 32). There are no 大小 items, so no group lines
  // appear; the name is clipped to six characters and a zero delta has no sign.
  const GameRound round = round_of({item("一二三四五六七", "双", 0, 10), no_direction}, 0);
  EXPECT_EQ(format_round_bill(round, std::nullopt), "第523期" + std::string(17, ' ') +
                                                        "结算账单\n"
                                                        "时间:2024-01-01 12:03\n" +
                                                        kSep +
                                                        "\n"
                                                        "一二三四五六 0 \U0001F41F余额: 10\n"
                                                        "王五 0 \U0001F41F余额: 1234.5\n" +
                                                        kSep);
}

TEST_F(BillTextTest, SettlementRowsNameAndSign) {
  EXPECT_EQ(round_bill_rows(stored_line(item("张三", "单", 100, 600))), "张三 +100 \u2764\uFE0F\U0001F41F余额: 600");
  EXPECT_EQ(round_bill_rows(stored_line(item("张三", "单", -50.5, 0.1 + 0.2))),
            "张三 -50.5 \U0001F41F余额: 0.30000000000000004");
  EXPECT_EQ(round_bill_rows(stored_line(json{{"player_name", " "}, {"player_wxid", "w"}})), "  0 \U0001F41F余额: 0");
  // A name that is not a string falls back to the id, clipped to six characters; a delta given as
  // a string reads as 0.
  EXPECT_EQ(round_bill_rows(stored_line(json{{"player_name", 5}, {"player_wxid", "wxid_abcdefgh"}, {"delta", "9"}})),
            "wxid_a 0 \U0001F41F余额: 0");
}

TEST_F(BillTextTest, SettlementTextWithoutResults) {
  const std::string empty =
      "第3期" + std::string(19, ' ') + "结算账单\n时间:2024-01-01 12:03\n" + kSep + "\n本期无人下注\n" + kSep;
  GameRound broken = round_of(json::array());
  broken.detail_json = "{";
  EXPECT_EQ(format_round_bill(broken, std::nullopt), empty);
  GameRound not_array = round_of(json::array());
  not_array.detail_json = R"({"results": {}})";
  EXPECT_EQ(format_round_bill(not_array, std::nullopt), empty);
  const GameRound elsewhere = round_of({item("张三", "单", 1, 1, "R:other")});
  EXPECT_EQ(format_round_bill(elsewhere, "R:g1"), empty);
  GameRound far = round_of(json::array());
  // A create_time too large to convert leaves the time field empty.
  far.create_time = INT64_MAX;
  EXPECT_NE(format_round_bill(far, std::nullopt).find("\n时间:\n"), std::string::npos);
}

TEST_F(BillTextTest, RoomFilterKeepsItemsWithoutSourceRoom) {
  json no_source = item("王五", "单", 1, 1);
  // A source_room that is not a string counts as no source, so the room filter keeps the item.
  no_source["source_room"] = 7;  // not a text: kept
  const GameRound round = round_of({item("张三", "单", 1, 1, "R:other"), item("李四", "单", 1, 2, "R:g1"), no_source});
  const std::string text = format_round_bill(round, "R:g1");
  EXPECT_EQ(text.find("张三"), std::string::npos);
  EXPECT_NE(text.find("李四 +1"), std::string::npos);
  EXPECT_NE(text.find("王五 +1"), std::string::npos);
}

TEST_F(BillTextTest, RoomFilterOfLinesKeepsTheRoomsAndThoseWithoutSource) {
  // The entry 3 becomes a default line and the extra key "a" is ignored. Filtering by R:a keeps
  // R:a and the two lines with no source, so 4 lines become 3.
  std::vector<RoundResultLine> lines = stored_result_lines(
      R"({"results": [{"source_room": "R:a", "bet": 1}, {"source_room": "R:b"}, {"x": 2}, 3], "a": 1.5})");
  ASSERT_EQ(lines.size(), 4u);
  retain_room_results(lines, "R:a");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].source_room, "R:a");
  EXPECT_EQ(lines[0].bet, 1);
  EXPECT_EQ(lines[1].source_room, std::nullopt);
  EXPECT_EQ(lines[2], RoundResultLine{});  // an entry that is no object
  // JSON with no results key, and text that is not JSON, both give no lines.
  EXPECT_TRUE(stored_result_lines(R"({ "z": 1, "a": [] })").empty());
  EXPECT_TRUE(stored_result_lines("not json").empty());
}

// The announcers take a settlement's record, the re-announcements of stored
// rounds its stored text: both must give the same texts and rows.
TEST_F(BillTextTest, TheRecordAndItsStoredTextGiveTheSameBillsAndRows) {
  RoundDetailsRecord record;
  record.issue = 523;
  record.results = {
      RoundResultLine{.bet = 100, .delta = 95, .direction = "单", .player_name = "张三", .player_wxid = "id_a",
                      .prev_score = 100, .rake = 5, .remaining_score = 195.25, .source_room = "R:g1", .won = true},
      RoundResultLine{.bet = 50, .delta = -50, .direction = "大", .player_name = "", .player_wxid = "wxid_abcdefgh",
                      .remaining_score = 0.1 + 0.2, .source_room = "R:other"},
      RoundResultLine{.bet = 50, .delta = 47.5, .direction = "单", .player_name = " 张三 ", .player_wxid = "id_a",
                      .remaining_score = 242.75, .source_room = "R:g1", .won = true},
      RoundResultLine{.bet = 50, .delta = 0, .direction = "双", .player_name = "一二三四五六七",
                      .player_wxid = "", .remaining_score = 12.96},
  };
  GameRound stored = round_of(json::array(), 7);
  // The record is written out as stored text, so each overload can be compared on the same round
  // for no room filter, a matching one and a missing one.
  stored.detail_json = write_round_details(record);

  for (const std::optional<std::string_view> room :
       {std::optional<std::string_view>(), std::optional<std::string_view>("R:g1"),
        std::optional<std::string_view>("R:none")}) {
    EXPECT_EQ(format_round_bill(stored, record.results, room), format_round_bill(stored, room));
  }
  EXPECT_EQ(format_dice_round_bill(stored, record.results, "6红"), format_dice_round_bill(stored, "6红"));

  const std::vector<RoundBillRow> from_record = aggregate_round_rows(record.results);
  const std::vector<RoundBillRow> from_text = aggregate_round_rows(stored_result_lines(stored.detail_json));
  // The two id_a lines, whose names differ only by surrounding spaces, form one row, so four lines
  // give three rows.
  ASSERT_EQ(from_record.size(), 3u);
  ASSERT_EQ(from_text.size(), from_record.size());
  for (std::size_t i = 0; i < from_record.size(); ++i) {
    EXPECT_EQ(from_text[i].name, from_record[i].name);
    EXPECT_EQ(from_text[i].direction, from_record[i].direction);
    EXPECT_EQ(from_text[i].bet, from_record[i].bet);
    EXPECT_EQ(from_text[i].delta, from_record[i].delta);
    EXPECT_EQ(from_text[i].remaining, from_record[i].remaining);
  }
}

TEST_F(BillTextTest, DiceRoundText) {
  const GameRound round = round_of(
      {item("张三", "单", 95, 12.345), item("李四", "双", -100, 400), item("一二三四五六七", "双", 0, 12.96)}, 7);
  // Dice title: session 2, 寶, display issue 7, result 6红. Balances take one decimal: 12.345
  // becomes 12.3 and 12.96 becomes 13. A zero delta gets no heart.
  EXPECT_EQ(format_dice_round_bill(round, "6红"),
            "2寶-【7】开6红\n"
            "1、【张三】 95 \u2764\uFE0F余额12.3\n"
            "2、【李四】 -100 余额400\n"
            "3、【一二三四五六七】 0 余额13");
  // display_issue 0 falls back to round_no 523, and with no results the placeholder follows the
  // title.
  EXPECT_EQ(format_dice_round_bill(round_of(json::array(), 0), "3"), "2寶-【523】开3\n本期无人下注");
}

TEST_F(BillTextTest, BillTitleNamesThePlayKind) {
  EXPECT_EQ(bill_title("测试群", PlayKind::kOddEven, 2), "测试群 单双账单 · 共2场");
  EXPECT_EQ(bill_title("测试群", PlayKind::kBigSmall, 2), "测试群 大小账单 · 共2场");
  EXPECT_EQ(bill_title("测试群", PlayKind::kMixed, 2), "测试群 混合账单 · 共2场");
  BillSummary bill;
  bill.room_name = "混合群";
  bill.rounds.resize(3);
  // The round count in the title is the size of bill.rounds.
  EXPECT_TRUE(format_bill_ranking(bill, PlayKind::kMixed).starts_with("混合群 混合账单 · 共3场\n"));
}

// A name that shows as nothing is shown by the player's id.
TEST_F(BillTextTest, AnInvisibleNameIsShownByTheId) {
  BillSummary bill;
  BillPlayer player;
  player.player_wxid = "wxid_a";
  // Zero-width characters leave nothing visible, so the ranking and the dice text both show the
  // id.
  player.player_name = "\u200B\u200C\u2060";
  bill.players = {player};
  EXPECT_NE(format_bill_ranking(bill, PlayKind::kOddEven).find("\n1  wxid_a  "), std::string::npos);
  const RoundResultLine line{.bet = 100, .delta = 95, .direction = "单", .player_name = "\u200B", .player_wxid = "wxid_a"};
  EXPECT_NE(format_dice_round_bill(round_of(json::array()), {line}, "6红").find("1、【wxid_a】"), std::string::npos);
}

TEST_F(BillTextTest, BillRankingWithoutPlayers) {
  BillSummary bill;
  bill.total_hedge_rake = 1.25;
  // With no players every sum is 0.00; the empty room name leaves the title starting with a space,
  // and only the hedge line shows 1.25.
  EXPECT_EQ(format_bill_ranking(bill, PlayKind::kOddEven),
            " 单双账单 · 共0场\n"
            "序号  昵称  总输赢  总流水  总抽水  余额\n\n"
            "玩家贡献水0.00\n\n庄家总抽水0.00\n\n群利0.00\n\n群输赢+0.00\n\n群流水0.00\n\n群对冲水钱1.25");
}

TEST_F(BillTextTest, BillRankingRowsAndSums) {
  BillSummary bill;
  bill.room_name = "测试群";
  bill.rounds.resize(2);
  BillPlayer a;
  a.player_name = "张 三";
  a.total_delta = 0;
  a.total_bet = 100;
  a.total_rake = 4.75;
  a.balance = 1000;
  BillPlayer b;
  b.player_name = "\u3000一二三四五六七八\t";
  b.total_delta = -5;
  b.total_bet = 50.126;
  b.total_rake = 0;
  b.balance = -12.5;
  bill.players = {a, b};
  bill.total_hedge_rake = 0;
  // Inner spaces are removed from "张 三"; the ideographic space and tab around the second name are
  // stripped and the name is clipped to seven characters. Money uses two decimals: 50.126 shows as
  // 50.13, and the turnover 150.126 as 150.13. A zero delta shows as +0.00.
  EXPECT_EQ(format_bill_ranking(bill, PlayKind::kOddEven),
            "测试群 单双账单 · 共2场\n"
            "序号  昵称  总输赢  总流水  总抽水  余额\n"
            "1  张三  +0.00  100.00  4.75  1000.00\n"
            "2  一二三四五六七  -5.00  50.13  0.00  -12.50\n\n"
            "玩家贡献水4.75\n\n庄家总抽水0.00\n\n群利4.75\n\n群输赢-5.00\n\n群流水150.13\n\n群对冲水钱0.00");
}

// Names stored raw (an old store holds them as they came), a player's or the
// group's, forge no lines in the round's bill, the dice round's bill or the
// period's ranking (the admin's private bill), and bring no control or
// invisible character into them.
TEST_F(BillTextTest, HostileNamesForgeNoLinesInTheBillTexts) {
  // The same name fills a player's line, the group name and the ranking player, so each of the
  // three texts can be compared with its plain-name version by line count and checked for
  // forbidden characters.
  const auto texts_of = [&](const std::string& name) {
    const std::vector<RoundResultLine> lines = {
        RoundResultLine{.bet = 100, .delta = 95, .direction = "单", .player_name = name, .player_wxid = "id_a",
                        .remaining_score = 195, .won = true},
        RoundResultLine{.bet = 50, .delta = -50, .direction = "大", .player_name = "李四", .player_wxid = "id_b"},
    };
    const GameRound round = round_of(json::array());
    BillSummary bill;
    bill.room_name = name;
    BillPlayer player;
    player.player_name = name;
    bill.players = {player};
    return std::vector<std::string>{format_round_bill(round, lines, std::nullopt),
                                    format_dice_round_bill(round, lines, "6红"), format_bill_ranking(bill, PlayKind::kOddEven)};
  };
  const std::vector<std::string> plain = texts_of("张三");
  for (const std::string& name : testing::hostile_names()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> texts = texts_of(name);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(testing::line_count(texts[i]), testing::line_count(plain[i])) << texts[i];
      EXPECT_EQ(testing::forbidden_characters_in(texts[i]), "") << texts[i];
    }
  }
}

}  // namespace
}  // namespace zelk
