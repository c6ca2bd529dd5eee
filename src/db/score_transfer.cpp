#include "db/score_transfer.h"

#include <cmath>
#include <optional>
#include <string>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "db/database.h"
#include "db/players.h"
#include "db/score_records.h"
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

// A score change leaves a figure infinite near the largest double, and such
// a figure no page shows and no bet can be checked against: the change is
// refused instead.
bool moved_figures_finite(const std::optional<SharedFigures>& f) {
  return !f || (std::isfinite(f->score) && std::isfinite(f->total_up) && std::isfinite(f->total_down));
}

void insert_record(Locked& l, const ScoreRecord& r) {
  static const std::string sql = "INSERT INTO game_score_records(" + column_names(kScoreRecordColumns) +
                                 ") VALUES(" + numbered_parameters(kScoreRecordColumns.size()) + ")";
  auto& q = l.prepare(sql);
  bind_row(q, 1, r, kScoreRecordColumns);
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

namespace store {

Result<ScoreTransferBalances> adjust_score_in_chat(Database& db, std::string_view room_wxid,
                                                   std::string_view operator_wxid, std::string_view operator_name,
                                                   std::string_view target_wxid, std::string_view target_name,
                                                   double delta) {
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
  return db.transaction([&](Locked& l) -> Result<ScoreTransferBalances> {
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

    auto target_after = move_player_figures(l, room, target_id, FiguresMove::score_change(delta), now);
    if (!target_after) return std::move(target_after).error();
    auto op_after = move_player_figures(l, room, op_id, FiguresMove{.score = -delta}, now);
    if (!op_after) return std::move(op_after).error();
    if (!moved_figures_finite(*target_after) || !moved_figures_finite(*op_after)) {
      return Error(kInvalidScoreAmount);
    }

    const ScoreTransferBalances after{target.score + delta, op->score - delta};
    const std::string source = source_text(op->level);
    insert_record(l, ScoreRecord{.room_wxid = room,
                                 .operator_wxid = op_id,
                                 .operator_name = op_name,
                                 .target_wxid = target_id,
                                 .target_name = target_shown,
                                 .delta = delta,
                                 .balance_after = after.balance_after,
                                 .operator_balance_after = after.operator_balance_after,
                                 .source = source,
                                 .create_time = now});
    return after;
  });
}

Result<void> adjust_score(Database& db, std::string_view room_wxid, std::string_view player_wxid,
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
  return db.transaction([&](Locked& l) -> Result<void> {
    // Created through the shared figures: a player new to this room keeps
    // his balance of the kind, and `delta` is added to it, not set.
    if (auto made = ensure_player_locked(l, room, player, player_name, {}, now); !made) return made;
    auto moved = move_player_figures(l, room, player, FiguresMove::score_change(delta), now);
    if (!moved) return std::move(moved).error();
    if (!moved_figures_finite(*moved)) return Error(kInvalidScoreAmount);
    if (!*moved) return no_rows();
    auto op_figures = read_player_figures(l, room, op_id);
    if (!op_figures) return std::move(op_figures).error();
    const double operator_balance = *op_figures ? (*op_figures)->score : 0.0;
    insert_record(l, ScoreRecord{.room_wxid = room,
                                 .operator_wxid = op_id,
                                 .operator_name = op_name,
                                 .target_wxid = player,
                                 .target_name = player_shown,
                                 .delta = delta,
                                 .balance_after = (*moved)->score,
                                 .operator_balance_after = operator_balance,
                                 .source = source_trimmed,
                                 .create_time = now});
    return {};
  });
}

}  // namespace store

}  // namespace zelk
