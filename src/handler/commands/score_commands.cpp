#include "handler/commands/score_commands.h"

#include <fmt/format.h>

#include <cmath>

#include "db/database.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/score_transfer.h"
#include "game/round_rules.h"
#include "util/saturating.h"
#include "util/text.h"

namespace zelk {
namespace {

constexpr std::string_view kUp = "上";
constexpr std::string_view kDown = "下";
constexpr std::string_view kPointsWord = "分";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of `s` without the white space at its end.
std::size_t end_without_white_space(std::string_view s) {
  const std::string_view t = trim(s);
  return t.empty() ? 0 : static_cast<std::size_t>(t.data() - s.data()) + t.size();
}

// Length of `s` after dropping white space at its end, then one "分" and the
// white space before it.
std::size_t end_before_points_word(std::string_view s) {
  std::size_t end = end_without_white_space(s);
  if (s.substr(0, end).ends_with(kPointsWord)) end = end_without_white_space(s.substr(0, end - kPointsWord.size()));
  return end;
}

// The stored name of the member, empty without one; a failed read counts as
// no row, since the id is still a usable name.
std::string stored_name(Database& db, std::string_view room_key, const std::string& target) {
  auto row = store::get_player(db, room_key, target);
  return row && *row ? (*row)->player_name : std::string();
}

// The position after the white space that starts at `pos`.
std::size_t skip_white_space(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const std::size_t n = white_space_at(s, pos);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

// How many amounts `text` moves: each "上" or "下" not directly after a digit,
// then an optional "分" and ASCII digits, white space allowed between. The
// mentions of `names` are left out first, so that a name such as "上1哥" is
// no amount.
std::size_t amounts_in(std::string_view text, const std::vector<std::string>& names) {
  std::string s(text);
  for (const std::string& name : names) {
    if (is_blank(name)) continue;
    const std::string mention = "@" + name;
    for (std::size_t pos = s.find(mention); pos != std::string::npos; pos = s.find(mention, pos)) {
      s.erase(pos, mention.size());
    }
  }
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++pos) {
    const std::string_view rest = std::string_view(s).substr(pos);
    if (!rest.starts_with(kUp) && !rest.starts_with(kDown)) continue;
    if (pos > 0 && is_digit(s[pos - 1])) continue;
    std::size_t at = skip_white_space(s, pos + kUp.size());
    if (std::string_view(s).substr(at).starts_with(kPointsWord)) at = skip_white_space(s, at + kPointsWord.size());
    if (at < s.size() && is_digit(s[at])) ++count;
  }
  return count;
}

// The names the mentioned members go by: as mentioned, and as stored.
std::vector<std::string> names_of(Database& db, std::string_view room_key, const std::vector<std::string>& ids,
                                  const MentionedMembers& members) {
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    if (auto it = members.find(id); it != members.end()) names.push_back(it->second);
    names.push_back(stored_name(db, room_key, id));
  }
  return names;
}

}  // namespace

std::optional<ScoreAmount> parse_score_command(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return std::nullopt;
  const std::size_t digits_end = end_before_points_word(text);
  std::size_t digits_start = digits_end;
  while (digits_start > 0 && is_digit(text[digits_start - 1])) --digits_start;
  if (digits_start == digits_end || digits_start == 0) return std::nullopt;
  const std::size_t word_end = end_before_points_word(text.substr(0, digits_start));
  if (word_end == 0) return std::nullopt;
  const std::string_view head = text.substr(0, word_end);
  std::int64_t sign = 0;
  if (head.ends_with(kUp)) {
    sign = 1;
  } else if (head.ends_with(kDown)) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  // "@玩家8上100": the digit belongs to the name, not to a command.
  const std::size_t word_start = word_end - kUp.size();
  if (word_start > 0 && is_digit(text[word_start - 1])) return std::nullopt;
  const std::optional<WrittenAmount> amount = read_written_amount(text.substr(digits_start, digits_end - digits_start));
  if (!amount) return std::nullopt;
  if (amount->kind == WrittenAmount::Kind::kTooLarge) return ScoreAmount{0, true};
  return ScoreAmount{sign * amount->points, false};
}

