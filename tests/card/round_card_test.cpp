/*
 * Tests that build_round_bill_card turns a stored GameRound into card JSON, and that
 * render_card_text flattens any card JSON into lines of text. The fixture pins the time zone to
 * UTC+8 through the tz member, so the round's create_time formats the same on every machine.
 * round_of fills one round with fixed room, number, banker fields and time, and serialises the
 * given results array into detail_json, where the card builder reads it. cells reaches into one
 * row's list of cells.
 */
#include "card/round_card.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "db/rounds.h"
#include "support/temp_dir.h"

namespace zelk {
namespace {

using nlohmann::json;

// One entry of a round's results, with the keys the card reads: a player, his direction, stake,
// win or loss and balance after the round.
json item(const std::string& id, const std::string& name, const std::string& direction, double bet, double delta,
          double remaining) {
  return {{"player_wxid", id}, {"player_name", name}, {"direction", direction},
          {"bet", bet},        {"delta", delta},      {"remaining_score", remaining}};
}

class RoundCardTest : public ::testing::Test {
 protected:
  // Members are built before the constructor body runs, so this tzset already sees the TZ value
  // that tz set and does not keep a zone read earlier in the process.
  RoundCardTest() { ::tzset(); }
  ~RoundCardTest() override { ::tzset(); }

  static GameRound round_of(const json& results) {
    GameRound round;
    round.room_wxid = "R:g1";
    round.round_no = 615;
    round.banker_digits = " 3 ";
    round.banker_hand = "单";
    round.create_time = 1704081780;  // 2024-01-01 12:03 at UTC+8
    // The card parses this text back, so indented JSON must read the same as compact JSON would.
    round.detail_json = json{{"results", results}}.dump(2);
    return round;
  }
  static const json& cells(const Card& card, std::size_t row) { return card["rows"][row]["cells"]; }

