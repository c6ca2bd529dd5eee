#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/game_config.h"
#include "db/lottery_draws.h"
#include "db/monitor_rooms.h"
#include "db/players.h"
#include "db/settings.h"
#include "util/error.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace zelk {

class SecretBox;

// Proof that the caller holds the store's mutex, and the door to the
// connection while it does. Internal steps that several operations share take
// a `Locked&`, so they run inside their caller's hold and can never take the
// mutex again.
//
// Statements are cached by their SQL text for the life of the connection.
// Every statement handed out during one hold is reset when the hold ends, so
// an unfinished query never keeps a read transaction open past its operation.
class Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  ~Locked();

  SQLite::Database& conn() const;

  // The cached statement for `sql`, reset and with its bindings cleared.
  // Do not ask for the same text again while a query on it is still being
  // stepped: use `fresh` for such nesting.
  SQLite::Statement& prepare(const std::string& sql);
  // A statement of its own, not cached.
  SQLite::Statement fresh(const std::string& sql) const;
  // Runs one or more statements that take no parameters.
  void exec(const std::string& sql) const;
  // Names of a table's columns in their stored order. `table` must be a
  // fixed name of ours: it is put into the PRAGMA verbatim.
  std::vector<std::string> table_columns(std::string_view table) const;

  // The key that seals secrets stored in the settings.
  const SecretBox& secrets() const;

 private:
  friend class Database;
  struct Impl;
  explicit Locked(Impl& impl) : impl_(impl) {}
  Impl& impl_;
};

