#pragma once

namespace zelk {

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

}  // namespace zelk