  // In POSIX form, "CST-8" is a zone 8 hours ahead of UTC, which matches the time in the existing
  // comment.
  testing::ScopedEnv tz{"TZ", "CST-8"};
};

TEST_F(RoundCardTest, TextOfTheTwoRowExample) {
  const GameRound round = round_of({item("u1", "alice", "单", 100, 95, 1095), item("u2", "王五", "双", 50, -50, -20)});
  // The title and titleRight share the first line, two spaces apart, and the banker digits " 3 "
  // show trimmed. Below come the time line, the column labels and one line per row, with cells two
  // spaces apart, amounts to two decimals and the win or loss signed.
  EXPECT_EQ(render_card_text(build_round_bill_card(round)),
            "第615期·结算账单  第一球开单 · 3\n"
            "2024-01-01 12:03\n"
            "序号  昵称  方向  下注  本局输赢  余额\n"
            "1  alice  单  100.00  +95.00  1095.00\n"
            "2  王五  双  50.00  -50.00  -20.00");
}

TEST_F(RoundCardTest, RowsSumOnePlayersDirectionWithColours) {
  // The three 单 entries of u1 merge into one row, his 双 entry and u2 each get their own, so five
  // entries give three rows. The name " " is blank and is passed over.
  const GameRound round = round_of({item("u1", "", "单", 100, 95, 1095), item("u1", "张三!", "单", 50, -50, 1045),
                                    item("u1", " ", "单", 50, 47.5, 1092.5), item("u1", "x", "双", 10, 0.0000004, -0.5),
                                    item("u2", "Bo", "大", 30, -30, 0)});
  const Card card = build_round_bill_card(round);
  ASSERT_EQ(card["rows"].size(), 3u);
  const json& first = cells(card, 0);
  EXPECT_EQ(first[1]["text"], "张三");  // the last non-blank name, cleaned
  // 200.00 is 100 + 50 + 50, the three merged 单 stakes; his 双 stake of 10 stays on the second row.
  EXPECT_EQ(first[3]["text"], "200.00");
  // 95 - 50 + 47.5 = 92.5, signed and given the positive colour.
  EXPECT_EQ(first[4], (json{{"text", "+92.50"}, {"color", "#2F9E44"}}));
  // The balance is the last merged entry's remaining_score, 1092.5. A positive balance carries an
  // empty colour; the negative one on the second row is coloured.
  EXPECT_EQ(first[5], (json{{"text", "1092.50"}, {"color", ""}}));
  EXPECT_EQ(first[2], (json{{"text", "单"}, {"color", "#D62828"}, {"bold", true}}));
  const json& second = cells(card, 1);
  EXPECT_EQ(second[2]["color"], "#2846D2");
  // A delta of 0.0000004 rounds to 0.00. It is shown unsigned in the neutral colour rather than as
  // +0.00.
  EXPECT_EQ(second[4], (json{{"text", "0.00"}, {"color", "#8E9AB0"}}));
  EXPECT_EQ(second[5], (json{{"text", "-0.50"}, {"color", "#D32F2F"}}));
  const json& third = cells(card, 2);
  EXPECT_EQ(third[2]["color"], "#D62828");  // only "双" is blue on the card
  EXPECT_EQ(third[4], (json{{"text", "-30.00"}, {"color", "#D32F2F"}}));
  EXPECT_EQ(third[5]["text"], "0.00");
  EXPECT_EQ(card["columns"][4], (json{{"label", "本局输赢"}, {"flex", 4}, {"align", "right"}}));
  EXPECT_EQ(card["cardType"], "roundBill");
  EXPECT_EQ(card["titleBg"], "#122346");
  EXPECT_FALSE(card.contains("summary"));
}

// display_issue replaces round_no only for a room whose trimmed id ends in "#dice", and only when
// it is not zero. "R:g1" keeps 615 even with display_issue 7.
TEST_F(RoundCardTest, IssueCodeAndTimeTexts) {
  GameRound round = round_of(json::array());
  round.room_wxid = " abc#dice ";
  round.display_issue = 7;
  EXPECT_EQ(build_round_bill_card(round)["title"], "第7期·结算账单");
  round.display_issue = 0;
  EXPECT_EQ(build_round_bill_card(round)["title"], "第615期·结算账单");
  round.room_wxid = "R:g1";
  round.display_issue = 7;
  EXPECT_EQ(build_round_bill_card(round)["title"], "第615期·结算账单");

  // With blank banker digits and an empty hand, titleRight falls back to banker_amount. 12.9 shows
  // as 12, cut rather than rounded.
  round.banker_digits = "  ";
  round.banker_amount = 12.9;
  round.banker_hand = "";
  EXPECT_EQ(build_round_bill_card(round)["titleRight"], "第一球开 12");
  // A time too large to format gives an empty subtitle, and the unparsable detail "{" gives no
  // rows. The text then leaves out the empty subtitle line but keeps the header of labels.
  round.create_time = INT64_MAX;
  round.detail_json = "{";
  const Card card = build_round_bill_card(round);
  EXPECT_EQ(card["subtitle"], "");
  EXPECT_TRUE(card["rows"].empty());
  EXPECT_EQ(render_card_text(card), "第615期·结算账单  第一球开 12\n序号  昵称  方向  下注  本局输赢  余额");
}

TEST_F(RoundCardTest, TextOfOtherCards) {
  // An empty title gives no text at all, even with a titleRight; a card that is not an object
  // gives none either.
  EXPECT_EQ(render_card_text(json{{"title", ""}, {"titleRight", "R"}}), "");
  EXPECT_EQ(render_card_text(json{{"title", "T"}, {"summary", {{{"label", "合计"}, {"value", 12.5}}}}}), "T\n合计12.5");
  EXPECT_EQ(render_card_text(json::array()), "");
  // Each summary item writes its label and value with no gap, and items are two spaces apart. A
  // missing part adds nothing, a bool prints as true, a string prints bare and an object prints as
  // compact JSON.
  EXPECT_EQ(
      render_card_text(json{
          {"title", "T"},
          {"summary",
           {{{"label", "a"}}, {{"value", true}}, {{"label", "b"}, {"value", "x"}}, {{"value", json{{"k", {1, 2}}}}}}}}),
      "T\na  true  bx  {\"k\":[1,2]}");
  // Labels all empty: no header; a row of empty cells is a line of separators
  // (trimmed away when it is last).
  const json blank = {{"title", "T"},
                      {"columns", {{{"label", ""}}, {{"label", 3}}}},
                      {"rows",
                       {{{"cells", {{{"text", ""}}, {{"text", ""}}}}},
                        {{"nocells", 1}},
                        {{"cells", {{{"text", "a"}}, {{"text", 5}}}}}}}};
  // A label that is not a string counts as empty, so no header line appears. The row of two empty
  // cells becomes the separator line "  ", the row without cells is skipped, and in the last row 5
  // adds nothing, so the trailing separator is trimmed, leaving "a".
  EXPECT_EQ(render_card_text(blank), "T\n  \na");
}

}  // namespace
}  // namespace zelk
