#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "handler/chat_actions.h"
#include "handler/chat_message.h"

namespace zelk {

class Database;
struct HandlerCtx;

// Admins move points in the group with a mention of the player, then "上"
// (the admin pays the player) or "下" (the player's points go back to the
// admin) and a whole amount: "@B 上100", "@B 下分 50", "@B 上100分". Who may
// move points for whom, the balances and the records are the store's rules
// (store::adjust_score_in_chat); this is the grammar and the wording.

// The asked-for text when an admin names the player by hand instead of
// mentioning him.
inline constexpr std::string_view kScoreNeedsMention = "上下分请从群成员里 @ 要操作的人（手打昵称可能重名，不生效）";
// The answer when one command names more than one player or amount: it is
// never carried out in part.
inline constexpr std::string_view kScoreOneAtATime = "上下分一次只能 @ 一个人、写一个金额（例：@张三 上100）";
// The refusal of an amount past the largest (kLargestAmount), filled with it.
inline constexpr std::string_view kScoreTooLarge = "上下分金额不能超过 {}";

// What a score command moves: whole points, positive for "上", negative for
// "下"; or an amount past the largest, which moves nothing.
struct ScoreAmount {
  std::int64_t points = 0;  // 0 when too large
  bool too_large = false;

  friend bool operator==(const ScoreAmount&, const ScoreAmount&) = default;
};

// The amount of a score command, or nothing: the text must hold an "@" and
// end with "上"/"下", an optional "分", ASCII digits that do not reach the
// start of the text and another optional "分", white space allowed between
// the pieces and at the end; no digit directly before "上"/"下", an amount
// above 0 (read_written_amount, game/round_rules.h).
std::optional<ScoreAmount> parse_score_command(std::string_view text);

// "管理", "超管", "总管" for the levels 1..3, "玩家" for any other.
std::string_view role_word(int level);

// "@{target} 已{上|下}{d}分，{target}余额{t}，{role}:{operator}余额{before}{-|+}{d}={o}"
// with whole points truncated toward zero; the operator's balance before is
// worked out from his balance after.
std::string score_reply_text(std::string_view target_name, double amount, double target_after, std::string_view role,
                             std::string_view operator_name, double operator_after);

// What the score command of `message` does, or nothing when the message is no
// score command of an admin (the router then offers it to the next command).
// Carries out the transfer itself; `bot_wxid` may be empty.
std::optional<ChatActions> score_command_actions(Database& db, const ChatMessage& message, std::string_view bot_wxid,
                                                 const MentionedMembers& members, std::string_view room_key);

// The router's entry: true when the message was taken as a score command,
// whatever came of it. Waits only for the hint that asks for a mention.
boost::asio::awaitable<bool> handle_score_command(HandlerCtx ctx, ChatMessage message, std::string bot_wxid,
                                                  MentionedMembers members, std::string room_key);

}  // namespace zelk
