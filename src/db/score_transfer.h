#pragma once

#include <string_view>

#include "util/error.h"

namespace zelk {

class Database;

// Both balances right after a transfer ordered in a chat, as its score record
// holds them.
struct ScoreTransferBalances {
  double balance_after = 0;           // the target's
  double operator_balance_after = 0;  // the admin's who ordered it

  friend bool operator==(const ScoreTransferBalances&, const ScoreTransferBalances&) = default;
};

// The refusal, by either transfer, of an amount that is not a finite number
// or that would leave a balance or an up/down total that is not.
inline constexpr const char* kInvalidScoreAmount = "上下分金额无效";

namespace store {

// ---- Score transfers ----
//
// Ids, names and the source are trimmed; a blank name is recorded as the
// id. Each move writes one score record, which the store copies into the
// permanent archive. A row created for a player starts with the figures of
// his other rows of the room's game kind. Both transfers and the clearing
// (db/score_records.h) run in one transaction: all of it is stored or none.
// An amount that is not a finite number, or that would leave a balance or
// total that is not, is refused with kInvalidScoreAmount.

// "上分" (positive delta) or "下分" ordered by an admin in a chat: the
// operator must rank strictly above the target, an admin (level 1) may move
// only the points of players bound to him, and the paying side (operator
// for a positive delta, target for a negative one) must hold the amount
// (1e-6 tolerance). A refusal's text is the error's message and leaves no
// trace, not even the target's row.
[[nodiscard]] Result<ScoreTransferBalances> adjust_score_in_chat(Database& db, std::string_view room_wxid,
                                                                std::string_view operator_wxid,
                                                                std::string_view operator_name,
                                                                std::string_view target_wxid,
                                                                std::string_view target_name, double delta);
// The back-office change: no checks, the player created when missing, the
// points taken from nowhere (the operator's balance is recorded, not
// debited). A zero delta still writes a record.
[[nodiscard]] Result<void> adjust_score(Database& db, std::string_view room_wxid, std::string_view player_wxid,
                                        std::string_view player_name, double delta,
                                        std::string_view operator_wxid, std::string_view operator_name,
                                        std::string_view source);

}  // namespace store

}  // namespace zelk
