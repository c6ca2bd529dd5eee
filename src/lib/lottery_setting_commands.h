#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/lottery_draws.h"
#include "lottery/lottery_client.h"
#include "util/error.h"

namespace zelk {

class App;
class Database;

// How the page reads and changes the lottery the system follows: the source
// address, the access token, the betting lock lead per lottery, the current
// draw state and the stored draws. Immediate command bodies (see
// command_kit.h). A store failure answers the store error's own message and
// logs nothing; none of these sends "data:changed".

// The stored source address trimmed; absent or blank: kDefaultLotteryUrl.
[[nodiscard]] Result<std::string> get_lottery_url(Database& db);
// The stored access token trimmed; "" when none. A secret the operator
// pasted himself: answered to the page, never logged.
[[nodiscard]] Result<std::string> get_lottery_token(Database& db);
// Stores the token (trimmed, one leading "Bearer "/"bearer " dropped) and
// only then hands it to the client, so a failed save leaves both as they
// were. Answers what the operator is told, and logs the same line ("ok"):
// the account and the time left from the token's payload, never the token.
[[nodiscard]] Result<std::string> set_lottery_token(const App& app, Database& db, LotteryClient& lottery,
                                                   std::string token);
// The lead at which betting closes for lottery `code` in room `room_wxid`,
// by the rule the round flow locks with (lock_lead_secs): the stored lead of
// the lottery, else the room's own lead plus the current source's extra (a
// new room's lead without a room, or when its configuration cannot be read);
// the fixed lead of kFixedLeadLottery. Never fails.
[[nodiscard]] Result<std::int64_t> get_lottery_lock_sec(Database& db, LotteryClient& lottery, std::int64_t code,
                                                        std::optional<std::string> room_wxid);
// Stores `secs`, logs it ("ok") and answers it; a lead outside 0 to
// kMaxLockLeadSecs is refused with a text that names it and its range, and
// nothing is stored or logged. The round flow reads it at its next lock
// computation.
[[nodiscard]] Result<std::int64_t> set_lottery_lock_sec(const App& app, Database& db, std::int64_t code,
                                                        std::int64_t secs);
// A copy of the client's draw state; never fails.
[[nodiscard]] Result<LotteryState> get_lottery_state(LotteryClient& lottery);
// The stored draws of the current source's lottery, newest first; `limit`
// none: 120 (the store clamps it to 1..500).
[[nodiscard]] Result<std::vector<LotteryDraw>> list_draws(Database& db, LotteryClient& lottery,
                                                         std::optional<std::int64_t> limit);

// The page's form of the draw state (lottery_state_json), so it can be a
// command's answer.
void to_json(nlohmann::ordered_json& j, const LotteryState& state);

}  // namespace zelk
