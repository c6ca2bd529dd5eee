/*
 * Judges whether a queued text still matters when its turn comes, and builds the log text that
 * names the texts dropped. Kinds fall into three groups: lasting ones, the trend chart (which a
 * newer chart replaces), and kinds tied to a moment of their issue; only the last group reads the
 * store. issue_standing reads the room's game config, standing_of places the issue against it, and
 * has_outlived applies each kind's rule. outlived_check wraps these into a callable that the send
 * queue can ask again at any later time.
 */
#include "handler/sends/send_moment.h"

#include <fmt/format.h>

#include "db/database.h"
#include "db/game_config.h"

namespace zelk {

namespace {

// A log line names this many dropped texts at most.
constexpr std::size_t kNamedSends = 5;

// Each kind returns its own short name; the fallback after the switch is reached only by a value
// outside the enum.
std::string_view kind_name(SendKind kind) {
  switch (kind) {
    case SendKind::kNotice:
      return "通知";
    case SendKind::kDrawResult:
      return "开奖结果";
    case SendKind::kRoundBill:
      return "结算账单";
    case SendKind::kGivenBack:
      return "退回通知";
    case SendKind::kVoidedBets:
      return "作废清单";
    case SendKind::kTrendChart:
      return "走势图";
    case SendKind::kReminder:
      return "封盘提醒";
    case SendKind::kLockNotice:
      return "停止下注";
    case SendKind::kBetList:
      return "下注清单";
    case SendKind::kOpening:
      return "开始下注";
    case SendKind::kBetAnswer:
      return "下注回复";
  }
  return "消息";  // not reached: every kind is named above
}

// Whether some standing of its issue can make a text of `kind` pointless.
bool can_outlive(SendKind kind) { return !is_lasting(kind) && !replaced_by_newer(kind); }

}  // namespace

// The five kinds that stay true return true; every other kind breaks out of the switch to false.
bool is_lasting(SendKind kind) {
  switch (kind) {
    case SendKind::kNotice:
    case SendKind::kDrawResult:
    case SendKind::kRoundBill:
    case SendKind::kGivenBack:
    case SendKind::kVoidedBets:
      return true;
    case SendKind::kTrendChart:
    case SendKind::kReminder:
    case SendKind::kLockNotice:
    case SendKind::kBetList:
    case SendKind::kOpening:
    case SendKind::kBetAnswer:
      break;
  }
  return false;
}

// Only the trend chart is replaced by a newer text of its kind.
bool replaced_by_newer(SendKind kind) { return kind == SendKind::kTrendChart; }

// Worked cases: issue 100 against current 101 is kEnded; 100 against a locked 100 is kLocked; 102
// against 100 is kOpen; an issue or current issue of 0 is kUnknown, so an unset config never drops
// a text.
IssueStanding standing_of(std::int64_t issue, std::int64_t current_issue, bool betting_locked) {
  if (issue <= 0 || current_issue <= 0) return IssueStanding::kUnknown;
  if (issue < current_issue) return IssueStanding::kEnded;
  if (issue > current_issue) return IssueStanding::kOpen;
  return betting_locked ? IssueStanding::kLocked : IssueStanding::kOpen;
}

IssueStanding issue_standing(Database& db, const SendTag& tag, std::string_view target) {
  // A tag with no issue, or of a kind nothing can outlive, skips the store read; kUnknown never
  // drops a text.
  if (!can_outlive(tag.kind) || tag.issue <= 0) return IssueStanding::kUnknown;
  // A non-empty tag.room names a different room whose round decides the standing, even though the
  // text goes to `target`.
  auto config = store::get_game_config(db, tag.room.empty() ? target : std::string_view(tag.room));
  if (!config) return IssueStanding::kUnknown;  // sent rather than lost on a guess
  return standing_of(tag.issue, config->current_issue, config->betting_locked);
}

// For example, with issue 100 current and locked, a reminder for 100 is outlived, but a lock
// notice for 100 is kept until the current issue reaches 101.
bool has_outlived(SendKind kind, IssueStanding standing) {
  switch (kind) {
    case SendKind::kReminder:
    case SendKind::kOpening:
      return standing == IssueStanding::kLocked || standing == IssueStanding::kEnded;
    case SendKind::kLockNotice:
    case SendKind::kBetList:
    case SendKind::kBetAnswer:
      // A lock the store could not write still closes betting by the clock:
      // its notice goes out even while the room reads open.
      return standing == IssueStanding::kEnded;
    case SendKind::kNotice:
    case SendKind::kDrawResult:
    case SendKind::kRoundBill:
    case SendKind::kGivenBack:
    case SendKind::kVoidedBets:
    case SendKind::kTrendChart:
      break;  // lasting, or replaced by a newer one instead
  }
  return false;
}

std::function<bool()> outlived_check(std::shared_ptr<Database> db, std::string target, SendTag tag) {
  // A constant false keeps no database handle for kinds that can never be dropped.
  if (!can_outlive(tag.kind)) return [] { return false; };
  // Captures by value so the callable outlives its caller; it reads the store on each call, so the
  // answer reflects the standing at that moment.
  return [db = std::move(db), target = std::move(target), tag = std::move(tag)] {
    return has_outlived(tag.kind, issue_standing(*db, tag, target));
  };
}

std::string describe_send(const SendTag& tag) {
  if (tag.issue <= 0) return std::string(kind_name(tag.kind));
  return fmt::format("第{}期{}", tag.issue, kind_name(tag.kind));
}

std::string describe_sends(const std::vector<SendTag>& tags) {
  std::string out;
  // With seven tags, the first five are joined and then "等" is appended.
  for (std::size_t i = 0; i < tags.size() && i < kNamedSends; ++i) {
    if (i > 0) out += "、";
    out += describe_send(tags[i]);
  }
  if (tags.size() > kNamedSends) out += "等";
  return out;
}

std::string outlived_line(std::string_view target, const std::vector<SendTag>& dropped) {
  // The count is that of every dropped text, even when the list names only the first five.
  return fmt::format("[{}] {} 条消息已过时，不再发送：{}", target, dropped.size(), describe_sends(dropped));
}

}  // namespace zelk
