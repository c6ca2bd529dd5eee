// The settlement that pays, the draw text and the bill image that announce
// and the bet grammar that reads a bet all judge a number by the round's
// rules: each is checked on both sides of the rules' own boundaries, so a
// side that kept a threshold or a parity of its own fails here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

    const std::string subtitle = round_bill_subtitle(round, false, true);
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

    const std::string subtitle = round_bill_subtitle(round, true, false);
    EXPECT_EQ(subtitle, "第一球开" + std::string(bet.direction) + " · " + std::to_string(face)) << face;
  }
}

}  // namespace
}  // namespace zelk
