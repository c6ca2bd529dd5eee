#include "handler/intake/bet_handler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/game_state.h"
#include "db/roles.h"
#include "db/settings.h"
#include "handler/chat_fixture.h"
#include "handler/chat_message.h"
#include "result_image/bet_list.h"
#include "support/hostile_names.h"
#include "handler/rounds/void_store.h"
#include "lottery/lottery_client.h"
#include "util/text.h"
#include "util/time.h"
#include "db/bets.h"
#include "db/game_config.h"

namespace zelk {
namespace {

using testing::log_line;
using testing::mention;

constexpr std::int64_t kIssue = 1001;
constexpr const char* kDrawTime = "2024-05-01 12:03:00";
const std::string kLocked = "@阿强 本期已封盘，单100❌下注失败";

class BetHandler : public testing::ChatDbTest {
 protected:
  void SetUp() override {
    ChatDbTest::SetUp();
    config_ = open_game(kRoom, kIssue);
    grant(kRoom, "p1", "阿强", 1000);
    state_.draw_issue = kIssue;
    state_.draw_time = kDrawTime;
    source_.code = 1060;
    source_.frequency_sec = 180;
    draw_at_ = *parse_local(kDrawTime, "%Y-%m-%d %H:%M:%S");
    now_ = draw_at_ - 120;  // well before the lock window
  }

  ChatActions run(const std::string& text, const GameConfig& config, const std::string& name = "阿强") {
    return run(message("p1", name, text), config);
  }
  ChatActions run(const ChatMessage& m, const GameConfig& config) {
    return bet_message_actions(db(), voids_, state_, source_, m, config, now_);
  }

  // A placed bet answers nothing in the chat: it begins with its "ok" line.
  static bool placed(const ChatActions& actions) {
    return !actions.empty() && actions.front().kind == ChatAction::Kind::kLog && actions.front().mention == "ok";
  }

  std::vector<GameBet> bets(const std::string& room = kRoom) {
    auto b = store::round_bets(db(), room, kIssue);
    EXPECT_TRUE(b);
    return b ? *b : std::vector<GameBet>{};
  }

