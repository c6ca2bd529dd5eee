// The settlement that pays, the draw text and the bill image that announce
// and the bet grammar that reads a bet all judge a number by the round's
// rules: each is checked on both sides of the rules' own boundaries, so a
// side that kept a threshold or a parity of its own fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/game_config.h"
#include "db/players.h"
#include "db/round_fixture.h"
#include "db/rounds.h"
#include "db/settings.h"
#include "game/round_rules.h"
#include "handler/intake/bet_grammar.h"
#include "handler/rounds/draw_texts.h"
#include "result_image/round_bill_image.h"

namespace zelk {
namespace {

constexpr std::int64_t kRound = 100;
constexpr double kStake = 100;

class RoundRulesReadersTest : public testing::RoundDbTest {
 protected:
  // One bet of kStake on `direction` in a fresh room, settled against `n`;
  // answers the settled round and whether the bet was paid.
  std::pair<GameRound, bool> settle_one_bet(const std::string& room, std::string_view direction, std::int64_t n,
                                            const std::string& code, bool sum_mode) {
    open_game(room, kRound);
    auto config = store::get_game_config(db(), room);
    EXPECT_TRUE(config);
    config->sum_mode = sum_mode;
    EXPECT_TRUE(store::save_game_config(db(), *config));
    grant(room, "wx_a", 1000);
    stake(room, kRound, "wx_a", "阿强", std::string(direction), kStake, room, 1);
    auto settled = store::settle_round(db(), room, kRound, n, code, "2024-05-01 12:00:00", sum_mode);
    EXPECT_TRUE(settled && *settled) << (settled ? "nothing settled" : settled.error().full());
    if (!settled || !*settled) return {};
    auto score = store::player_score(db(), room, "wx_a");
    EXPECT_TRUE(score);
    return {**settled, score && *score > 1000 - kStake};
  }
};

// Three numbers of the draw code whose sum is `n`.
std::string code_summing_to(std::int64_t n) {
  const std::int64_t third = n / 3;
  return std::to_string(third) + "," + std::to_string(third) + "," + std::to_string(n - 2 * third);
}

TEST_F(RoundRulesReadersTest, EverySideJudgesTheSumAgainstTheOneThreshold) {
  int room_no = 0;
  for (const std::int64_t n : {kSumThreshold - 1, kSumThreshold}) {
    const bool big = n >= kSumThreshold;
    const std::string word = big ? "大" : "小";
    const std::string room = "g" + std::to_string(++room_no);
    ASSERT_TRUE(store::set_play_kind(db(), room, "大小"));
    const std::string code = code_summing_to(n);

    const auto [round, paid] = settle_one_bet(room, kDirBig, n, code, true);
    EXPECT_EQ(paid, big) << n;
    EXPECT_EQ(round.banker_hand, word) << n;

    const std::string text = format_draw_announcement(round, draw_display_for(PlayKind::kBigSmall, true));
    EXPECT_TRUE(text.ends_with("特码 ➡ " + keycap_integer(n) + " " + word)) << text;

    const std::string subtitle = round_bill_subtitle(round, draw_display_for(PlayKind::kBigSmall, true));
    EXPECT_TRUE(subtitle.ends_with("= " + std::to_string(n) + " " + word)) << subtitle;
  }
}

TEST_F(RoundRulesReadersTest, EverySideJudgesTheFirstNumberAgainstTheOneThreshold) {
  int room_no = 0;
  for (const std::int64_t n : {kFirstNumberThreshold - 1, kFirstNumberThreshold}) {
    const bool big = n >= kFirstNumberThreshold;
    const std::string word = big ? "大" : "小";
    const std::string room = "g" + std::to_string(++room_no);
    ASSERT_TRUE(store::set_play_kind(db(), room, "大小"));
    const std::string code = std::to_string(n) + ",9,9";

    const auto [round, paid] = settle_one_bet(room, kDirBig, n, code, false);
    EXPECT_EQ(paid, big) << n;
    EXPECT_EQ(round.banker_hand, word) << n;

    const std::string text = format_draw_announcement(round, draw_display_for(PlayKind::kBigSmall, false));
    EXPECT_TRUE(text.ends_with("第一球 ➡ " + keycap_integer(n) + " " + word)) << text;
  }
}

// The words a draw text judged: the last word of each line under its head.
std::vector<std::string> text_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("第一球") && !line.starts_with("特码")) continue;
    words.push_back(line.substr(line.rfind(' ') + 1));
  }
  return words;
}

