/*
 * Command bodies that forward the page's score-book queries to the store. Each fills in a default
 * row limit when the page sent none, turns absent text filters into empty optionals, and returns
 * the store's result unchanged. Two differ from plain forwarding: the bet-record list answers an
 * empty list for a blank room or player without querying, and clearing score records sends a
 * data-changed event after a successful delete.
 */
#include "lib/score_book_commands.h"

#include <string_view>

#include "db/agent_stats.h"
#include "db/bet_records.h"
#include "db/database.h"
#include "db/players.h"
#include "db/roles.h"
#include "db/rounds.h"
#include "db/score_records.h"
#include "lib/page_events.h"
#include "util/text.h"

namespace zelk {

namespace {

// Default row caps, used only when the page omits `limit`; a limit the page does send is passed on
// as it is.
constexpr std::int64_t kScoreRecordsLimit = 100;
constexpr std::int64_t kScoreArchiveLimit = 500;
constexpr std::int64_t kWinArchiveLimit = 1000;
constexpr std::int64_t kBetRecordsLimit = 60;

// A filter the page left out reaches the store as no filter.
std::optional<std::string_view> filter(const std::optional<std::string>& text) {
  // An absent filter stays absent; a present one, even an empty string, is passed as a view into
  // the caller's parameter, which lives until the store call returns.
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

Result<std::vector<ScoreRecord>> list_game_score_records(Database& db, std::string room_wxid,
                                                         std::optional<std::string> target_wxid,
                                                         std::optional<std::string> operator_wxid,
                                                         std::optional<std::int64_t> since_ts,
                                                         std::optional<std::int64_t> until_ts,
                                                         std::optional<std::int64_t> limit) {
  // Example: a call without a limit asks the store for 100 rows; with limit 20, for 20.
  return store::list_score_records(db, room_wxid, filter(target_wxid), filter(operator_wxid), since_ts, until_ts,
                               limit.value_or(kScoreRecordsLimit));
}

Result<std::vector<ScoreRecord>> list_score_archive(Database& db, std::string room_wxid,
                                                    std::optional<std::string> target_wxid,
                                                    std::optional<std::string> operator_wxid,
                                                    std::optional<std::int64_t> since_ts,
                                                    std::optional<std::int64_t> until_ts,
                                                    std::optional<std::int64_t> limit) {
  return store::list_score_archive(db, room_wxid, filter(target_wxid), filter(operator_wxid), since_ts, until_ts,
                               limit.value_or(kScoreArchiveLimit));
}

Result<std::vector<WinArchiveEntry>> list_win_archive(Database& db, std::string room_wxid,
                                                      std::optional<std::string> player_wxid,
                                                      std::optional<std::int64_t> limit) {
  // This list has no period filter, only the player filter and the limit, which defaults to 1000.
  return store::list_win_archive(db, room_wxid, filter(player_wxid), limit.value_or(kWinArchiveLimit));
}

Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(Database& db, std::string room_wxid) {
  return store::player_lifetime_stats(db, room_wxid);
}

Result<std::vector<PlayerBetRecord>> list_player_bet_records(Database& db, std::string room_wxid,
                                                             std::string player_wxid,
                                                             std::optional<std::int64_t> limit) {
  // Blank ids return an empty success at once, so the store is never asked about a missing room or
  // player.
  if (is_blank(room_wxid) || is_blank(player_wxid)) return std::vector<PlayerBetRecord>{};
  return store::player_bet_records(db, room_wxid, player_wxid, limit.value_or(kBetRecordsLimit));
}

Result<std::vector<AgentMemberStat>> agent_member_stats(Database& db, std::string room_wxid, std::string agent_wxid,
                                                        std::optional<std::int64_t> since_ts,
                                                        std::optional<std::int64_t> until_ts) {
  return store::agent_member_stats(db, room_wxid, agent_wxid, since_ts, until_ts);
}

Result<std::vector<AgentTreeMemberStat>> agent_tree_member_stats(Database& db, std::string room_wxid,
                                                                 std::string agent_wxid,
                                                                 std::optional<std::int64_t> /*since_ts*/,
                                                                 std::optional<std::int64_t> /*until_ts*/) {
  // The period parameters are accepted to keep the command's shape, but they are not passed on.
  return store::agent_tree_member_stats(db, room_wxid, agent_wxid);
}

Result<ScoreSummary> super_admin_score_summary(Database& db, std::string room_wxid,
                                              std::optional<std::int64_t> since_ts,
                                              std::optional<std::int64_t> until_ts) {
  return store::super_admin_score_summary(db, room_wxid, since_ts, until_ts);
}

Result<std::int64_t> clear_game_score_records(const App& app, Database& db, std::string room_wxid,
                                              std::optional<std::int64_t> since_ts,
                                              std::optional<std::int64_t> until_ts) {
  auto deleted = store::clear_score_records(db, room_wxid, since_ts, until_ts);
  // The error returns before the event, so on failure the page is told of no change.
  if (!deleted) return deleted.error();
  emit_data_changed(app);
  // The store's count is converted to the int64 that the command answers with.
  return static_cast<std::int64_t>(*deleted);
}

}  // namespace zelk