std::string_view role_word(int level) {
  switch (level) {
    case kRoleAdmin:
      return "管理";
    case kRoleSuperAdmin:
      return "超管";
    case kRoleChiefAdmin:
      return "总管";
    default:
      return "玩家";
  }
}

std::string score_reply_text(std::string_view target_name, double amount, double target_after, std::string_view role,
                             std::string_view operator_name, double operator_after) {
  const bool up = amount >= 0;
  const std::int64_t d = truncate_to_i64(std::fabs(amount));
  const std::int64_t t = truncate_to_i64(target_after);
  const std::int64_t o = truncate_to_i64(operator_after);
  // "上" took d from the operator, "下" gave it to him.
  const std::int64_t before = up ? saturating_add(o, d) : saturating_sub(o, d);
  return fmt::format("@{} 已{}{}分，{}余额{}，{}:{}余额{}{}{}={}", target_name, up ? kUp : kDown, d, target_name, t,
                     role, operator_name, before, up ? "-" : "+", d, o);
}

std::optional<ChatActions> score_command_actions(Database& db, const ChatMessage& message, std::string_view bot_wxid,
                                                 const MentionedMembers& members, std::string_view room_key) {
  const std::optional<ScoreAmount> amount = parse_score_command(message.text);
  if (!amount) return std::nullopt;
  // A player's look-alike text, or roles that cannot be read, are left to the
  // next commands.
  const Result<int> level = store::player_roles(db, room_key, message.sender);
  if (!level || *level == kRolePlayer) return std::nullopt;

  const std::vector<std::string> mentioned = mentions_acted_on(message, bot_wxid);
  if (mentioned.empty()) {
    return ChatActions{ChatAction::direct_text(message.conversation_id, std::string(kScoreNeedsMention))};
  }
  // One command moves one amount for one player; anything else is answered
  // with the format, never carried out in part.
  if (mentioned.size() > 1 || amounts_in(message.text, names_of(db, room_key, mentioned, members)) > 1) {
    return ChatActions{ChatAction::direct_text(message.conversation_id, std::string(kScoreOneAtATime))};
  }
  const std::string& target = mentioned.front();
  const std::string operator_name = display_name(message.sender_name, message.sender);
  const std::string_view role = role_word(*level);
  const auto refused = [&](const std::string& e) {
    return ChatActions{
        ChatAction::log("warn", fmt::format("{}上下分失败: {}", role, e)),
        ChatAction::mention_reply(message.conversation_id, message.sender, fmt::format("@{} {}", operator_name, e)),
    };
  };
  if (amount->too_large) return refused(fmt::format(fmt::runtime(kScoreTooLarge), kLargestAmount));

  const std::string target_name = mentioned_name(members, stored_name(db, room_key, target), target);
  // Registering the target is upkeep for the page; the transfer below makes
  // its own row when it needs one, so a failure here changes nothing.
  (void)store::ensure_player_with_avatar(db, room_key, target, target_name, "");
  (void)store::add_home_room(db, room_key, target, message.conversation_id);

  const auto points = static_cast<double>(amount->points);  // exact: at most kLargestAmount
  const std::string_view direction = points >= 0 ? kUp : kDown;
  auto moved = store::adjust_score_in_chat(db, room_key, message.sender, operator_name, target, target_name, points);
  if (!moved) return refused(moved.error().to_string());
  return ChatActions{
      ChatAction::log("ok", fmt::format("{} {} 给 {} {}{:.0f} 分", role, operator_name, target_name, direction,
                                        std::fabs(points))),
      ChatAction::mention_reply(message.conversation_id, target,
                                score_reply_text(target_name, points, moved->balance_after, role, operator_name,
                                                 moved->operator_balance_after)),
      ChatAction::data_changed(),
  };
}

boost::asio::awaitable<bool> handle_score_command(HandlerCtx ctx, ChatMessage message, std::string bot_wxid,
                                                  MentionedMembers members, std::string room_key) {
  std::optional<ChatActions> actions = score_command_actions(*ctx.db, message, bot_wxid, members, room_key);
  if (!actions) co_return false;
  auto performing = perform_actions(std::move(ctx), std::move(*actions));
  co_await std::move(performing);
  co_return true;
}

}  // namespace zelk
