#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/agent_stats.h"
#include "db/bet_records.h"
#include "db/players.h"
#include "db/rounds.h"
#include "db/score_records.h"
#include "util/error.h"

namespace zelk {

class App;
class Database;

// The score book of a game room: point moves (the working list and its
// permanent archive), the win archive, a player's bet history, the lifetime
// and agent statistics and the desk's totals. Immediate command bodies (see
// command_kit.h); each is one store operation whose rows come back in the
// store's order. The store trims ids, clamps limits and works out periods
// (see db/time_window.h); an absent text filter matches every value. A store
// failure answers its error's own message and sends no event.

// At most `limit` (absent: 100) working moves, newest first.
[[nodiscard]] Result<std::vector<ScoreRecord>> list_game_score_records(
    Database& db, std::string room_wxid, std::optional<std::string> target_wxid,
    std::optional<std::string> operator_wxid, std::optional<std::int64_t> since_ts,
    std::optional<std::int64_t> until_ts, std::optional<std::int64_t> limit);
// The same over the permanent archive; `limit` absent: 500.
[[nodiscard]] Result<std::vector<ScoreRecord>> list_score_archive(
    Database& db, std::string room_wxid, std::optional<std::string> target_wxid,
    std::optional<std::string> operator_wxid, std::optional<std::int64_t> since_ts,
    std::optional<std::int64_t> until_ts, std::optional<std::int64_t> limit);
// `limit` absent: 1000. No period.
[[nodiscard]] Result<std::vector<WinArchiveEntry>> list_win_archive(Database& db, std::string room_wxid,
                                                                    std::optional<std::string> player_wxid,
                                                                    std::optional<std::int64_t> limit);
[[nodiscard]] Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(Database& db, std::string room_wxid);
// The player's open bets and his lines of the newest `limit` (absent: 60)
// settled rounds. A blank room or player id answers [] without asking the
// store.
[[nodiscard]] Result<std::vector<PlayerBetRecord>> list_player_bet_records(Database& db, std::string room_wxid,
                                                                           std::string player_wxid,
                                                                           std::optional<std::int64_t> limit);
[[nodiscard]] Result<std::vector<AgentMemberStat>> agent_member_stats(Database& db, std::string room_wxid,
                                                                      std::string agent_wxid,
                                                                      std::optional<std::int64_t> since_ts,
                                                                      std::optional<std::int64_t> until_ts);
// The period is taken and ignored: no figure of the downline depends on one.
[[nodiscard]] Result<std::vector<AgentTreeMemberStat>> agent_tree_member_stats(Database& db, std::string room_wxid,
                                                                               std::string agent_wxid,
                                                                               std::optional<std::int64_t> since_ts,
                                                                               std::optional<std::int64_t> until_ts);
[[nodiscard]] Result<ScoreSummary> super_admin_score_summary(Database& db, std::string room_wxid,
                                                            std::optional<std::int64_t> since_ts,
                                                            std::optional<std::int64_t> until_ts);
// Deletes the working moves of the period (the archive keeps its copies)
// and answers how many went; sends "data:changed" also when none did. The
// store works without a transaction: what it deleted before failing stays
// deleted, and no event is sent then.
[[nodiscard]] Result<std::int64_t> clear_game_score_records(const App& app, Database& db, std::string room_wxid,
                                                            std::optional<std::int64_t> since_ts,
                                                            std::optional<std::int64_t> until_ts);

}  // namespace zelk