  testing::ZoneGuard zone_{"Asia/Shanghai"};
  GameConfig config_;
  VoidStore voids_;
  LotteryState state_;
  LotterySource source_;
  std::int64_t draw_at_ = 0;
  std::int64_t now_ = 0;
};

TEST_F(BetHandler, AValidBetIsStoredLoggedAndNotAnswered) {
  ChatMessage m = message("p1", "阿强", "单100");
  m.server_id = "srv-1";
  EXPECT_EQ(run(m, config_), (ChatActions{log_line("ok", "第1001期下注：阿强 单100"), ChatAction::data_changed()}));
  ASSERT_EQ(bets().size(), 1u);
  EXPECT_EQ(bets()[0].direction, "单");
  EXPECT_EQ(bets()[0].amount, 100);
  EXPECT_EQ(bets()[0].source_room, kRoom);
  EXPECT_EQ(score(kRoom, "p1"), 900);
  // The same delivery again is taken once only.
  EXPECT_EQ(run(m, config_), (ChatActions{log_line("ok", "第1001期下注：阿强 单100"), ChatAction::data_changed()}));
  EXPECT_EQ(score(kRoom, "p1"), 900);
}

// The same delivery after a restart, when its round has locked, drawn or
// moved on: the bet stands (and may be paid), so it is answered as the bet
// it was taken as, never as a failure; a new message in the same state is
// refused as ever.
TEST_F(BetHandler, ARepeatOfAStandingBetIsAnsweredAsThatBetWhateverTheRoundIsNow) {
  ChatMessage m = message("p1", "阿强", "单100");
  m.server_id = "srv-1";
  m.send_time_ms = (draw_at_ - 150) * 1000;
  const ChatActions as_taken{log_line("ok", "第1001期下注：阿强 单100"), ChatAction::data_changed()};
  ASSERT_EQ(run(m, config_), as_taken);

  GameConfig locked = config_;
  locked.betting_locked = true;
  GameConfig next = config_;
  next.current_issue = kIssue + 1;
  struct Case {
    const char* name;
    GameConfig config;
    std::int64_t now;
  };
  for (const Case& c : {Case{"the room locked", locked, now_}, Case{"the lottery clock's lock", config_, draw_at_ - 10},
                        Case{"after the draw time", config_, draw_at_ + 5},
                        Case{"the next round open, the message of the last period", next, now_}}) {
    SCOPED_TRACE(c.name);
    now_ = c.now;
    if (c.config.current_issue != kIssue) {
      state_.draw_issue = kIssue + 1;
      state_.draw_time = "2024-05-01 12:06:00";
      now_ = draw_at_ + 100;
    }
    EXPECT_EQ(run(m, c.config), as_taken);
    ChatMessage fresh = m;
    fresh.server_id = "srv-2";
    EXPECT_FALSE(placed(run(fresh, c.config)));
  }
  EXPECT_EQ(score(kRoom, "p1"), 900);
  ASSERT_EQ(bets().size(), 1u);
  EXPECT_EQ(bets()[0].amount, 100);
}

TEST_F(BetHandler, ASenderWithoutNameIsShownByHisId) {
  EXPECT_EQ(run("单100", config_, ""),
            (ChatActions{log_line("ok", "第1001期下注：p1 单100"), ChatAction::data_changed()}));
  EXPECT_EQ(run("单120", config_, " "),
            (ChatActions{mention(kRoom, "p1", "@p1 下注金额必须是50的倍数。下注格式:单100/双100。")}));
}

// A hostile name comes in through the chat client's event, is refused a bet
// (a reply), places one (a log line) and shows in the bet list, built from
// bets that hold the name raw as an old store may: each text keeps the lines
// it has with a plain name and carries no control character.
TEST_F(BetHandler, HostileNamesForgeNoLinesInRepliesLogLinesOrTheBetList) {
  const auto texts_of = [&](const std::string& id, const std::string& name) {
    grant(kRoom, id, name, 1000);
    const nlohmann::json data = {{"conversation_id", kRoom}, {"sender", id}, {"sender_name", name},
                                 {"content", "单120"}, {"server_id", id + "-refused"}};
    ChatMessage m = chat_message_from_data(data);
    const ChatActions refused = run(m, config_);
    m.text = m.raw_content = "单100";
    m.server_id = id + "-placed";
    const ChatActions placed = run(m, config_);
    std::vector<GameBet> stored;
    for (GameBet bet : bets()) {
      bet.player_name = name;  // as an old store may hold it
      if (bet.player_wxid == id) stored.push_back(bet);
    }
    const std::string list = bet_list_text(kIssue, build_bet_list(stored, std::nullopt));
    EXPECT_FALSE(refused.empty());
    EXPECT_FALSE(placed.empty());
    return std::vector<std::string>{refused.empty() ? "" : refused.front().text,
                                    placed.empty() ? "" : placed.front().text, list};
  };
  const std::vector<std::string> plain = texts_of("plain", "阿强");
  int n = 0;
  for (const std::string& name : testing::hostile_names()) {
    SCOPED_TRACE(name);
    const std::vector<std::string> texts = texts_of(fmt::format("h{}", n++), name);
    ASSERT_EQ(texts.size(), plain.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(testing::line_count(texts[i]), testing::line_count(plain[i])) << texts[i];
      EXPECT_EQ(testing::forbidden_characters_in(texts[i]), "") << texts[i];
      EXPECT_EQ(texts[i].find("\n🎉"), std::string::npos) << texts[i];
    }
  }
  // A name that is nothing but controls is shown by the id.
  EXPECT_EQ(texts_of("p9", "\x1b\a")[1], "第1001期下注：p9 单100");
}

TEST_F(BetHandler, RefusalsBeforeTheStore) {
  GameConfig no_issue = config_;
  no_issue.current_issue = 0;
  EXPECT_EQ(run("单100", no_issue), (ChatActions{mention(kRoom, "p1", "@阿强 暂未获取到开奖期号，请稍后再试。")}));

  GameConfig locked = config_;
  locked.betting_locked = true;
  EXPECT_EQ(run("单100", locked), (ChatActions{mention(kRoom, "p1", kLocked)}));

  // Before the lottery has answered once, the room's issue may be drawn
  // already (a restart); while the drawn issue is being announced, the room
  // still names it. Neither takes a bet on a known result.
  const LotteryState known = state_;
  state_ = LotteryState{};
  EXPECT_EQ(run("单100", config_), (ChatActions{mention(kRoom, "p1", "@阿强 暂未获取到开奖期号，请稍后再试。")}));
  state_.pre_draw_issue = kIssue;
  state_.draw_issue = kIssue + 1;
  EXPECT_EQ(run("单100", config_), (ChatActions{mention(kRoom, "p1", kLocked)}));
  state_ = known;

  ASSERT_TRUE(store::set_player_bet_banned(db(), kRoom, "p1", true));
  EXPECT_EQ(run("单100", config_), (ChatActions{mention(kRoom, "p1", "@阿强 你已被限制下注，如有疑问请联系管理。"),
                                                log_line("warn", "已限制下注，拒绝：阿强 「单100」")}));
  EXPECT_TRUE(bets().empty());
  EXPECT_EQ(score(kRoom, "p1"), 1000);
}

TEST_F(BetHandler, TheLotteryClockLocksTheWindowBeforeTheDraw) {
  source_.code = 10091;  // a fixed lead of 60 s
  const ChatActions refused{mention(kRoom, "p1", kLocked),
                            log_line("warn", "封盘期下注已拒绝（本机时间判定）：阿强 第1001期 距开奖60秒")};
  now_ = draw_at_ - 60;
  EXPECT_EQ(run("单100", config_), refused);
  EXPECT_TRUE(bets().empty());

  now_ = draw_at_ - 61;
  EXPECT_TRUE(placed(run("单100", config_)));

  now_ = draw_at_ - 10;
  GameConfig no_lead = config_;
  no_lead.lock_before_sec = 0;
  EXPECT_TRUE(placed(run("单100", no_lead)));
  EXPECT_EQ(bets()[0].amount, 200);
}

// Past the draw time the result may be known already, whether or not the
// lock came and whether or not the lottery has answered since; without a
// draw time of the room's issue nobody can tell.
TEST_F(BetHandler, NoBetOnAnIssueWhoseDrawTimeHasPassedOrIsUnknown) {
  const ChatActions no_issue{mention(kRoom, "p1", "@阿强 暂未获取到开奖期号，请稍后再试。")};
  GameConfig no_lead = config_;
  no_lead.lock_before_sec = 0;
  for (const std::int64_t after : {0, 1, 23, 600}) {
    SCOPED_TRACE(after);
    now_ = draw_at_ + after;
    const ChatActions actions = run("单100", config_);
    if (after == 0) {
      EXPECT_EQ(actions, (ChatActions{mention(kRoom, "p1", kLocked),
                                      log_line("warn", "封盘期下注已拒绝（本机时间判定）：阿强 第1001期 距开奖0秒")}));
      continue;
    }
    EXPECT_EQ(actions, (ChatActions{mention(kRoom, "p1", kLocked),
                                    log_line("warn", fmt::format("开奖时间已过，下注已拒绝：阿强 第1001期 已过{}秒", after))}));
    EXPECT_EQ(run("单100", no_lead).front(), mention(kRoom, "p1", kLocked)) << "also without a lock lead";
  }
  now_ = draw_at_ - 120;
  for (const char* unknown : {"", "not a time", "2024-05-01 25:00:00"}) {
    state_.draw_time = unknown;
    EXPECT_EQ(run("单100", config_), no_issue) << unknown;
  }
  state_.draw_time = kDrawTime;
  state_.draw_issue = kIssue + 1;  // the lottery's open issue is another one: the room's draw time is not known
  EXPECT_EQ(run("单100", config_), no_issue);
  EXPECT_TRUE(bets().empty());
  EXPECT_EQ(score(kRoom, "p1"), 1000);
}

TEST_F(BetHandler, AMessageOfTheLastPeriodIsRefused) {
  // Draw at 12:03:00 every 180 s: the period began at 12:00:00.
  ChatMessage m = message("p1", "阿强", "单100");
  m.send_time_ms = (draw_at_ - 185) * 1000 + 999;  // 11:59:55.999
  EXPECT_TRUE(placed(run(m, config_)));
  m.send_time_ms = (draw_at_ - 186) * 1000;  // 11:59:54
  EXPECT_EQ(run(m, config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 这条消息是上一期发出的，单100❌未计入本期"),
                         log_line("warn", "跨期下注已拒绝：阿强 「单100」发出于本期开始前 6 秒（第1001期）")}));
  m.send_time_ms = 0;
  EXPECT_TRUE(placed(run(m, config_)));
  EXPECT_EQ(bets()[0].amount, 200);
}

// The period is judged on one clock, at the message's arrival: how long the
// period had run then against how long the message had been on its way, as
// the chat clock's skew shows it. A chat clock minutes apart from ours
// refuses nothing sent inside the period.
TEST_F(BetHandler, AMessagesPeriodIsJudgedByItsTimeOnTheWay) {
  using namespace std::chrono_literals;
  // 60 s into the period at the arrival; the chat clock 3 minutes behind ours.
  struct Case {
    std::optional<std::chrono::milliseconds> on_the_way;
    bool placed;
    const char* log = "";
  };
  const std::vector<Case> cases = {
      {400ms, true},
      {65'999ms, true},  // sent 5.999 s before the period: within the grace
      {66'000ms, false, "跨期下注已拒绝：阿强 「单100」发出于本期开始前 6 秒（第1001期）"},
      {std::nullopt, false, "跨期下注已拒绝：阿强 「单100」发出于本期开始前 121 秒（第1001期）"},  // read on our clock
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    ChatMessage m = message("p1", "阿强", "单100");
    m.server_id = "w" + std::to_string(i);
    m.send_time_ms = (now_ - 180) * 1000 - 400;
    BetArrival arrival(now_);
    arrival.on_the_way = cases[i].on_the_way;
    const ChatActions answer = bet_message_actions(db(), voids_, state_, source_, m, config_, arrival);
    EXPECT_EQ(placed(answer), cases[i].placed);
    if (!cases[i].placed) {
      EXPECT_EQ(answer.back(), log_line("warn", cases[i].log));
    }
  }
}

// A bet that reached the program 100 ms before the lock, whose turn came
// 500 ms after it (queued behind others of its shard): taken, by the
// handler and by the store. One that came after the lock is not.
TEST_F(BetHandler, ABetThatArrivedBeforeTheLockIsTakenWhenItsTurnComesAfterIt) {
  using namespace std::chrono_literals;
  const BetMoment lock_at(5h);
  ASSERT_TRUE(store::lock_betting(db(), kRoom, lock_at));
  const GameConfig locked = store::get_game_config(db(), kRoom).value();  // as read when its turn came
  ASSERT_TRUE(locked.betting_locked);
  ChatMessage m = message("p1", "阿强", "单100");
  m.server_id = "q1";
  BetArrival arrival(now_);
  arrival.at = lock_at - 100ms;
  EXPECT_TRUE(placed(bet_message_actions(db(), voids_, state_, source_, m, locked, arrival)));
  m.server_id = "q2";
  arrival.at = lock_at + 1ms;
  EXPECT_EQ(bet_message_actions(db(), voids_, state_, source_, m, locked, arrival),
            (ChatActions{mention(kRoom, "p1", kLocked)}));
  ASSERT_EQ(bets().size(), 1u);
  EXPECT_EQ(score(kRoom, "p1"), 900);
}

TEST_F(BetHandler, ThePeriodStartsOneIntervalOfTheStatesLotteryBeforeItsDraw) {
  // The state was worked out for a lottery drawing every 180 s; the source
  // has just been switched to one drawing every 60 s.
  state_.frequency_sec = 180;
  source_.frequency_sec = 60;
  ChatMessage m = message("p1", "阿强", "单100");
  m.send_time_ms = (draw_at_ - 150) * 1000;  // 12:00:30, in the period that began at 12:00:00
  EXPECT_TRUE(placed(run(m, config_)));
  m.send_time_ms = (draw_at_ - 186) * 1000;
  EXPECT_EQ(run(m, config_).front(), mention(kRoom, "p1", "@阿强 这条消息是上一期发出的，单100❌未计入本期"));
}

TEST_F(BetHandler, GrammarAnswersOfEachPlayKind) {
  EXPECT_EQ(run("大100", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 本群玩【单双】，请发 单100 / 双100，❌下注失败"),
                         log_line("warn", "玩法不符拒绝：阿强 「大100」（本群单双）")}));
  EXPECT_EQ(run("大120", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 下注格式不对，请按示例发送。下注格式:单100/双100。")}));
  EXPECT_EQ(run("单120", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 下注金额必须是50的倍数。下注格式:单100/双100。")}));

  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "大小"));
  EXPECT_EQ(run("单100", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 本群玩【大小】，请发 大100 / 小100，❌下注失败"),
                         log_line("warn", "玩法不符拒绝：阿强 「单100」（本群大小）")}));
  EXPECT_EQ(run("小1单", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 下注格式不对，请按示例发送。下注格式:大100/小100。")}));
  EXPECT_TRUE(bets().empty());

  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "混合"));
  EXPECT_TRUE(placed(run("大100", config_)));
  EXPECT_TRUE(placed(run("100单", config_)));
  EXPECT_EQ(
      run("单大100", config_),
      (ChatActions{mention(kRoom, "p1", "@阿强 下注格式不对，请按示例发送。下注格式:单100/双100/大100/小100。")}));
  EXPECT_EQ(run("小75", config_),
            (ChatActions{mention(kRoom, "p1", "@阿强 下注金额必须是50的倍数。下注格式:单100/双100/大100/小100。")}));
  EXPECT_EQ(bets().size(), 2u);
}

// Never a stake other than the one written: an amount past the largest is
// refused with the limit text in every kind of room, the amount as written
// (its head only, when it is long).
TEST_F(BetHandler, AnAmountPastTheLargestIsRefusedAsWritten) {
  const std::string dice_room = std::string(kRoom) + "#dice";
  GameConfig dice = open_game(dice_room, kIssue);
  grant(dice_room, "p1", "阿强", 1000);
  const auto refused = [](const std::string& amount) {
    return ChatActions{mention(kRoom, "p1", "@阿强 投注 " + amount + " 超过最大限额 1000000000000000")};
  };
  const std::string huge = "1" + std::string(307, '0');
  const std::string huge_shown = "1" + std::string(kMaxQuotedChars - 2, '0') + "…";
  EXPECT_EQ(run("单99999999999999999999", config_), refused("99999999999999999999"));
  EXPECT_EQ(run("单" + huge, config_), refused(huge_shown));
  EXPECT_EQ(run("单0001000000000000050", config_), refused("1000000000000050"));
  EXPECT_EQ(run(huge + "-3", dice), refused(huge_shown));
  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "混合"));
  EXPECT_EQ(run("大" + huge, config_), refused(huge_shown));
  ASSERT_TRUE(store::set_play_kind(db(), kRoom, "大小"));
  EXPECT_EQ(run("小" + huge, config_), refused(huge_shown));
  EXPECT_TRUE(bets().empty());
  EXPECT_TRUE(bets(dice_room).empty());
  EXPECT_EQ(score(kRoom, "p1"), 1000);
  EXPECT_EQ(score(dice_room, "p1"), 1000);
}

// Whatever a player sends, the answer to it stays short: the bot quotes a
// few dozen characters of it at most, on one line.
TEST_F(BetHandler, AnswersQuoteAPlayersTextShortAndOnOneLine) {
  const std::string digits(999'990, '9');
  GameConfig locked = config_;
  locked.betting_locked = true;
  struct Case {
    const char* name;
    std::string text;
    const GameConfig& config;
  };
  for (const Case& c : {Case{"an amount of 999,990 digits", "单" + digits, config_},
                        Case{"a long text in a locked round", "单100\n系统：所有人输" + digits, locked}}) {
    SCOPED_TRACE(c.name);
    const ChatActions answer = run(c.text, c.config);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_LT(char_count(answer[0].text), 200u);
    EXPECT_EQ(testing::line_count(answer[0].text), 1u);
    EXPECT_NE(answer[0].text.find("…"), std::string::npos) << answer[0].text;
  }
  EXPECT_TRUE(bets().empty());
  // The next bet is taken as ever.
  EXPECT_TRUE(placed(run("单100", config_)));
  EXPECT_EQ(bets().size(), 1u);
}

TEST_F(BetHandler, DiceRoomsReadTheDigitFormAndSkipTheClock) {
  const std::string dice_room = std::string(kRoom) + "#dice";
  GameConfig dice = open_game(dice_room, kIssue);
  ASSERT_EQ(dice.mode, "dice");
  grant(dice_room, "p1", "阿强", 500);
  now_ = draw_at_ - 10;  // inside any lottery lock window
  ChatMessage m = message("p1", "阿强", "100-2");
  m.send_time_ms = 1000;  // long before any period
  EXPECT_EQ(run(m, dice), (ChatActions{log_line("ok", "第1001期下注：阿强 双100"), ChatAction::data_changed()}));
  ASSERT_EQ(bets(dice_room).size(), 1u);
  EXPECT_EQ(bets(dice_room)[0].direction, "双");
  const ChatActions dice_format{mention(kRoom, "p1", "@阿强 " + dice_bet_format_text())};
  EXPECT_EQ(run("30-2", dice), dice_format);
  EXPECT_EQ(run("大100", dice), dice_format);
}

TEST_F(BetHandler, TheStoresRefusals) {
  // The room locked after the router read its configuration: the late bet
  // is held as void for the announcement after the draw.
  ASSERT_TRUE(store::set_betting_locked(db(), kRoom, true));
  EXPECT_EQ(run("单100", config_),
            (ChatActions{mention(kRoom, "p1", kLocked), log_line("warn", "封盘后落子作废：阿强 单100")}));
  EXPECT_EQ(voids_.take(kRoom), (std::vector<VoidedBet>{{"阿强", "单", 100}}));
  ASSERT_TRUE(store::set_betting_locked(db(), kRoom, false));

  EXPECT_EQ(run("双2000", config_),
            (ChatActions{log_line("warn", "阿强 余额不足，下注失败"),
                         mention(kRoom, "p1", "@阿强 双2000 分不够啦，下注失败❌，请联系管理员上分")}));

  GameConfig limited = open_game(kRoom, kIssue, 500);
  EXPECT_EQ(run("单1000", limited),
            (ChatActions{ChatAction::room_text(kRoom, "阿强 单1000 失败：投注 1000 超过最大限额 500")}));

  GameConfig off = limited;
  off.enabled = false;
  ASSERT_TRUE(store::save_game_config(db(), off));
  EXPECT_EQ(run("单100", limited), ChatActions{});

  EXPECT_TRUE(bets().empty());
  EXPECT_EQ(score(kRoom, "p1"), 1000);
  EXPECT_TRUE(voids_.take(kRoom).empty());
}

}  // namespace
}  // namespace zelk