// The only store: one SQLite connection behind one mutex. Every public
// operation holds the mutex for the whole of its statements and never calls
// another public operation while holding it. Money moves run their checks and
// writes in one transaction under one hold.
//
// Shared by reference count; lives until the process ends.
class Database {
 public:
  // Opens (creating folders and file as needed) and brings the file to the
  // current layout. The key that seals stored secrets lives beside the file.
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::filesystem::path& path);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `body(Locked&)` under the mutex; `body` returns a Result. A library
  // exception thrown inside becomes the returned Error (its text unchanged).
  template <class F>
  auto with_lock(F&& body) -> decltype(body(std::declval<Locked&>()));

  // As with_lock, inside one transaction: committed when `body` succeeds,
  // rolled back when it fails or throws.
  template <class F>
  auto transaction(F&& body) -> decltype(body(std::declval<Locked&>()));

  // ---- Settings ----
  // Nothing is cached: every read goes to the table, so a saved value counts
  // at the next read anywhere. Typed reads never fail on bad text; they fall
  // back to their default. The secrets (bot_password, lottery_token) are
  // stored sealed; a value stored in plain text by an older file reads
  // unchanged, and one that cannot be unsealed (the key file was replaced)
  // reads as "" instead of failing. A secret never appears in an error text.

  // The stored text of `key` (unchanged, not trimmed), or nothing when absent.
  // A secret comes back in its sealed form: read it through its own member.
  [[nodiscard]] Result<std::optional<std::string>> get_setting(std::string_view key);
  // Stores `value` under `key`, both unchanged, inserting or replacing. A
  // secret key is sealed on the way in, so no path stores one in plain text.
  [[nodiscard]] Result<void> set_setting(std::string_view key, std::string_view value);
  // Absent gives `fallback`; otherwise true exactly for "1", "on", "yes" or
  // "true" (trimmed, any case).
  [[nodiscard]] Result<bool> setting_bool(std::string_view key, bool fallback);
  // Absent, not of the form [+-]digits (trimmed) or beyond 64 bits gives
  // `fallback`.
  [[nodiscard]] Result<std::int64_t> setting_i64(std::string_view key, std::int64_t fallback);
  // special_rate; absent or not a decimal number gives 0.085.
  [[nodiscard]] Result<double> setting_special_rate();
  // The 24 settings from one query under one hold, so a concurrent save is
  // seen wholly or not at all.
  [[nodiscard]] Result<AppSettings> load_settings();
  // Writes all 24 keys in one transaction: texts trimmed except bot_password,
  // recv_mode neither lower-cased nor checked. Fails, writing nothing, when
  // special_rate is not finite.
  [[nodiscard]] Result<void> save_settings(const AppSettings& settings);
  // The lottery source, trimmed; absent or blank gives kDefaultLotteryUrl.
  [[nodiscard]] Result<std::string> lottery_url();
  // The lottery access token, trimmed; absent gives "".
  [[nodiscard]] Result<std::string> lottery_token();
  // Stores `token` trimmed and sealed.
  [[nodiscard]] Result<void> set_lottery_token(std::string_view token);
  // Play kind ("单双", "大小" or "混合") of a room; a dice room "<room>#dice"
  // shares its base room's. Any failure or other stored text gives "单双".
  std::string play_kind(std::string_view room_wxid);
  // Stores "大小" or "混合" as given (trimmed), anything else as "单双".
  [[nodiscard]] Result<void> set_play_kind(std::string_view room_wxid, std::string_view kind);
  // Seconds before the draw at which betting on lottery `code` closes; absent,
  // unreadable or failing gives `fallback`.
  std::int64_t lottery_lock_sec(std::int64_t code, std::int64_t fallback);
  // Stores max(secs, 0).
  [[nodiscard]] Result<void> set_lottery_lock_sec(std::int64_t code, std::int64_t secs);

  // ---- Monitored rooms ----

  // Every room of the monitor list with its counts from the raw message log:
  // enabled rooms first, then the newest logged message first, then the most
  // recently updated first.
  [[nodiscard]] Result<std::vector<MonitorRoom>> list_rooms();

  // Saves a room sent by the page; the texts are stored trimmed, the counts
  // ignored. With `id` below 1 the room is inserted, or, when its
  // `room_wxid` is already listed, its name, avatar and remark are replaced
  // while its switch and creation time stay; the answer carries the stored
  // id, the trimmed texts, the given switch and both times now. With `id` 1
  // or more the row of that id takes every text and the switch (no row: no
  // change, no error); the answer is `room` with `update_time` now. A
  // `room_wxid` that another row holds fails with SQLite's unique-constraint
  // error.
  [[nodiscard]] Result<MonitorRoom> upsert_room(const MonitorRoom& room);

  // Registers a group seen in a chat message: a new group is stored switched
  // off with an empty remark; a known one takes the given name and avatar
  // where these are not empty. The switch and the remark are never touched;
  // `update_time` is renewed on every call. The answer is the stored room with
  // its counts, `changed` when the room is new or a non-empty name or avatar
  // differed from the stored one.
  [[nodiscard]] Result<RoomSighting> ensure_room(std::string_view room_wxid, std::string_view room_name,
                                                 std::string_view room_avatar);

  // Removes the room of that id from the list (no row: no error). Its logged
  // messages, game configuration and players stay.
  [[nodiscard]] Result<void> delete_room(std::int64_t id);

  // ---- Game configurations and the game state of a room ----
  //
  // Every room id is trimmed before use. The game-state operations act on
  // exactly the room given: none follows a link, swaps a dice room for its
  // base room, or creates a missing configuration. A caller acting on a whole
  // game applies them to each room of `game_rooms`.

  // The room's configuration, created with its kind's defaults on first use
  // (a dice room at issue 1, any other at 0); an existing row is not touched.
  // `mode` is always the one derived from the id.
  [[nodiscard]] Result<GameConfig> get_game_config(std::string_view room_wxid);

  // Stores the page's record: odds above 0 (else 2.0); bet limits, rake
  // threshold and rate not below 0; lock lead and bill start not below 0;
  // blank word lists back to their defaults. The issue is written only for a
  // new row (a dice room's at least 1); an existing dice room at 0 or below
  // moves to 1. Session number and base are never written. An enabled save
  // switches off the group's other game kind, and both rooms of the linked
  // group (clearing their links), so links never chain. All of it in one
  // transaction. Answers the stored configuration.
  [[nodiscard]] Result<GameConfig> save_game_config(const GameConfig& config);

  // The enabled room whose game this room's group joins, else the room's base
  // room (also when the store fails).
  std::string resolve_primary_room(std::string_view room_wxid);

  // The rooms one game speaks to: the base room, then its linked room when it
  // has one. A dice room gives its group's list. Creates the base room's
  // configuration when missing; on a store failure the base room alone.
  std::vector<std::string> game_rooms(std::string_view room_wxid);

  // Enabled configurations whose group is on the monitor list and switched
  // on, in the order of their ids.
  [[nodiscard]] Result<std::vector<ActiveGameRoom>> active_game_rooms();

  // The group's enabled configuration, the dice room's before the base
  // room's; none when neither is enabled or the store fails. Creates both
  // rows when missing.
  std::optional<GameConfig> active_dice_config(std::string_view room_wxid);

  // The issue for which bets are taken.
  [[nodiscard]] Result<void> set_current_issue(std::string_view room_wxid, std::int64_t issue);
  // Numbers the rounds of a room that follows no draw: adds 1 and answers the
  // new issue. Fails with "Query returned no rows" when the room has no row.
  [[nodiscard]] Result<std::int64_t> advance_issue(std::string_view room_wxid);
  [[nodiscard]] Result<void> set_betting_locked(std::string_view room_wxid, bool locked);
  // Starts the next session, so that the current issue counts as its number
  // 1, and unlocks betting. Answers the new session number; fails with "Query
  // returned no rows" when the room has no row.
  [[nodiscard]] Result<std::int64_t> start_game_session(std::string_view room_wxid);
  // Opens the room's bill period now.
  [[nodiscard]] Result<void> set_bill_start_time(std::string_view room_wxid);

  // Starts the room's statistics afresh: zeroes its players' totals (in every
  // room of the same game kind) and removes its settled rounds and score
  // records. Balances, lifetime figures, open bets and the archives stay. One
  // transaction.
  [[nodiscard]] Result<void> clear_all_game_stats(std::string_view room_wxid);

  // Removes the room's game: rounds, bets, bet entries, score records,
  // players and configuration. The archives, the monitor list and the same
  // players' rows elsewhere stay. One transaction.
  [[nodiscard]] Result<void> delete_game_room_data(std::string_view room_wxid);

  // ---- Players, shared totals, roles, agents, home rooms ----
  //
  // Every text is trimmed before use; empty ids are stored like any other.
  // A player's balance and totals are shared by all his rows of one game
  // kind (see db/shared_stats.h): a row created here starts with the figures
  // of his other rows of that kind. Roles, bans, shill mark, agent link and
  // home rooms belong to one room's row.

  // Creates the player's row, or takes over a non-empty name, and renews
  // `update_time`; the answer leaves `is_shill` false and `home_room` empty.
  [[nodiscard]] Result<GamePlayer> ensure_player(std::string_view room_wxid, std::string_view player_wxid,
                                                 std::string_view player_name);
  // As ensure_player; a non-empty avatar replaces the stored one too.
  [[nodiscard]] Result<GamePlayer> ensure_player_with_avatar(std::string_view room_wxid,
                                                             std::string_view player_wxid,
                                                             std::string_view player_name,
                                                             std::string_view player_avatar);
  // None when the room has no such player; `is_shill` false, `home_room` empty.
  [[nodiscard]] Result<std::optional<GamePlayer>> get_player(std::string_view room_wxid,
                                                             std::string_view player_wxid);
  // The room's players with every field: admins first, then by falling
  // balance, then the most recently changed first.
  [[nodiscard]] Result<std::vector<GamePlayer>> list_players(std::string_view room_wxid);
  // The balance; 0 when the room has no such player.
  [[nodiscard]] Result<double> player_score(std::string_view room_wxid, std::string_view player_wxid);
  // Removes this one row; his other rows, bets, records and archives stay.
  [[nodiscard]] Result<void> delete_player(std::string_view room_wxid, std::string_view player_wxid);
  // Zeroes the balance and period totals on all his rows of the room's kind
  // (lifetime totals stay) and removes his score records in every room. A
  // blank id does nothing. One transaction.
  [[nodiscard]] Result<void> reset_player_stats(std::string_view room_wxid, std::string_view player_wxid);

  // Flag setters: each creates a missing row (as ensure_player with no name)
  // and writes its one flag, in one transaction. No other flag changes.
  [[nodiscard]] Result<void> set_player_admin(std::string_view room_wxid, std::string_view player_wxid, bool on);
  [[nodiscard]] Result<void> set_player_super_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                    bool on);
  [[nodiscard]] Result<void> set_player_chief_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                    bool on);
  [[nodiscard]] Result<void> set_player_draw_admin(std::string_view room_wxid, std::string_view player_wxid,
                                                   bool on);
  [[nodiscard]] Result<void> set_player_bet_banned(std::string_view room_wxid, std::string_view player_wxid,
                                                   bool on);
  [[nodiscard]] Result<void> set_player_shill(std::string_view room_wxid, std::string_view player_wxid, bool on);

  // Role level 0..3 (see role_level); 0 without a row.
  [[nodiscard]] Result<int> player_roles(std::string_view room_wxid, std::string_view player_wxid);
  // False without a row.
  [[nodiscard]] Result<bool> is_bet_banned(std::string_view room_wxid, std::string_view player_wxid);
  [[nodiscard]] Result<bool> is_draw_admin(std::string_view room_wxid, std::string_view player_wxid);
  // Admin, super admin or chief admin in any room of either kind; a blank id
  // is false without touching the store.
  [[nodiscard]] Result<bool> is_admin_anywhere(std::string_view player_wxid);
  [[nodiscard]] Result<PlayerIdSet> shill_players(std::string_view room_wxid);
  // The room's players with their lifetime totals and their archive figures
  // over all rooms of the room's kind, highest lifetime win first (ties by
  // player id).
  [[nodiscard]] Result<std::vector<PlayerLifetimeStat>> player_lifetime_stats(std::string_view room_wxid);

  // Makes `agent_id` the player's superior in the room, creating a missing
  // row. A blank agent id does nothing at all, so an existing link stays.
  [[nodiscard]] Result<void> link_player_agent(std::string_view room_wxid, std::string_view player_wxid,
                                               std::string_view agent_id, std::string_view agent_name);
  // As link_player_agent, but a blank agent id removes the link.
  [[nodiscard]] Result<void> bind_player_agent(std::string_view room_wxid, std::string_view player_wxid,
                                               std::string_view agent_id, std::string_view agent_name);
  // Appends `source_room` to the player's home rooms unless listed (see
  // add_home_room_locked).
  [[nodiscard]] Result<void> add_home_room(std::string_view room_wxid, std::string_view player_wxid,
                                           std::string_view source_room);

  // ---- Lottery draws ----

  // Stores a draw as given (nothing trimmed or checked), with `create_time`
  // now. True when it was new; false when that lottery already had the issue,
  // whose stored row is then left exactly as it was.
  [[nodiscard]] Result<bool> insert_draw(std::uint32_t lot_code, std::int64_t issue, std::string_view code,
                                         std::int64_t first_num, std::int64_t sum_num, std::string_view direction,
                                         std::string_view draw_time);

  // The newest draws of one lottery (`lot_code` 0: of every lottery, mixed),
  // by `draw_time` text descending, then highest issue first. `limit` is
  // clamped to 1..500.
  [[nodiscard]] Result<std::vector<LotteryDraw>> list_draws(std::int64_t lot_code, std::int64_t limit);

 private:
  explicit Database(std::unique_ptr<Locked::Impl> impl);
  static Error error_from(const std::exception& e);
  void begin(Locked& locked);
  Error rollback(Locked& locked, Error why);
  [[nodiscard]] Result<void> commit(Locked& locked);

  std::mutex mutex_;                    // guards everything in impl_
  std::unique_ptr<Locked::Impl> impl_;  // the connection and its statements
};

// Path of the database file: under APPDATA (when set and not blank) in
// "vond_assistant/data", else in "data" beside the executable, else in the
// working folder. Creates nothing.
std::filesystem::path db_file_path();

template <class F>
auto Database::with_lock(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::lock_guard hold(mutex_);
  Locked locked(*impl_);
  try {
    return body(locked);
  } catch (const std::exception& e) {
    return error_from(e);
  }
}

template <class F>
auto Database::transaction(F&& body) -> decltype(body(std::declval<Locked&>())) {
  std::lock_guard hold(mutex_);
  Locked locked(*impl_);
  try {
    begin(locked);
  } catch (const std::exception& e) {
    return error_from(e);
  }
  try {
    auto result = body(locked);
    if (!result) return rollback(locked, std::move(result).error());
    if (auto done = commit(locked); !done) return rollback(locked, std::move(done).error());
    return result;
  } catch (const std::exception& e) {
    return rollback(locked, error_from(e));
  }
}

}  // namespace zelk
