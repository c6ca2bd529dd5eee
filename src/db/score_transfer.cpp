#include "db/score_transfer.h"

#include <cmath>
#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.h"
#include "db/players.h"
#include "db/settlement.h"
#include "db/shared_stats.h"
#include "util/text.h"
#include "util/time.h"

namespace zelk {

namespace {


constexpr const char* kZeroAmount = "上下分金额必须大于 0";
constexpr const char* kInvalidParty = "上下分对象无效";
constexpr const char* kSelfTransfer = "不能给自己上下分";
constexpr const char* kNotAnAdmin = "只有管理及以上可以上下分";
constexpr const char* kUnboundTarget = "该玩家还没有归属，请先在后台把他绑定到你名下";
constexpr const char* kForeignTarget = "只能给自己名下的玩家上下分";

constexpr const char* kReadParty =
    "SELECT score, is_admin, is_super_admin, is_chief_admin, agent_id FROM game_players "
    "WHERE room_wxid=?1 AND player_wxid=?2";
constexpr const char* kReadScore = "SELECT score FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
// The figures a move changes: the balance and the up/down totals.
constexpr const char* kReadMovedFigures =
    "SELECT score, total_up, total_down FROM game_players WHERE room_wxid=?1 AND player_wxid=?2";
constexpr const char* kMoveTarget =
    "UPDATE game_players SET score=score+?1, total_up=total_up+?2, total_down=total_down+?3, update_time=?4 "
    "WHERE room_wxid=?5 AND player_wxid=?6";
constexpr const char* kMoveOperator =
    "UPDATE game_players SET score=score+?1, update_time=?2 WHERE room_wxid=?3 AND player_wxid=?4";
constexpr const char* kInsertRecord =
    "INSERT INTO game_score_records(room_wxid, operator_wxid, operator_name, target_wxid, target_name, delta, "
    "balance_after, operator_balance_after, source, create_time) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// What the transfer rules need of one side, from his row in the room.
struct Party {
  double score = 0;
  int level = kRolePlayer;
  std::string agent_id;  // trimmed
};

std::optional<Party> read_party(Locked& l, const std::string& room, const std::string& player) {
  auto& q = l.prepare(kReadParty);
  q.bind(1, room);
  q.bind(2, player);
  if (!q.executeStep()) return std::nullopt;
  return Party{q.getColumn(0).getDouble(),
               role_level(q.getColumn(1).getInt64() != 0, q.getColumn(2).getInt64() != 0,
                          q.getColumn(3).getInt64() != 0),
               trimmed(q.getColumn(4).getString())};
}

std::optional<double> read_score(Locked& l, const std::string& room, const std::string& player) {
  auto& q = l.prepare(kReadScore);
  q.bind(1, room);
  q.bind(2, player);
  if (!q.executeStep()) return std::nullopt;
  return q.getColumn(0).getDouble();
}


// The role word of the refusal texts.
const char* short_name(int level) {
  switch (level) {
    case kRoleChiefAdmin: return "总管";
    case kRoleSuperAdmin: return "超管";
    case kRoleAdmin: return "管理";
    default: return "玩家";
  }
}

// The source of a chat transfer's record: the operator's full role name.
const char* source_text(int level) {
  switch (level) {
    case kRoleChiefAdmin: return "群总管";
    case kRoleSuperAdmin: return "群超级管理员";
    default: return "群管理员";
  }
}

std::string name_or_id(std::string_view name, const std::string& id) {
  std::string n = trimmed(name);
  return n.empty() ? id : n;
}

// Adds `delta` to the target's balance and its size to his up or down total.
void move_target(Locked& l, const std::string& room, const std::string& player, double delta, std::int64_t now) {
  auto& q = l.prepare(kMoveTarget);
  q.bind(1, delta);
  q.bind(2, delta > 0 ? delta : 0.0);
  q.bind(3, delta < 0 ? -delta : 0.0);
  q.bind(4, now);
  q.bind(5, room);
  q.bind(6, player);
  q.exec();
}

struct RecordRow {
  const std::string& room;
  const std::string& operator_wxid;
  const std::string& operator_name;
  const std::string& target_wxid;
  const std::string& target_name;
  double delta;
  double balance_after;
  double operator_balance_after;
  const std::string& source;
  std::int64_t create_time;
};

void insert_record(Locked& l, const RecordRow& r) {
  auto& q = l.prepare(kInsertRecord);
  q.bind(1, r.room);
  q.bind(2, r.operator_wxid);
  q.bind(3, r.operator_name);
  q.bind(4, r.target_wxid);
  q.bind(5, r.target_name);
  q.bind(6, r.delta);
  q.bind(7, r.balance_after);
  q.bind(8, r.operator_balance_after);
  q.bind(9, r.source);
  q.bind(10, r.create_time);
  q.exec();
}

// The first rule the transfer breaks, or nothing when it may go ahead.
std::optional<std::string> refusal(const Party& op, const Party& target, const std::string& operator_wxid,
                                   double delta) {
  if (op.level < target.level) {
    return fmt::format("{}不能给上级的{}上下分", short_name(op.level), short_name(target.level));
  }
  if (op.level == target.level) {
    return fmt::format("{}不能给同级的{}上下分", short_name(op.level), short_name(op.level));
  }
  if (op.level == kRoleAdmin) {
    if (target.agent_id.empty()) return std::string(kUnboundTarget);
    if (target.agent_id != operator_wxid) return std::string(kForeignTarget);
  }
  const double amount = std::fabs(delta);
  if (delta > 0 && amount > op.score + kPointsTolerance) {
    return fmt::format("{}余额不足，当前 {:.0f}，本次需要 {:.0f}（{}）", short_name(op.level), op.score, amount,
                       op.level == kRoleChiefAdmin ? "请后台充值" : "请上级充值");
  }
  if (delta < 0 && amount > target.score + kPointsTolerance) {
    return fmt::format("{}余额不足，当前 {:.0f}，本次需要 {:.0f}", short_name(target.level), target.score, amount);
  }
  return std::nullopt;
}

}  // namespace

Result<ScoreTransferBalances> Database::adjust_score_in_chat(std::string_view room_wxid,
                                                             std::string_view operator_wxid,
                                                             std::string_view operator_name,
                                                             std::string_view target_wxid,
                                                             std::string_view target_name, double delta) {
  if (!std::isfinite(delta)) return Error(kInvalidScoreAmount);
  if (delta == 0) return Error(kZeroAmount);
  const std::string room = trimmed(room_wxid);
  const std::string op_id = trimmed(operator_wxid);
  const std::string target_id = trimmed(target_wxid);
  if (room.empty() || op_id.empty() || target_id.empty()) return Error(kInvalidParty);
  if (op_id == target_id) return Error(kSelfTransfer);
  const std::string op_name = name_or_id(operator_name, op_id);
  const std::string target_shown = name_or_id(target_name, target_id);
  const std::int64_t now = now_ts();

  // Checks and writes share one transaction: the balances checked are the
  // balances moved, and a refusal rolls back the target's new row as well.
  return transaction([&](Locked& l) -> Result<ScoreTransferBalances> {
    // A target new to the room starts with his balance of this game kind, so
    // a "下分" sees what he really holds and the pushes below never copy a
    // fresh row's zeros over his other rows.
    if (auto made = ensure_player_locked(l, room, target_id, target_name, {}, now); !made) {
      return std::move(made).error();
    }
    const std::optional<Party> op = read_party(l, room, op_id);
    if (!op || op->level == kRolePlayer) return Error(kNotAnAdmin);
    const Party target = read_party(l, room, target_id).value_or(Party{});
    if (auto refused = refusal(*op, target, op_id, delta)) return Error(std::move(*refused));

    move_target(l, room, target_id, delta, now);
    auto& pay = l.prepare(kMoveOperator);
    pay.bind(1, -delta);
    pay.bind(2, now);
    pay.bind(3, room);
    pay.bind(4, op_id);
    pay.exec();
    if (!player_figures_finite(l, kReadMovedFigures, room, target_id) ||
        !player_figures_finite(l, kReadMovedFigures, room, op_id)) {
      return Error(kInvalidScoreAmount);
    }

    const ScoreTransferBalances after{target.score + delta, op->score - delta};
    const std::string source = source_text(op->level);
    insert_record(l, RecordRow{room, op_id, op_name, target_id, target_shown, delta, after.balance_after,
                               after.operator_balance_after, source, now});
    if (auto pushed = push_shared_player_stats(l, room, target_id, now); !pushed) return std::move(pushed).error();
    if (auto pushed = push_shared_player_stats(l, room, op_id, now); !pushed) return std::move(pushed).error();
    return after;
  });
}

Result<void> Database::adjust_score(std::string_view room_wxid, std::string_view player_wxid,
                                    std::string_view player_name, double delta, std::string_view operator_wxid,
                                    std::string_view operator_name, std::string_view source) {
  if (!std::isfinite(delta)) return Error(kInvalidScoreAmount);
  const std::string room = trimmed(room_wxid);
  const std::string player = trimmed(player_wxid);
  const std::string op_id = trimmed(operator_wxid);
  const std::string op_name = name_or_id(operator_name, op_id);
  const std::string player_shown = name_or_id(player_name, player);
  const std::string source_trimmed = trimmed(source);
  const std::int64_t now = now_ts();

  // One transaction, so a failure after the balance moved cannot leave a
  // move without its record (or a record without its move).
  return transaction([&](Locked& l) -> Result<void> {
    // Created through the shared figures: a player new to this room keeps
    // his balance of the kind, and `delta` is added to it, not set.
    if (auto made = ensure_player_locked(l, room, player, player_name, {}, now); !made) return made;
    move_target(l, room, player, delta, now);
    if (!player_figures_finite(l, kReadMovedFigures, room, player)) return Error(kInvalidScoreAmount);
    const std::optional<double> balance = read_score(l, room, player);
    if (!balance) return Error("Query returned no rows");
    const double operator_balance = read_score(l, room, op_id).value_or(0.0);
    insert_record(l, RecordRow{room, op_id, op_name, player, player_shown, delta, *balance, operator_balance,
                               source_trimmed, now});
    return push_shared_player_stats(l, room, player, now);
  });
}

}  // namespace zelk