// The tags of a bill image's draw line: after "开" up to " · ", or after
// "= {sum} ".
std::vector<std::string> subtitle_words(const std::string& subtitle) {
  std::string tags;
  if (const auto open = subtitle.find("开"); open != std::string::npos) {
    const auto from = open + std::string_view("开").size();
    tags = subtitle.substr(from, subtitle.find(" · ") - from);
  } else {
    const auto sum = subtitle.find("= ");
    tags = subtitle.substr(subtitle.find(' ', sum + 2) + 1);
  }
  std::vector<std::string> words;
  std::istringstream in(tags);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// One draw settled in rooms of every play kind, judged by the first number
// and by the sum: the bets the settlement pays, the word it stores, the draw
// text's verdicts and the bill image's tags are the one reading of the draw,
// whatever the code's count of numbers.
TEST_F(RoundRulesReadersTest, TheSettlementTheDrawTextAndTheBillImageReadADrawAlike) {
  const struct {
    const char* code;
    bool sum_mode;
    std::int64_t number;  // as the round flow passes it: the first number or the sum
    const char* parity;
    const char* size;
  } draws[] = {
      {"3,5,7", false, 3, "单", "小"},     {"3,5,7", true, 15, "单", "大"},      {"5,0,8", false, 5, "单", "大"},
      {"5,0,8", true, 13, "单", "小"},     {"4,4,6", true, 14, "双", "大"},      {"4,4,6", false, 4, "双", "小"},
      {"7,3,2,9,0", false, 7, "单", "大"}, {"1,3,2,4,2", true, 12, "双", "小"}, {"2,3,2,4,3", true, 14, "双", "大"},
  };
  const struct {
    PlayKind kind;
    const char* word;
  } kinds[] = {{PlayKind::kOddEven, "单双"}, {PlayKind::kBigSmall, "大小"}, {PlayKind::kMixed, "混合"}};
  int room_no = 0;
  for (const auto& d : draws) {
    for (const auto& k : kinds) {
      const std::string where = std::string(d.code) + (d.sum_mode ? " sum " : " first ") + k.word;
      const std::string room = "r" + std::to_string(++room_no);
      ASSERT_TRUE(store::set_play_kind(db(), room, k.word));
      open_game(room, kRound);
      auto config = store::get_game_config(db(), room);
      ASSERT_TRUE(config);
      config->sum_mode = d.sum_mode;
      ASSERT_TRUE(store::save_game_config(db(), *config));
      for (const std::string_view direction : kDirections) {
        // A player of his own in each room: balances are shared by a player's rooms.
        const std::string player = room + "_" + std::string(direction);
        grant(room, player, 1000);
        stake(room, kRound, player, player, std::string(direction), kStake, room, 1);
      }
      auto settled = store::settle_round(db(), room, kRound, d.number, d.code, "2024-05-01 12:00:00", d.sum_mode);
      ASSERT_TRUE(settled && *settled) << where;
      const GameRound& round = **settled;

      EXPECT_EQ(round.banker_hand, k.kind == PlayKind::kBigSmall ? d.size : d.parity) << where;
      for (const std::string_view direction : kDirections) {
        auto score = store::player_score(db(), room, room + "_" + std::string(direction));
        ASSERT_TRUE(score) << where;
        EXPECT_EQ(*score > 1000, direction == d.parity || direction == d.size) << where << " " << direction;
      }

      const ShownPairs shown = shown_pairs(k.kind);
      std::vector<std::string> words;
      if (shown.odd_even) words.emplace_back(d.parity);
      if (shown.big_small) words.emplace_back(d.size);
      const DrawDisplay display = draw_display_for(k.kind, d.sum_mode);
      const std::string text = format_draw_announcement(round, display);
      EXPECT_EQ(text_words(text), words) << where << "\n" << text;
      EXPECT_NE(text.find(d.sum_mode ? "特码" : "第一球"), std::string::npos) << where << "\n" << text;
      const std::string subtitle = round_bill_subtitle(round, display);
      EXPECT_EQ(subtitle_words(subtitle), words) << where << ": " << subtitle;
      EXPECT_EQ(subtitle.starts_with("第一球开"), !d.sum_mode) << where << ": " << subtitle;
    }
  }
}

// A dice bet "100-{face}" is read as the face's parity, and the settlement
// of that face pays it: the grammar and the payout agree on every face.
TEST_F(RoundRulesReadersTest, TheDiceGrammarAndTheSettlementAgreeOnEveryFace) {
  for (std::int64_t face = kLowestDiceFace; face <= kHighestDiceFace; ++face) {
    const ParsedBet bet = scan_bet_text("100-" + std::to_string(face), true, false);
    ASSERT_EQ(bet.status, BetStatus::kValid) << face;
    EXPECT_EQ(bet.direction, face % 2 == 1 ? "单" : "双") << face;
    const std::string room = "g" + std::to_string(face) + "#dice";
    const auto [round, paid] = settle_one_bet(room, bet.direction, face, std::to_string(face), false);
    EXPECT_TRUE(paid) << face;
    EXPECT_EQ(round.banker_hand, bet.direction) << face;

    const std::string subtitle = round_bill_subtitle(round, draw_display_for(PlayKind::kOddEven, false));
    EXPECT_EQ(subtitle, "第一球开" + std::string(bet.direction) + " · " + std::to_string(face)) << face;
  }
}

}  // namespace
}  // namespace zelk
