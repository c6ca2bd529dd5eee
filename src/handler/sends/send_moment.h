#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelk {

class Database;

// Whether a text that waited for the chat client still means anything when
// its turn comes. A client that hangs for rounds must not, once it answers,
// post a countdown, a lock or an opening of a round long gone, nor answer a
// bet of a drawn issue: the players would be told something untrue.

// What a queued text is. The first ones stay true whenever they arrive
// (is_lasting): a send queue tries them again until they go out and never
// drops them to make room; the others belong to a moment of their issue.
enum class SendKind {
  kNotice,      // any other text that stays true: replies to commands, the operator's notices
  kDrawResult,  // a draw's result text or announcement
  kRoundBill,   // a settled round's bill, as text or images
  kGivenBack,   // stakes given back instead of decided
  kVoidedBets,  // the late bets voided in a drawn issue
  kTrendChart,  // the trend chart after a draw: the next draw's chart replaces it
  kReminder,    // the countdown before its issue's lock
  kLockNotice,  // the stop banner of its issue
  kBetList,     // its issue's bet list, posted at the lock
  kOpening,     // betting opens on its issue
  kBetAnswer,   // the answer to a bet on its issue
};

// Whether a text of `kind` stays true whenever it arrives.
bool is_lasting(SendKind kind);

// Whether a newer text of `kind` for the same group makes a waiting one
// pointless (it shows all the older one showed).
bool replaced_by_newer(SendKind kind);

// A queued text's kind, the issue it belongs to (0: none) and the room whose
// round says where that issue stands (empty: the room it is sent to).
struct SendTag {
  SendKind kind = SendKind::kNotice;
  std::int64_t issue = 0;
  std::string room;

  friend bool operator==(const SendTag&, const SendTag&) = default;
};

// Where an issue stands in its room's round.
enum class IssueStanding {
  kUnknown,  // no issue, or the round cannot be read: counts as current
  kOpen,     // the room's current issue (or one still ahead), taking bets
  kLocked,   // the room's current issue, betting closed, not drawn yet
  kEnded,    // the room has moved on to a later issue
};

// `issue` against the room's current issue and lock.
IssueStanding standing_of(std::int64_t issue, std::int64_t current_issue, bool betting_locked);

// Where `tag`'s issue stands, read from the round's owner
// (store::get_game_config of tag.room, else of `target`). A text that no
// standing can outlive (a lasting one, a trend chart) or one without an
// issue reads nothing and is kUnknown; so is a room whose configuration
// cannot be read.
IssueStanding issue_standing(Database& db, const SendTag& tag, std::string_view target);

// The rule: a reminder and an opening mean something only while their issue
// still takes bets; a lock notice, a bet list and a bet answer until the room
// has moved past their issue; a lasting text and a trend chart (which the
// next one replaces instead) always. An unknown standing never drops a text.
bool has_outlived(SendKind kind, IssueStanding standing);

// has_outlived of `tag` for a text to `target`, asked when it is called
// (the store is read each time); a tag no standing can outlive never reads
// the store.
std::function<bool()> outlived_check(std::shared_ptr<Database> db, std::string target, SendTag tag);

// How a log line names a text: "第{issue}期{kind}", or the kind alone
// without an issue ("封盘提醒", "结算账单"); each kind has a short name of its
// own ("开奖结果", "通知", ...).
std::string describe_send(const SendTag& tag);

// The log line's list of dropped texts: the first few descriptions joined by
// "、", then "等" when there were more.
std::string describe_sends(const std::vector<SendTag>& tags);

// The "warn" line of texts to `target` dropped because their moment passed
// (or a newer one replaced them): "[{target}] {n} 条消息已过时，不再发送：{list}".
std::string outlived_line(std::string_view target, const std::vector<SendTag>& dropped);

}  // namespace zelk
